#!/usr/bin/env python3
"""Convert of 100 small archives in the all-archives mode (F4, *.ARC, ARC to
ZIP: the old BBS folder made modern), total time from the confirming key to
READY, beside the same job done in the same round by a bash loop over our
own archivers (no front end) and over Debian's nomarch and Info-ZIP zip.
Medians of RUNS rounds (default 3); each ratio compares with the nomarch +
zip loop of the same round.

    bench/convert.py [BUILD_DIR]     (ARCHIVES=100)
"""
import os
import random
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
runs = int(os.environ.get("RUNS", "3"))
count = int(os.environ.get("ARCHIVES", "100"))


def make_archives(folder):
    """COUNT archives made by Debian's arc, 2-5 members each (text and a
    little binary, 1-12 KB), deterministic."""
    rng = random.Random(1987)
    words = ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(2, 9)))
             for _ in range(800)]
    scratch = os.path.join(folder, "..", "members")
    os.makedirs(folder, exist_ok=True)
    for n in range(1, count + 1):
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        names = []
        for m in range(rng.randint(2, 5)):
            name = f"M{m}{rng.choice(['.TXT', '.DOC', '.BAS', '.DAT'])}"
            size = rng.randint(1024, 12 * 1024)
            if name.endswith(".DAT"):
                data = bytes(rng.choice((0, 0, 1, 255, rng.randrange(256))) for _ in range(size))
            else:
                data = " ".join(rng.choice(words) for _ in range(size // 5)).encode()[:size]
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(data)
            names.append(name)
        archive = os.path.join(folder, f"CONV{n:04d}.ARC")
        subprocess.run(["arc", "a", archive] + sorted(set(names)), cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    shutil.rmtree(scratch)


def loop_seconds(script, source, target, env=None):
    """A bash loop converting every archive of `source` into `target`."""
    started = time.perf_counter()
    subprocess.run(["bash", "-c", script, "convert", source, target], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.perf_counter() - started


# Each loop: extract into a scratch folder, pack it into the target under
# the new extension, clear the scratch folder, delete the source.
OURS = r'''
set -e; cd "$1"; scratch=$(mktemp -d)
for a in *.ARC; do
  (cd "$scratch" && "$ZK_LIBEXEC/pkunpak" "$1/$a")
  (cd "$scratch" && "$ZK_LIBEXEC/pkzip" "$2/${a%.ARC}.zip" '*.*')
  rm -f "$scratch"/*; rm -f "$a"
done
rmdir "$scratch"
'''
DEBIAN = r'''
set -e; cd "$1"; scratch=$(mktemp -d)
for a in *.ARC; do
  (cd "$scratch" && nomarch "$1/$a")
  (cd "$scratch" && zip -q "$2/${a%.ARC}.zip" *)
  rm -f "$scratch"/*; rm -f "$a"
done
rmdir "$scratch"
'''


def front_end_seconds(world, source):
    """F4, c (ARC to ZIP), *.ARC, y; from the y to READY after the restart."""
    z = zk_pty.Zelkor(build, world)
    try:
        z.wait_for(zk_pty.Screen.ready)
        z.drain(0.2)
        z.send(b"\t")
        z.drain(0.05)
        z.send(b"\x1bOS")  # F4
        z.wait_for(lambda s: "(m)" in s.all_text(), 10)
        z.send(b"c")
        z.wait_for(lambda s: "file to be converted" in s.all_text(), 10)
        z.send(b"*.ARC\r")
        z.wait_for(lambda s: "CORRECT" in s.all_text(), 10)
        started = time.perf_counter()
        z.send(b"y")
        # READY goes away while the conversion runs and comes back after it.
        z.wait_for(lambda s: not s.ready(), 60)
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            z.read(0.5)
            if "Press any key" in z.screen.all_text():
                raise RuntimeError("the front end kept archives:\n" + z.screen.all_text())
            if z.screen.ready() and not any(n.endswith(".ARC") for n in os.listdir(source)):
                return time.perf_counter() - started
        raise TimeoutError("the conversion did not end")
    finally:
        z.quit()


def check(target):
    made = sorted(n for n in os.listdir(target) if n.lower().endswith(".zip"))
    if len(made) != count:
        raise RuntimeError(f"{len(made)} of {count} archives in {target}")
    for name in made[:: max(1, count // 10)]:
        subprocess.run(["unzip", "-tq", os.path.join(target, name)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    work = tempfile.mkdtemp(prefix="zk-bench-convert.")
    try:
        pristine = os.path.join(work, "pristine")
        make_archives(pristine)
        world = os.path.join(work, "world")
        zk_pty.make_world(types.SimpleNamespace(world=world, files=0, fresh=False, seed=1))
        env = zk_pty.world_env(world)
        env["ZK_LIBEXEC"] = libexec
        src, tgt = os.path.join(world, "home", "SRC"), os.path.join(world, "home", "TGT")
        print(f"convert: {count} archives made by arc, "
              f"{sum(os.path.getsize(os.path.join(pristine, n)) for n in os.listdir(pristine))} bytes;"
              f" {runs} rounds; {os.cpu_count()} cores")

        def fresh():
            shutil.rmtree(src, ignore_errors=True)
            shutil.rmtree(tgt, ignore_errors=True)
            shutil.copytree(pristine, src)
            os.makedirs(tgt)

        times = {"zelkor F4, *.ARC to ZIP": [], "loop: pkunpak + pkzip (ours)": [],
                 "loop: nomarch + zip (Debian)": []}
        for _ in range(runs):
            fresh()
            times["zelkor F4, *.ARC to ZIP"].append(front_end_seconds(world, src))
            check(tgt)
            fresh()
            times["loop: pkunpak + pkzip (ours)"].append(loop_seconds(OURS, src, tgt, env))
            check(tgt)
            fresh()
            times["loop: nomarch + zip (Debian)"].append(loop_seconds(DEBIAN, src, tgt, env))
            check(tgt)
        reference = times["loop: nomarch + zip (Debian)"]
        print(f"\n{count} archives, ARC to ZIP             total s   per archive ms   vs nomarch + zip")
        for name, values in times.items():
            ratio = statistics.median(v / r for v, r in zip(values, reference))
            print(f"  {name:32s} {statistics.median(values):8.2f}   "
                  f"{statistics.median(values) / count * 1000:14.1f}   {ratio:16.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
