#!/usr/bin/env python3
"""Start of the programs the front end runs for every step: each archiver
with --help and the interpreter with "/C ver" (a built-in), beside /bin/true, started
in turn (A B A B ...) by posix_spawn and reaped, RUNS rounds of 200 starts
(default 5); medians of the per-round ratios to /bin/true. The smallest
real job rides along: `pkunzip -t` of a 3-member archive beside
`unzip -tq` of the same archive.

    bench/start.py [BUILD_DIR]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zk_pty  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
libexec = os.path.join(build, "libexec", "zelkor")
runs = int(os.environ.get("RUNS", "5"))
starts = 200

programs = {"/bin/true": ["/bin/true"]}
for name in ("pkzip", "pkunzip", "LHarc", "pkpak", "pkunpak", "pak"):
    programs[f"{name} --help"] = [os.path.join(libexec, name), "--help"]
programs["command /C ver"] = [os.path.join(libexec, "command"), "/C", "ver"]
# name: the peer its ratio is taken to (default /bin/true)
peers = {"pkunzip -t, 3 members": "unzip -tq, 3 members"}
programs["unzip -tq, 3 members"] = ["/usr/bin/unzip", "-tq", "SMALL.ZIP"]
programs["pkunzip -t, 3 members"] = [os.path.join(libexec, "pkunzip"), "-t", "SMALL.ZIP"]

null = os.open(os.devnull, os.O_WRONLY)


def once(argv, env):
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    os.waitpid(pid, 0)
    return time.perf_counter() - started


def main():
    # A private HOME and XDG folders: the programs find (and make) their
    # drives there, nothing of the user's.
    work = tempfile.mkdtemp(prefix="zk-bench-start.")
    try:
        world = os.path.join(work, "world")
        zk_pty.make_world(types.SimpleNamespace(world=world, files=0, fresh=False, seed=1))
        env = zk_pty.world_env(world)
        os.chdir(os.path.join(world, "home"))
        for i in range(3):
            with open(f"S{i}.TXT", "w") as f:
                f.write(" ".join(["alpha", "beta", "sysop", "modem"][(i + k) % 4] for k in range(300)) + "\r\n")
        subprocess.run(["zip", "-q", "-X", "SMALL.ZIP", "S0.TXT", "S1.TXT", "S2.TXT"], check=True)
        totals = {name: [] for name in programs}
        for _ in range(runs):
            sums = dict.fromkeys(programs, 0.0)
            for _ in range(starts):
                for name, argv in programs.items():
                    sums[name] += once(argv, env)
            for name in programs:
                totals[name].append(sums[name] / starts)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"start: {runs} rounds of {starts} starts each, in turn; {os.cpu_count()} cores")
    print(f"{'program':24s} {'median ms':>10s} {'vs peer':>8s}  {'peer':22s} goal")
    for name, values in totals.items():
        peer = peers.get(name, "/bin/true")
        ratio = statistics.median(v / t for v, t in zip(values, totals[peer]))
        goal = "" if name == peer or name.startswith("unzip") else "<= 1.2"
        print(f"  {name:22s} {statistics.median(values) * 1000:10.2f} {ratio:8.2f}  {peer:22s} {goal}")


if __name__ == "__main__":
    main()
