#!/usr/bin/env bash
# Makes the seed corpora in fuzz/corpus/ with our own programs from a
# build folder (default build): small ARC/PAK and LZH archives of every
# method we write, a DIR listing, terminal key sequences, round-trip inputs.
#   fuzz/make_seeds.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
build=$(readlink -f "${1:-../build}")
libexec=$build/libexec/zelkor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run TZ=UTC
unset ZK_DOS_SESSION
mkdir -p "$HOME/src" "$XDG_RUNTIME_DIR"
cd "$HOME/src"
printf 'Hello, world.\r\n' > HELLO.TXT
for i in $(seq 80); do echo "A line that repeats, as text files do. $((i % 7))"; done > TEXT.TXT
printf 'x%.0s' $(seq 600) > RUNS.DAT
printf '\x90\x90\x90abc\x90\x00\x01\x02' > RLE.BIN
cd "$OLDPWD"

c=corpus/arc_decode
mkdir -p "$c"
(cd "$HOME/src" && "$libexec/pkpak" a ALL.ARC HELLO.TXT TEXT.TXT RUNS.DAT RLE.BIN >/dev/null && \
  "$libexec/pak" a ALL.PAK HELLO.TXT RUNS.DAT >/dev/null)
cp "$HOME/src/ALL.ARC" "$c/all.arc"
cp "$HOME/src/ALL.PAK" "$c/all.pak"
printf '\x1a\x00' > "$c/empty.arc"

c=corpus/lzh_decode
mkdir -p "$c"
(cd "$HOME/src" && "$libexec/LHarc" a ALL.LZH HELLO.TXT TEXT.TXT RUNS.DAT RLE.BIN >/dev/null)
cp "$HOME/src/ALL.LZH" "$c/all.lzh"
(cd "$HOME/src" && "$libexec/LHarc" a ONE.LZH HELLO.TXT >/dev/null)
cp "$HOME/src/ONE.LZH" "$c/one.lzh"

c=corpus/dir_listing
mkdir -p "$c"
mkdir -p "$HOME/src/SUB" && : > "$HOME/src/Long name of a file.txt"
(cd "$HOME/src" && "$libexec/command" /C "dir D:\\SRC" > "$OLDPWD/$c/dir.txt") || true
(cd "$HOME/src" && "$libexec/command" /C "dir D:\\NOWHERE" > "$OLDPWD/$c/none.txt") || true

c=corpus/key_decoder
mkdir -p "$c"
# Byte 0 the ESC timeout, then pieces: a control byte (length, time) and bytes.
printf '\x19\x03\x1bOP\x05\x1b[15~\x05\x1b[21~\x03\x1b[A\x06\x1b[1;2P' > "$c/xterm"
printf '\x19\x05\x1b[11~\x04\x1b[[A\x02\x1b\x1b\xf1\x01\x1b\x02\xc3\xa9' > "$c/others"
printf '\x00\x04abc\r\x02\x7f\x08' > "$c/plain"

c=corpus/roundtrip
mkdir -p "$c"
for choice in 0 1 2 3 4 5 6 7 8 12 15 200; do
  { printf "\\x$(printf %02x "$choice")"; cut -c1-40 "$HOME/src/TEXT.TXT" | sed 10q; } > "$c/text-$choice"
done
{ printf '\x0e'; cat "$HOME/src/RLE.BIN"; } > "$c/rle"

c=corpus/lh5_pieces
mkdir -p "$c"
# Byte 0 how the repeats differ, then a unit repeated past 2 MiB.
{ printf '\x31'; cut -c1-40 "$HOME/src/TEXT.TXT" | sed 5q; } > "$c/text"
cat "$HOME/src/RLE.BIN" > "$c/rle"

c=corpus/zip_decode
mkdir -p "$c"
# Byte 0 method and flags, 1-2 the declared size (x61), 3 the piece size,
# then the stream: an implode header of three trees, a shrink stream.
printf '\x07\x00\x10\x01\x02\x22\x33\x0f\x12\x23\x34\x45\x56\x67\x78\x89\x9a' > "$c/implode"
printf '\x00\x00\x08\x00\x41\x02\x0c\x38\x80\x00\x01\x02\x03' > "$c/shrink"
