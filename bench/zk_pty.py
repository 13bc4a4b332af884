#!/usr/bin/env python3
"""The front end in a pseudo terminal of 80x25, timed from outside.

Every byte zelkor writes to its terminal is read here with the time it
arrived and run through a small screen model (the renderer uses only cursor
placement, colours, clearing and text), so "READY is on the screen" means the
same as it would to a person at a terminal.

    zk_pty.py start  BUILD WORLD [--runs N]      start to " R E A D Y " (ms)
    zk_pty.py key    BUILD WORLD [--keys N]      one Down key: ms and bytes
    zk_pty.py idle   BUILD WORLD [--seconds S]   CPU of an idle zelkor (%)

WORLD is a folder made by `zk_pty.py world`: HOME, the XDG folders and,
when asked, source and target folders of N files on drive D: with the
settings file pointing at them:

    zk_pty.py world WORLD [--files N] [--fresh]

--fresh leaves the world without drives and settings, as on a first start.
Each timing subcommand prints one JSON object per run on standard output.
"""
import argparse
import codecs
import fcntl
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

ROWS, COLUMNS = 25, 80
READY = " R E A D Y "
READY_ROW, READY_COLUMN = 14, 24


class Screen:
    """Just enough of a terminal for what the renderer sends."""

    _csi = re.compile(r"\x1b\[([?0-9;]*)([@-~])")

    def __init__(self):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 1
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.pending = ""

    def feed(self, data):
        text = self.pending + self.decoder.decode(data)
        self.pending = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = self._csi.match(text, i)
                if m is None:
                    if len(text) - i < 32 and "\x1b" not in text[i + 1:]:
                        self.pending = text[i:]  # a sequence cut by the read
                        return
                    i += 1
                    continue
                self._control(m.group(1), m.group(2))
                i = m.end()
                continue
            if ch == "\r":
                self.column = 1
            elif ch == "\n":
                self.row = min(self.row + 1, ROWS)
            elif ch >= " ":
                if 1 <= self.row <= ROWS and 1 <= self.column <= COLUMNS:
                    self.cells[self.row - 1][self.column - 1] = ch
                self.column = min(self.column + 1, COLUMNS)  # no autowrap (?7l)
            i += 1

    def _control(self, params, final):
        if final == "H":
            parts = [p for p in params.split(";")] if params else []
            self.row = int(parts[0]) if parts and parts[0] else 1
            self.column = int(parts[1]) if len(parts) > 1 and parts[1] else 1
        elif final == "J" and params in ("2", "3"):
            self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        elif final == "K":
            for c in range(self.column - 1, COLUMNS):
                self.cells[self.row - 1][c] = " "

    def text(self, row, column, length):
        return "".join(self.cells[row - 1][column - 1:column - 1 + length])

    def all_text(self):
        return "\n".join("".join(row) for row in self.cells)

    def ready(self):
        return self.text(READY_ROW, READY_COLUMN, len(READY)) == READY


def world_env(world):
    env = dict(os.environ)
    env.update(
        HOME=os.path.join(world, "home"),
        XDG_CONFIG_HOME=os.path.join(world, "config"),
        XDG_DATA_HOME=os.path.join(world, "data"),
        XDG_RUNTIME_DIR=os.path.join(world, "run"),
        TERM="xterm-256color",
        TZ="UTC",
    )
    env.pop("ZK_DOS_SESSION", None)
    env.pop("NO_COLOR", None)
    env.pop("COMSPEC", None)
    return env


