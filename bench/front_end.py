#!/usr/bin/env python3
"""The front end's figures beside their targets and beside references
measured in the same rounds, as medians of RUNS rounds:

  start to READY, first start (no drives, no settings) and later starts
  (30 files a pane), beside the interpreter's own `dir` of one pane;
  one Down/Up key in a pane of 30: time to the last byte of the update and
  the bytes written, beside a pty's echo round trip;
  CPU of an idle zelkor over IDLE_SECONDS;
  start to READY with 100, 1,000 and 10,000 files a pane, beside two `dir`
  runs of the same folders, and how far the growth is from linear.

    bench/front_end.py [BUILD_DIR]    (RUNS=5 IDLE_SECONDS=10 by default)
"""
import os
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
runs = int(os.environ.get("RUNS", "5"))
idle_seconds = float(os.environ.get("IDLE_SECONDS", "10"))
sizes = (100, 1000, 10000)


def world(path, files=30, fresh=False):
    zk_pty.make_world(types.SimpleNamespace(world=path, files=files, fresh=fresh, seed=1990))
    return path


def start_ms(path):
    z = zk_pty.Zelkor(build, path)
    try:
        at = z.wait_for(zk_pty.Screen.ready)
        return (at - z.started_ns) / 1e6
    finally:
        z.quit()


def dir_ms(path, pane="SRC"):
    """The interpreter listing one pane's folder into a file, as the front end has it do."""
    env = zk_pty.world_env(path)
    out = os.path.join(path, "dir.out")
    started = time.perf_counter_ns()
    with open(out, "wb") as f:
        subprocess.run([os.path.join(build, "libexec", "zelkor", "command"), "/C", f"dir D:\\{pane}"],
                       stdout=f, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                       env=env, cwd=env["HOME"], check=True)
    return (time.perf_counter_ns() - started) / 1e6


def echo_round_trip_ms():
    """A byte through a pty to `cat` and back: the floor under any key figure."""
    import fcntl, termios, tty  # noqa: E401
    master, slave = os.openpty()
    tty.setraw(slave)
    p = subprocess.Popen(["cat"], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    os.close(slave)
    try:
        times = []
        for _ in range(20):
            sent = time.perf_counter_ns()
            os.write(master, b"x")
            os.read(master, 16)
            times.append((time.perf_counter_ns() - sent) / 1e6)
        return statistics.median(times)
    finally:
        p.kill()
        p.wait()
        os.close(master)


def keys(path, count=40):
    z = zk_pty.Zelkor(build, path)
    out = []
    try:
        z.wait_for(zk_pty.Screen.ready)
        z.drain(0.3)
        for k in range(count):
            key = b"\x1b[B" if (k // 2) % 2 == 0 else b"\x1b[A"
            before = z.screen.text(3, 4, 12)
            sent = time.perf_counter_ns()
            z.send(key)
            got, last = z.drain(0.1)
            if last is not None and z.screen.text(3, 4, 12) != before:
                out.append(((last - sent) / 1e6, got))
        return out
    finally:
        z.quit()


def idle(path):
    z = zk_pty.Zelkor(build, path)
    try:
        z.wait_for(zk_pty.Screen.ready)
        z.drain(0.5)
        pid = z.process.pid
        ticks, ns, wall = zk_pty.cpu_ticks(pid), zk_pty.cpu_ns(pid), time.perf_counter_ns()
        time.sleep(idle_seconds)
        ticks, ns = zk_pty.cpu_ticks(pid) - ticks, zk_pty.cpu_ns(pid) - ns
        wall = (time.perf_counter_ns() - wall) / 1e9
        return 100.0 * ticks / os.sysconf("SC_CLK_TCK") / wall, 100.0 * ns / 1e9 / wall
    finally:
        z.quit()


def row(name, value, unit, reference_name, reference, ratio_values=None, target=""):
    ratio = statistics.median(ratio_values) if ratio_values else value / reference
    print(f"  {name:34s} {value:9.2f} {unit:5s} {reference_name:30s} {reference:9.2f}  "
          f"{ratio:7.2f}  {target}")


def main():
    work = tempfile.mkdtemp(prefix="zk-bench-front.")
    try:
        later = world(os.path.join(work, "w30"))
        big = {n: world(os.path.join(work, f"w{n}"), n) for n in sizes}
        print(f"front end: {build}; {runs} rounds; {os.cpu_count()} cores")

        first, again, floor = [], [], []
        by_size = {n: [] for n in sizes}
        dirs = {n: [] for n in sizes}
        for _ in range(runs):
            first.append(start_ms(world(os.path.join(work, "fresh"), fresh=True)))
            again.append(start_ms(later))
            floor.append(dir_ms(later))
            for n in sizes:
                by_size[n].append(start_ms(big[n]))
                dirs[n].append(dir_ms(big[n], "SRC") + dir_ms(big[n], "TGT"))
        m = statistics.median
        print("\nstart to READY (ms)                    median       reference"
              "                         value    ratio  target")
        row("first start", m(first), "ms", "target", 30, target="ratio < 1")
        row("later start (30 files a pane)", m(again), "ms", "target", 30, target="ratio < 1")
        row("later start", m(again), "ms", "one `dir` of a pane, alone", m(floor),
            [a / f for a, f in zip(again, floor)])

        echo = echo_round_trip_ms()
        ks = keys(later)
        print("\none key in a pane of 30 entries         median       reference"
              "                         value    ratio  target")
        if ks:
            row("update after the key", m(t for t, _ in ks), "ms", "target", 2, target="ratio < 1")
            row("update after the key", m(t for t, _ in ks), "ms", "pty echo round trip", echo)
            row("bytes written", m(b for _, b in ks), "B", "target", 200, target="ratio < 1")
            print(f"  ({len(ks)} keys; most bytes {max(b for _, b in ks)}, slowest "
                  f"{max(t for t, _ in ks):.2f} ms)")
        else:
            print("  no key moved the pane")

        stat, sched = idle(later)
        print(f"\nidle zelkor over {idle_seconds:.0f} s               value        reference"
              "                         value    ratio  target")
        tick = 100.0 / os.sysconf("SC_CLK_TCK") / idle_seconds
        row("CPU, /proc stat utime+stime", stat, "%", "target", 0.1, target="ratio < 1")
        print(f"  (stat counts whole clock ticks: one tick is {tick:.2f}% over {idle_seconds:.0f} s;"
              " schedstat counts nanoseconds)")
        row("CPU, /proc schedstat run time", sched, "%", "target", 0.1, target="ratio < 1")

        print("\nfiles a pane: start to READY (ms)      median       reference"
              "                         value    ratio  target")
        for n in sizes:
            row(f"{n:,} files", m(by_size[n]), "ms", "two `dir` runs, alone", m(dirs[n]),
                [a / d for a, d in zip(by_size[n], dirs[n])])
        row("10,000 files", m(by_size[10000]), "ms", "target", 300, target="ratio < 1")
        # Linear growth: the cost of each added file stays the same, so the
        # step from 1,000 to 10,000 costs ten times the step from 100 to 1,000.
        steps = [(c - b) / (b - a) for a, b, c in zip(by_size[100], by_size[1000], by_size[10000])]
        per_file = [(c - a) / (sizes[2] - sizes[0]) * 1000 for a, c in zip(by_size[100], by_size[10000])]
        print(f"  growth 1,000->10,000 over 100->1,000: {m(steps):.2f} (linear: 10.00); "
              f"{m(per_file):.1f} us per added file")
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
