#!/usr/bin/env python3
"""Start of the programs the front end runs for every step: each archiver
with --help and the interpreter with "/C ver" (a built-in), beside /bin/true, started
in turn (A B A B ...) by posix_spawn and reaped, RUNS rounds of 200 starts
(default 5); medians of the per-round ratios to /bin/true.

    bench/start.py [BUILD_DIR]
"""
import os
import shutil
import statistics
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
    print(f"{'program':24s} {'median ms':>10s} {'vs /bin/true':>13s}   goal")
    for name, values in totals.items():
        ratio = statistics.median(v / t for v, t in zip(values, totals["/bin/true"]))
        print(f"  {name:22s} {statistics.median(values) * 1000:10.2f} {ratio:13.2f}   {'' if name == '/bin/true' else '<= 1.2'}")


if __name__ == "__main__":
    main()
