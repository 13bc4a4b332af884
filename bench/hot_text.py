#!/usr/bin/env python3
"""Writes dos/archivers/hot_text.ld: the functions the archivers run in the
small jobs (a start, a few small files added, listed, tested, extracted, in
each format), to be laid out side by side at the front of the program's
code. A small job then touches a few pages of code instead of pages spread
over its 2 MB, and faults in fewer of them.

    bench/hot_text.py [BUILD_DIR...]      (default: build)

Given several builds (the package's Release and the everyday
RelWithDebInfo inline differently), the list holds what each of them ran.

Needs valgrind (callgrind lists every function a run executes) and the
linker map the build writes beside zkarc (zkarc.map). Run it again when the
code of the small jobs has changed much; a function the list misses only
lies where the linker would have put it anyway, and a name that no longer
exists matches nothing.
"""
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)
builds = [os.path.abspath(b) for b in sys.argv[1:]] or [os.path.join(source, "build")]
output = os.path.join(source, "dos", "archivers", "hot_text.ld")

# The small jobs, in the order a user meets them; each runs in the folder of
# three small files, with the archives beside them.
JOBS = [
    ["pkzip", "--help"],
    ["pkzip", "SMALL.ZIP", "READ.ME", "FILE_ID.DIZ", "DATA.BIN"],
    ["pkzip", "SMALL.ZIP", "READ.ME"],
    ["pkunzip", "-t", "SMALL.ZIP"],
    ["pkunzip", "-v", "SMALL.ZIP"],
    ["pkunzip", "SMALL.ZIP", "ZIP\\"],
    ["LHarc", "a", "SMALL.LZH", "READ.ME", "FILE_ID.DIZ", "DATA.BIN"],
    ["LHarc", "l", "SMALL.LZH"],
    ["LHarc", "t", "SMALL.LZH"],
    ["LHarc", "e", "SMALL.LZH", "LZH\\"],
    ["pkpak", "a", "SMALL.ARC", "READ.ME", "FILE_ID.DIZ", "DATA.BIN"],
    ["pkunpak", "-v", "SMALL.ARC"],
    ["pkunpak", "-t", "SMALL.ARC"],
    ["pkunpak", "SMALL.ARC", "ARC\\"],
    ["pak", "l", "SMALL.ARC"],
]


def executed_functions(work, libexec):
    """For each job, the names (as the linker knows them) of the functions it
    ran."""
    jobs = []
    for number, job in enumerate(JOBS):
        out = os.path.join(work, f"callgrind.{number}")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}",
                              os.path.join(libexec, job[0])] + job[1:],
                             cwd=os.path.join(work, "files"), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if run.returncode != 0:
            sys.exit(f"failed ({run.returncode}): {' '.join(job)}\n{run.stderr.decode(errors='replace')[-2000:]}")
        names = set()
        with open(out) as f:
            for line in f:
                m = re.match(r"c?fn=\(\d+\) (\S+)", line)
                if m:
                    names.add(m.group(1).split("'")[0])
        jobs.append(names)
    return jobs


def input_sections(link_map):
    """(address, size, section, object) of every input section of code in the
    linker map, sorted by address."""
    sections = []
    pending = None
    with open(link_map) as f:
        for line in f:
            if line.startswith(" .text"):
                parts = line.split()
                if len(parts) == 1:  # a long name: its figures follow on the next line
                    pending = parts[0]
                    continue
                if len(parts) >= 4:
                    sections.append((int(parts[1], 16), int(parts[2], 16), parts[0], parts[3]))
                pending = None
            elif pending is not None:
                parts = line.split()
                if len(parts) >= 3 and parts[0].startswith("0x"):
                    sections.append((int(parts[0], 16), int(parts[1], 16), pending, parts[2]))
                pending = None
    sections.sort()
    return sections


def hot_sections(build):
    """For each input section (section, object) holding code one build's
    small jobs ran, the numbers of the jobs that ran it."""
    libexec = os.path.join(build, "libexec", "zelkor")
    link_map = os.path.join(build, "dos", "archivers", "zkarc.map")
    if not os.path.exists(link_map):
        sys.exit(f"no linker map at {link_map}: build zkarc there first")
    work = tempfile.mkdtemp(prefix="zk-hot-text.")
    try:
        for name in ("home", "config", "data", "run", "files/ZIP", "files/LZH", "files/ARC"):
            os.makedirs(os.path.join(work, name))
        os.chmod(os.path.join(work, "run"), 0o700)
        os.environ.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                          XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
        os.environ.pop("ZK_DOS_SESSION", None)
        for name, data in (("READ.ME", b"hello, hello, hello\r\n" * 20), ("FILE_ID.DIZ", b"a small file\r\n"),
                           ("DATA.BIN", bytes((i * 7919) % 251 for i in range(3000)))):
            with open(os.path.join(work, "files", name), "wb") as f:
                f.write(data)
        jobs = executed_functions(work, libexec)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # Where each function lies, from the program's symbols; then the input
    # section holding it, from the map.
    symbols = subprocess.run(["nm", "--defined-only", os.path.join(libexec, "zkarc")],
                             check=True, capture_output=True, text=True).stdout
    sections = input_sections(link_map)
    starts = [s[0] for s in sections]
    where = {}
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            address = int(parts[0], 16)
            i = bisect.bisect_right(starts, address) - 1
            if i >= 0 and address < sections[i][0] + sections[i][1]:
                where.setdefault(parts[2], []).append(sections[i][2:])
    chosen = {}
    for number, names in enumerate(jobs):
        for name in names:
            for section in where.get(name, []):
                chosen.setdefault(section, set()).add(number)
    return chosen


def main():
    for tool in ("valgrind", "nm"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    chosen = {}
    for build in builds:
        for section, numbers in hot_sections(build).items():
            chosen.setdefault(section, set()).update(numbers)
    # In the order of the first job that runs it (and within a job, what more
    # jobs run first): each job adds a block, so the first jobs' code lies
    # in one run of pages.
    order = sorted(chosen, key=lambda s: (min(chosen[s]), -len(chosen[s]), s))
    patterns = []
    for section, obj in order:
        if section.startswith(".text.startup"):
            continue  # all of them go first, below
        if section.startswith(".text."):
            pattern = f"*({section})"
        else:
            # Code of a library built without a section for each function:
            # the whole of its member goes with the hot code.
            member = re.sub(r"^.*/", "", obj).replace("(", ":").rstrip(")")
            pattern = f"*{member}({section})"
        if pattern not in patterns:
            patterns.append(pattern)
    lines = [
        "/* The code of the archivers' small jobs, side by side at the front of",
        "   the program's code: written by bench/hot_text.py from the functions",
        "   those jobs ran; the linker puts the rest where it always does. */",
        "SECTIONS",
        "{",
        "  .text.hot.zk : {",
        "    *(.text.startup .text.startup.*)",
        # What every run enters at its start and its end: the C start-up
        # code, the run-time's own (frame_dummy, the destructors' walk) and
        # _fini, which would otherwise lie in pages of their own.
        "    *Scrt1.o(.text) *crt1.o(.text) *crtbeginS.o(.text) *crtbegin.o(.text)",
        "    KEEP (*(SORT_NONE(.fini)))",
    ]
    lines += [f"    {p}" for p in patterns]
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    with open(output, "w") as f:
        f.write("\n".join(lines))
    print(f"{output}: {len(patterns)} sections")


if __name__ == "__main__":
    main()