class Zelkor:
    """zelkor on the slave side of a fresh pty; the master is read here."""

    def __init__(self, build, world):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.screen = Screen()
        self.bytes_total = 0
        self.started_ns = time.perf_counter_ns()
        self.process = subprocess.Popen(
            [os.path.join(build, "bin", "zelkor")],
            stdin=slave, stdout=slave, stderr=slave,
            env=world_env(world), cwd=os.path.join(world, "home"),
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
            close_fds=True,
        )
        os.close(slave)

    def read(self, timeout_s):
        """One read; returns (bytes, arrival ns) or (b"", None) on timeout."""
        ready, _, _ = select.select([self.master], [], [], timeout_s)
        if not ready:
            return b"", None
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        now = time.perf_counter_ns()
        self.bytes_total += len(data)
        self.screen.feed(data)
        if not data:
            raise EOFError("zelkor closed its terminal")
        return data, now

    def wait_for(self, predicate, timeout_s=30.0):
        """Reads until predicate(screen) holds; the arrival time of that byte."""
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            _, at = self.read(0.5)
            if at is not None and predicate(self.screen):
                return at
        raise TimeoutError("the screen never showed what was waited for")

    def drain(self, quiet_s, keep=None):
        """Reads until nothing comes for quiet_s: (bytes, last arrival ns)."""
        got, last = 0, None
        while True:
            data, at = self.read(quiet_s)
            if at is None:
                return got, last
            got += len(data)
            last = at
            if keep is not None:
                keep.append(data)

    def send(self, data):
        os.write(self.master, data)

    def quit(self):
        """ESC, then y at the exit question; kills it if it does not go."""
        try:
            self.send(b"\x1b\x1b")
            self.wait_for(lambda s: "Exit ZEL-KOR" in s.text(21, 39, 14), 5)
            self.send(b"y")
            self.process.wait(5)
        except Exception:
            self.process.kill()
            self.process.wait()
        finally:
            try:
                self.drain(0.05)
            except (EOFError, OSError):
                pass
            os.close(self.master)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14, 15)


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def make_world(args):
    world = os.path.abspath(args.world)
    shutil.rmtree(world, ignore_errors=True)
    for sub in ("home", "config", "data", "run"):
        os.makedirs(os.path.join(world, sub))
    os.chmod(os.path.join(world, "run"), 0o700)
    if args.fresh:
        return
    # Drives as the program makes them on first use; the settings file names
    # D:\SRC and D:\TGT (D: is HOME).
    home_dir = os.path.join(world, "data", "zelkor", "drive_c", "ZELKOR")
    os.makedirs(home_dir)
    drives = os.path.join(world, "config", "zelkor", "drives")
    os.makedirs(drives)
    os.symlink(os.path.join(world, "data", "zelkor", "drive_c"), os.path.join(drives, "c:"))
    os.symlink(os.path.join(world, "home"), os.path.join(drives, "d:"))
    os.symlink("/", os.path.join(drives, "z:"))
    with open(os.path.join(home_dir, "zk30.cfg"), "wb") as f:
        f.write("D:\\SRC".ljust(50).encode() + "D:\\TGT".ljust(50).encode())
    # Names as a BBS download folder has them, different from row to row so
    # a scroll changes whole rows: mostly 8.3, every tenth a long name that
    # needs an alias. The same seed gives the same folders.
    rng = random.Random(args.seed)
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    extensions = ("ZIP", "LZH", "ARC", "PAK", "TXT", "DOC", "EXE", "COM", "DAT", "BAS")
    for pane in ("SRC", "TGT"):
        folder = os.path.join(world, "home", pane)
        os.makedirs(folder)
        made = set()
        while len(made) < args.files:
            base = "".join(rng.choice(letters) for _ in range(rng.randint(3, 8)))
            extension = rng.choice(extensions)
            if len(made) % 10 == 9:
                name = f"{base.title()} long name {len(made)}.{extension.lower()}"
            else:
                name = f"{base}.{extension}"
            if name.upper() in made:
                continue
            made.add(name.upper())
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"x" * rng.randint(0, 4096))


def time_start(args):
    for _ in range(args.runs):
        z = Zelkor(args.build, args.world)
        try:
            at = z.wait_for(Screen.ready)
            print(json.dumps({"ready_ms": (at - z.started_ns) / 1e6, "bytes": z.bytes_total}),
                  flush=True)
        finally:
            z.quit()


def time_key(args):
    z = Zelkor(args.build, args.world)
    try:
        z.wait_for(Screen.ready)
        z.drain(0.3)
        first_row = z.screen.text(3, 4, 12)
        for k in range(args.keys):
            # Down, Down, Up, Up, ...: the window keeps moving inside 30 entries.
            key = b"\x1b[B" if (k // 2) % 2 == 0 else b"\x1b[A"
            sent = time.perf_counter_ns()
            z.send(key)
            written = []
            got, last = z.drain(0.1, written)
            if args.dump:
                print(repr(b"".join(written)), file=sys.stderr)
            print(json.dumps({
                "key": "Down" if key.endswith(b"B") else "Up",
                "update_ms": None if last is None else (last - sent) / 1e6,
                "bytes": got,
                "moved": z.screen.text(3, 4, 12) != first_row,
            }), flush=True)
            first_row = z.screen.text(3, 4, 12)
    finally:
        z.quit()


def time_idle(args):
    z = Zelkor(args.build, args.world)
    try:
        z.wait_for(Screen.ready)
        z.drain(0.5)
        pid = z.process.pid
        ticks, ns, wall = cpu_ticks(pid), cpu_ns(pid), time.perf_counter_ns()
        written = z.bytes_total
        time.sleep(args.seconds)
        ticks, ns = cpu_ticks(pid) - ticks, cpu_ns(pid) - ns
        wall = time.perf_counter_ns() - wall
        z.drain(0.05)
        hz = os.sysconf("SC_CLK_TCK")
        print(json.dumps({
            "seconds": wall / 1e9,
            "stat_cpu_percent": 100.0 * ticks / hz / (wall / 1e9),
            "sched_cpu_percent": 100.0 * ns / wall,
            "bytes_written": z.bytes_total - written,
        }), flush=True)
    finally:
        z.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    w = sub.add_parser("world")
    w.add_argument("world")
    w.add_argument("--files", type=int, default=30)
    w.add_argument("--fresh", action="store_true")
    w.add_argument("--seed", type=int, default=1990)
    for name, extra, default in (("start", "--runs", 5), ("key", "--keys", 40),
                                 ("idle", "--seconds", 10)):
        p = sub.add_parser(name)
        p.add_argument("build")
        p.add_argument("world")
        p.add_argument(extra, type=int if name != "idle" else float, default=default)
    sub.choices["key"].add_argument("--dump", action="store_true",
                                    help="the bytes of each update on standard error")
    args = parser.parse_args()
    if hasattr(args, "build"):
        args.build = os.path.abspath(args.build)
    args.world = os.path.abspath(args.world)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    {"world": make_world, "start": time_start, "key": time_key, "idle": time_idle}[args.what](args)


if __name__ == "__main__":
    main()
