#!/usr/bin/env python3
"""Start of the programs the front end runs for every step: each archiver
with --help and the interpreter with "/C rem", beside /bin/true, started
in turn (A B A B ...) by posix_spawn and reaped, RUNS rounds of 200 starts
(default 5); medians of the per-round ratios to /bin/true.

    bench/start.py [BUILD_DIR]
"""
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
libexec = os.path.join(build, "libexec", "zelkor")
runs = int(os.environ.get("RUNS", "5"))
starts = 200

programs = {"/bin/true": ["/bin/true"]}
for name in ("pkzip", "pkunzip", "LHarc", "pkpak", "pkunpak", "pak"):
    programs[f"{name} --help"] = [os.path.join(libexec, name), "--help"]
programs["command /C rem"] = [os.path.join(libexec, "command"), "/C", "rem"]

null = os.open(os.devnull, os.O_WRONLY)


def once(argv):
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    os.waitpid(pid, 0)
    return time.perf_counter() - started


def main():
    totals = {name: [] for name in programs}
    for _ in range(runs):
        sums = dict.fromkeys(programs, 0.0)
        for _ in range(starts):
            for name, argv in programs.items():
                sums[name] += once(argv)
        for name in programs:
            totals[name].append(sums[name] / starts)
    print(f"start: {runs} rounds of {starts} starts each, in turn; {os.cpu_count()} cores")
    print(f"{'program':24s} {'median ms':>10s} {'vs /bin/true':>13s}   goal")
    for name, values in totals.items():
        ratio = statistics.median(v / t for v, t in zip(values, totals["/bin/true"]))
        print(f"  {name:22s} {statistics.median(values) * 1000:10.2f} {ratio:13.2f}   {'' if name == '/bin/true' else '<= 1.2'}")


if __name__ == "__main__":
    main()
