#!/usr/bin/env python3
"""Writing ZIP archives, beside the peers in the same rounds (medians of
RUNS rounds, default 5; ratios taken within each round):

  deflate engine  the 30 MB payload: pkzip beside `tar | pigz -pN` and
                  libdeflate-gzip run per file, N at a time (the floor of
                  libdeflate on every core), sizes beside Info-ZIP's zip
                  (zlib at level 6)
  300 MB          ten payloads in folders (pkzip -rp, zip -r): time and
                  peak memory
  small job       3 small files: CPU time (user + system) of pkzip and zip,
                  50 runs a round

    bench/zip_write.py [BUILD_DIR]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
pkzip = os.path.join(build, "libexec", "zelkor", "pkzip")
runs = int(os.environ.get("RUNS", "5"))
cores = os.cpu_count() or 1


def run(command, cwd):
    """Wall seconds, CPU seconds and peak resident KiB of one shell command
    (the largest of its processes)."""
    started = time.perf_counter()
    process = subprocess.Popen(["bash", "-c", command], cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"failed ({process.returncode}): {command}\n{process.stderr.read().decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def table(title, rows, folder, out, reference, unit_columns):
    """rows: (name, command making $out); every round runs each row once."""
    times = {name: [] for name, _ in rows}
    ratios = {name: [] for name, _ in rows}
    peaks = {name: [] for name, _ in rows}
    sizes = {}
    for _ in range(runs):
        round_times = {}
        for name, command in rows:
            if os.path.isdir(out + ".parts"):
                shutil.rmtree(out + ".parts")
            if os.path.exists(out):
                os.remove(out)
            wall, _, peak = run(command.replace("$out", out), folder)
            round_times[name] = wall
            peaks[name].append(peak)
            sizes[name] = os.path.getsize(out)
        for name, _ in rows:
            times[name].append(round_times[name])
            ratios[name].append(round_times[name] / round_times[reference])
    print(f"\n{title}")
    print(f"  {'':36s} {'time s':>8s} {'vs ' + reference.split()[0]:>12s} {'size':>12s} "
          f"{'vs zip':>7s}" + ("  peak MiB" if unit_columns else ""))
    for name, _ in rows:
        line = (f"  {name:36s} {statistics.median(times[name]):8.3f} {statistics.median(ratios[name]):12.2f} "
                f"{sizes[name]:12d} {sizes[name] / sizes['zip (Info-ZIP)']:7.3f}")
        if unit_columns:
            line += f"  {statistics.median(peaks[name]) / 1024:8.1f}"
        print(line)
    return times, ratios


def main():
    work = tempfile.mkdtemp(prefix="zk-bench-zipw.")
    try:
        for name in ("home", "config", "data", "run"):
            os.makedirs(os.path.join(work, name))
        os.chmod(os.path.join(work, "run"), 0o700)
        os.environ.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                          XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
        os.environ.pop("ZK_DOS_SESSION", None)
        payload = os.path.join(work, "payload")
        subprocess.run([os.path.join(here, "make_payload.sh"), payload], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(work, "out.zip")
        print(f"ZIP writing: {runs} rounds; {cores} cores; load {os.getloadavg()[0]:.1f}")

        per_file = (f"mkdir -p $out.parts && printf '%s\\0' * | xargs -0 -P{cores} -n1 sh -c "
                    f"'libdeflate-gzip -4 -c \"$1\" > \"$0/$1.gz\"' $out.parts && cat $out.parts/* > $out")
        table("Deflate engine, the 30 MB payload", [
            ("zip (Info-ZIP)", "zip -q -X $out *"),
            ("pkzip (ours)", f"{pkzip} $out '*.*'"),
            (f"tar | pigz -p{cores}", f"tar cf - * | pigz -p{cores} > $out"),
            (f"libdeflate-gzip -4 per file, {cores} at once", per_file),
        ], payload, out, f"libdeflate-gzip -4 per file, {cores} at once", False)

        big = os.path.join(work, "big")
        for i in range(10):
            subprocess.run([os.path.join(here, "make_payload.sh"), os.path.join(big, f"S{i}"), str(2000 + i)],
                           check=True, stdout=subprocess.DEVNULL)
        table("300 MB: ten payloads in folders", [
            ("zip (Info-ZIP)", "zip -q -X -r $out ."),
            ("pkzip (ours)", f"{pkzip} -rp $out '*.*'"),
            (f"tar | pigz -p{cores}", f"tar cf - . | pigz -p{cores} > $out"),
        ], big, out, "zip (Info-ZIP)", True)
        shutil.rmtree(big)

        small = os.path.join(work, "small")
        os.makedirs(small)
        for name, data in (("READ.ME", b"hello, hello, hello\r\n" * 20), ("FILE_ID.DIZ", b"a small file\r\n"),
                           ("DATA.BIN", os.urandom(3000))):
            with open(os.path.join(small, name), "wb") as f:
                f.write(data)
        commands = {"zip (Info-ZIP)": [shutil.which("zip"), "-q", "-X", out, "READ.ME", "FILE_ID.DIZ", "DATA.BIN"],
                    "pkzip (ours)": [pkzip, out, "READ.ME", "FILE_ID.DIZ", "DATA.BIN"]}
        null = os.open(os.devnull, os.O_WRONLY)
        os.chdir(small)
        cpu = {name: [] for name in commands}
        for _ in range(runs):
            for name, command in commands.items():
                total = 0.0
                for _ in range(50):
                    if os.path.exists(out):
                        os.remove(out)
                    # The program itself, no shell around it.
                    pid = os.posix_spawn(command[0], command, os.environ,
                                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
                    _, status, usage = os.wait4(pid, 0)
                    if status != 0:
                        sys.exit(f"failed: {command}")
                    total += usage.ru_utime + usage.ru_stime
                cpu[name].append(total / 50)
        print("\nSmall job: 3 small files, CPU per run")
        for name in commands:
            ratio = statistics.median(p / z for p, z in zip(cpu[name], cpu["zip (Info-ZIP)"]))
            print(f"  {name:36s} {statistics.median(cpu[name]) * 1000:8.2f} ms {ratio:8.2f}")
    finally:
        os.chdir(here)
        shutil.rmtree(work, ignore_errors=True)
    print("\ntargets: pkzip <= 1.2x the libdeflate floor at size <= 1.005 of zlib level 6; "
          "300 MB peak <= 64 MiB; small job <= 1.2x zip")


if __name__ == "__main__":
    main()
