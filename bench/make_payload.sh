#!/usr/bin/env bash
# The shared benchmark payload: about 30 MB of files of the kinds old DOS
# archives held, deterministic from a seed, all with 8.3 names in one folder
# (so every archiver, ARC included, takes them as they are).
#   bench/make_payload.sh FOLDER [SEED]
#
#   TXT00001.TXT ...  400 small text files (1-20 KB), LF
#   MANUAL.DOC         4 MB of CR LF text with short runs (indents, rules)
#   BIGTEXT.TXT        8 MB of text, a few large files' worth
#   RUNS.DAT           2 MB of long runs of one byte (RLE's best case)
#   RECORDS.DAT        6 MB of fixed-size 128-byte records
#   RANDOM.BIN         5 MB of random bytes (no method helps)
#   RND00001.BIN ...   40 small random files (1-32 KB)
set -euo pipefail
folder=${1:?usage: make_payload.sh FOLDER [SEED]}
seed=${2:-1990}
mkdir -p "$folder"
python3 - "$folder" "$seed" <<'PY'
import os, random, sys

folder, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
letters = "etaoinshrdlucmfwypvbgkjqxz"
# A vocabulary with a Zipf-like use, as real prose has.
words = ["".join(rng.choice(letters[: rng.randint(8, 26)]) for _ in range(rng.randint(2, 10)))
         for _ in range(3000)]
weights = [1.0 / (i + 1) for i in range(len(words))]

def prose(size, line_end):
    out, line, total, length, width = [], [], 0, 0, rng.randint(50, 76)
    while total < size:
        chunk = rng.choices(words, weights, k=256)
        for word in chunk:
            line.append(word)
            length += len(word) + 1
            if length > width:
                text = " ".join(line)
                if rng.random() < 0.1:
                    text = " " * rng.choice((4, 8, 12)) + text      # short runs
                if rng.random() < 0.02:
                    text = rng.choice("-=*") * rng.randint(20, 79)  # a rule
                out.append(text + line_end)
                total += len(text) + len(line_end)
                line, length, width = [], 0, rng.randint(50, 76)
    return "".join(out)[:size].encode("ascii")

def write(name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

for i in range(1, 401):
    write("TXT%05d.TXT" % i, prose(rng.randint(1024, 20 * 1024), "\n"))
write("MANUAL.DOC", prose(4 << 20, "\r\n"))
write("BIGTEXT.TXT", prose(8 << 20, "\n"))

runs = bytearray()
while len(runs) < (2 << 20):
    runs += bytes([rng.randrange(256)]) * rng.randint(100, 5000)
write("RUNS.DAT", bytes(runs[: 2 << 20]))

records = bytearray()
for n in range((6 << 20) // 128):
    name = rng.choice(words).upper().ljust(20)[:20].encode()
    amount = ("%10.2f" % rng.uniform(0, 99999)).encode()
    flags = bytes(rng.choice((0, 0, 0, 1, 255)) for _ in range(8))
    records += (b"%08d" % n) + name + amount + flags + bytes(128 - 8 - 20 - 10 - 8)
write("RECORDS.DAT", bytes(records))

write("RANDOM.BIN", rng.randbytes(5 << 20))
for i in range(1, 41):
    write("RND%05d.BIN" % i, rng.randbytes(rng.randint(1024, 32 * 1024)))
PY
