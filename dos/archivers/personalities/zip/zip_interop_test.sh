#!/usr/bin/env bash
# pkzip and pkunzip as a user meets them: the real zkarc started through its
# links, in a private drive map, against Info-ZIP zip/unzip, 7-Zip and
# bsdtar. Usage: zip_interop_test.sh LIBEXEC_DIR FIXTURES_DIR GROUP
set -u
# Nothing here reads a terminal: a program that asks gets end of file.
exec </dev/null
LIBEXEC=$1
FIXTURES=$2
GROUP=$3
PKZIP=$LIBEXEC/pkzip
PKUNZIP=$LIBEXEC/pkunzip

WORK=$(mktemp -d /tmp/zk-zip-test.XXXXXX)
# The work folder goes however the script ends (a skip, a kill by the test
# run's timeout), unless failures ask for it to be kept.
keep_work=0
trap '[[ $keep_work == 1 ]] || rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_RUNTIME_DIR=$WORK/run
export TZ=UTC LC_ALL=C.UTF-8
unset ZK_DOS_SESSION
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The default map: C: is the program's drive, D: the home folder.
DRIVE_C=$XDG_DATA_HOME/zelkor/drive_c
mkdir -p "$DRIVE_C"
cd "$WORK" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# expect_status WANT(0|nonzero) DESCRIPTION -- command...
# A command still running after 60 s is killed (status 124 or 137) and fails.
expect_status() {
    local want=$1 what=$2
    shift 3
    timeout -k 5 60 "$@" >"$WORK/last.out" 2>&1 </dev/null
    local got=$?
    if [[ $got == 124 || $got == 137 ]]; then
        fail "$what: still running after 60 s"
        sed 's/^/    | /' "$WORK/last.out"
        return
    fi
    if [[ $want == 0 && $got != 0 ]] || [[ $want != 0 && $got == 0 ]]; then
        fail "$what: exit status $got"
        sed 's/^/    | /' "$WORK/last.out"
    fi
}
expect_output() {  # expect_output TEXT DESCRIPTION (in the last command's output)
    grep -qF -- "$1" "$WORK/last.out" || { fail "$2: no '$1' in output"; sed 's/^/    | /' "$WORK/last.out"; }
}
same_tree() {  # same_tree WANT_DIR GOT_DIR DESCRIPTION: every file of WANT byte-exact in GOT
    local f
    while IFS= read -r -d '' f; do
        cmp -s "$1/$f" "$2/$f" || fail "$3: $f differs or is missing"
    done < <(cd "$1" && find . -type f -print0)
}

# Payloads: an empty file, one byte, long runs, a few hundred KB of text,
# random binary, long and short names.
make_payload() {
    local dir=$1
    mkdir -p "$dir"
    : >"$dir/EMPTY"
    printf 'x' >"$dir/ONE.BYT"
    head -c 300000 /dev/zero | tr '\0' 'a' >"$dir/RUNS.DAT"
    seq -f 'line %g of some text, with words that repeat now and then' 1 6000 | sed 's/$/\r/' >"$dir/TEXT.TXT"
    head -c 150000 /dev/urandom >"$dir/RANDOM.BIN"
    # Larger than the piece pkzip deflates on one core: several pieces joined.
    seq -f 'record %08g: the same words again and again, and now and then not' 1 60000 >"$dir/BIG.TXT"
    printf 'short\n' >"$dir/A"
    printf 'long\n' >"$dir/A file with a rather long name, blanks and all.text"
}

group_from_other_tools() {
    make_payload src
    # Made on Linux: Info-ZIP's zip stores the UTF-8 bytes without the flag
    # (marked as made on Unix), 7-Zip sets the flag.
    printf 'utf8\n' >"src/$(printf '\xe6\x97\xa5\xe6\x9c\xac.txt')"
    (cd src && zip -q -X ../infozip.zip -- *) || fail "zip"
    (cd src && 7z a -tzip -bd -bso0 ../sevenzip.zip -- * >/dev/null) || fail "7z"
    for archive in infozip.zip sevenzip.zip; do
        expect_status 0 "$archive list" -- "$PKUNZIP" -v "$archive"
        expect_output "A file with a rather long name, blanks and all.text" "$archive list"
        grep -qE '^ +[0-9]+ +[0-9]+ +[0-9]+% +9$' "$WORK/last.out" || fail "$archive list: no totals line for 9 members"
        expect_status 0 "$archive test" -- "$PKUNZIP" -t "$archive"
        expect_output "RANDOM.BIN  OK" "$archive test"
        mkdir -p "out-$archive"
        expect_status 0 "$archive extract" -- "$PKUNZIP" "$archive" "out-$archive/"
        same_tree src "out-$archive" "$archive extract"
    done
    # A self-extractor: a program stub put in front, offsets not adjusted.
    { head -c 12345 /dev/urandom; cat infozip.zip; } >SELFX.EXE
    expect_status 0 "self-extractor" -- "$PKUNZIP" -t SELFX.EXE
    expect_output "BIG.TXT  OK" "self-extractor"
    # More members than the plain end record counts: the Zip64 end record
    # gives the count and where the directory lies.
    python3 -c "
import zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(65540):
        z.writestr('M%05d.TXT' % i, 'member %d\\n' % i)"
    expect_status 0 "65,540 members test" -- "$PKUNZIP" -t many.zip
    expect_output "M65539.TXT  OK" "65,540 members test"
    [[ $(grep -c '  OK$' "$WORK/last.out") == 65540 ]] || fail "65,540 members: not every member tested"
    expect_status 0 "65,540 members list" -- "$PKUNZIP" -v many.zip M65539.TXT
    expect_output "3b5f67ea  M65539.TXT" "65,540 members list"

    # Thousands of members extracted and tested by several threads, each
    # reported in the archive's order: a path met again thousands of
    # members later is written after the first (the last one stays, with
    # -o), and a damaged member far on is named, the others all written.
    python3 - <<'EOF'
import warnings, zipfile
warnings.simplefilter('ignore')  # the repeated name is meant
with zipfile.ZipFile('ring.zip', 'w') as z:
    for i in range(12000):
        # Enough bytes for several threads.
        z.writestr('R00003.TXT' if i in (7000, 11999) else 'R%05d.TXT' % i, 'member %d\n' % i + 'more\n' * 20)
data = bytearray(open('ring.zip', 'rb').read())
data[data.find(b'member 9000\n')] ^= 0x20
open('ring.zip', 'wb').write(data)
EOF
    mkdir -p out-ring
    expect_status nonzero "12,000 members extract" -- "$PKUNZIP" -o ring.zip out-ring/
    expect_output "R09000.TXT: CRC error, not extracted" "12,000 members extract"
    [[ $(head -1 out-ring/R00003.TXT) == "member 11999" ]] || fail "a repeated path: $(head -1 out-ring/R00003.TXT)"
    [[ $(head -1 out-ring/R11998.TXT) == "member 11998" && ! -e out-ring/R09000.TXT ]] || fail "12,000 members extract"
    [[ $(find out-ring -type f | wc -l) == 11997 ]] || fail "12,000 members: $(find out-ring -type f | wc -l) files"
    sed -n 's/^  Extracting: //p' "$WORK/last.out" >ring.got
    python3 -c "
for i in range(12000):
    print('R00003.TXT' if i in (7000, 11999) else 'R%05d.TXT' % i)" >ring.want
    cmp -s ring.want ring.got || fail "12,000 members extract: lines out of order"
    expect_status nonzero "12,000 members test" -- "$PKUNZIP" -t ring.zip
    grep -oE 'R[0-9]{5}\.TXT  [A-Z]+' "$WORK/last.out" | cut -c1-10 >ring.got
    cmp -s ring.want ring.got || fail "12,000 members test: lines out of order"
    expect_output "R09000.TXT  CRC error" "12,000 members test"

    # A DOS name: the bytes 90 74 82 without the UTF-8 flag are "Été" in
    # code page 437 (Latin-1 would make them something else).
    (cd src && zip -q -X ../dosname.zip ONE.BYT)
    python3 -c "
d = open('dosname.zip', 'rb').read().replace(b'ONE.BYT', b'\x90t\x82.BYT')
open('dosname.zip', 'wb').write(d)"
    mkdir -p out-dosname
    expect_status 0 "CP437 name" -- "$PKUNZIP" dosname.zip out-dosname/
    cmp -s src/ONE.BYT "out-dosname/$(printf '\xc3\x89t\xc3\xa9.BYT')" || fail "CP437 name not read as CP437: $(ls out-dosname)"

    # A read-only file comes out without write bits, whoever stored it: a
    # Unix mode (Info-ZIP), the DOS attribute (7-Zip beside its mode, pkzip).
    mkdir -p ro && printf 'r\n' >ro/RO.TXT && printf 'w\n' >ro/RW.TXT && chmod 444 ro/RO.TXT
    (cd ro && zip -q -X ../ro-infozip.zip RO.TXT RW.TXT && 7z a -tzip -bd -bso0 ../ro-7z.zip RO.TXT RW.TXT) || fail "read-only archives"
    expect_status 0 "read-only, pkzip" -- "$PKZIP" ro-pkzip.zip 'ro\*.*'
    local maker
    for maker in infozip 7z pkzip; do
        mkdir -p "out-ro-$maker"
        expect_status 0 "read-only, made by $maker" -- "$PKUNZIP" "ro-$maker.zip" "out-ro-$maker/"
        (( (0$(stat -c %a "out-ro-$maker/RO.TXT") & 0222) == 0 )) || fail "read-only, $maker: $(stat -c %A "out-ro-$maker/RO.TXT")"
        (( (0$(stat -c %a "out-ro-$maker/RW.TXT") & 0200) != 0 )) || fail "writable, $maker: $(stat -c %A "out-ro-$maker/RW.TXT")"
    done
    mkdir -p out-ro-unzip && unzip -q ro-pkzip.zip -d out-ro-unzip
    (( (0$(stat -c %a out-ro-unzip/RO.TXT) & 0222) == 0 )) || fail "unzip of pkzip's read-only file: $(stat -c %A out-ro-unzip/RO.TXT)"

    # A Unicode Path field names the member when its CRC is that of the
    # stored name; one left from an older name is passed over.
    local crc want
    for crc in right wrong; do
        python3 - "unicode-$crc.zip" "$crc" <<'PY'
import struct, sys, zipfile, zlib
name = b'CAFE.TXT'
crc = zlib.crc32(name) ^ (0 if sys.argv[2] == 'right' else 1)
info = zipfile.ZipInfo('CAFE.TXT')
info.extra = struct.pack('<HHBI', 0x7075, 5 + 9, 1, crc) + 'café.txt'.encode()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(info, b'cafe\n')
PY
        want=$([[ $crc == right ]] && echo "caf$(printf '\xc3\xa9').txt" || echo CAFE.TXT)
        mkdir -p "out-unicode-$crc"
        expect_status 0 "Unicode Path field, CRC $crc" -- "$PKUNZIP" "unicode-$crc.zip" "out-unicode-$crc/"
        [[ $(ls "out-unicode-$crc") == "$want" ]] || fail "Unicode Path field, CRC $crc: wrote $(ls "out-unicode-$crc")"
    done
}

# dos_form ARCHIVE NAME: the member NAME is stored as DOS stored it (code
# page 437, no UTF-8 flag) in its local and its central header, each with an
# Info-ZIP Unicode Path field holding NAME in UTF-8.
dos_form() {
    python3 - "$1" "$2" <<'PY' || fail "$1: $2 not in DOS form with a Unicode Path field"
import struct, sys, zipfile, zlib
path, name = sys.argv[1], sys.argv[2]
cp437, utf8 = name.encode('cp437'), name.encode()
def unicode_path(extra):
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from('<HH', extra, at)
        if kind == 0x7075:
            return extra[at + 4:at + 4 + size]
        at += 4 + size
want = b'\x01' + struct.pack('<I', zlib.crc32(cp437)) + utf8
data = open(path, 'rb').read()
info = next(i for i in zipfile.ZipFile(path).infolist() if i.orig_filename.encode('cp437', 'replace') == cp437)
assert info.flag_bits & 0x800 == 0 and unicode_path(info.extra) == want, 'central header'
at = info.header_offset
flags, = struct.unpack_from('<H', data, at + 6)
name_length, extra_length = struct.unpack_from('<HH', data, at + 26)
assert flags & 0x800 == 0 and data[at + 30:at + 30 + name_length] == cp437, 'local name'
assert unicode_path(data[at + 30 + name_length:at + 30 + name_length + extra_length]) == want, 'local field'
PY
}

group_to_other_tools() {
    make_payload src
    # Names with a code page 437 form (0x90, 0x82) and one without.
    printf 'cp437\n' >"src/$(printf '\xc3\x89t\xc3\xa9.TXT')"
    printf 'cafe\n' >"src/caf$(printf '\xc3\xa9').txt"
    printf 'utf8\n' >"src/$(printf '\xe6\x97\xa5\xe6\x9c\xac.txt')"
    expect_status 0 "create" -- "$PKZIP" ours.zip 'src\*.*'
    expect_output "Deflating" "create"
    expect_status 0 "unzip -t" -- unzip -t ours.zip
    expect_status 0 "7z t" -- 7z t ours.zip
    # Names beyond ASCII that DOS can show are stored as DOS stored them,
    # and every peer still writes them in UTF-8, from the Unicode Path field.
    dos_form ours.zip "caf$(printf '\xc3\xa9').txt"
    dos_form ours.zip "$(printf '\xc3\x89t\xc3\xa9.TXT')"
    mkdir -p by-unzip by-7z by-bsdtar
    unzip -q ours.zip -d by-unzip || fail "unzip extract"
    7z x -bd -obby-7z ours.zip >/dev/null || fail "7z extract"
    mv bby-7z/* by-7z/ 2>/dev/null; rmdir bby-7z 2>/dev/null
    bsdtar -xf ours.zip -C by-bsdtar || fail "bsdtar extract"
    for dir in by-unzip by-7z by-bsdtar; do
        for f in EMPTY ONE.BYT RUNS.DAT TEXT.TXT RANDOM.BIN BIG.TXT A "A file with a rather long name, blanks and all.text" \
                 "$(printf '\xe6\x97\xa5\xe6\x9c\xac.txt')" "caf$(printf '\xc3\xa9').txt" "$(printf '\xc3\x89t\xc3\xa9.TXT')"; do
            cmp -s "src/$f" "$dir/$f" || fail "$dir: $f differs or is missing"
        done
    done
    # Incompressible data is stored, not deflated bigger.
    expect_status 0 "list" -- "$PKUNZIP" -v ours.zip
    grep -E ' Stored .*RANDOM.BIN' "$WORK/last.out" >/dev/null || fail "random data not stored"
    mkdir -p by-ours
    expect_status 0 "ours extract" -- "$PKUNZIP" ours.zip by-ours/
    same_tree src by-ours "ours extract"
    # An update copies the other members: their names keep the DOS form.
    printf 'later\n' >src/LATER.TXT
    expect_status 0 "update" -- "$PKZIP" ours.zip 'src\LATER.TXT'
    dos_form ours.zip "caf$(printf '\xc3\xa9').txt"
    [[ $(bsdtar -tf ours.zip | grep -c "^caf$(printf '\xc3\xa9').txt\$") == 1 ]] || fail "bsdtar after an update: $(bsdtar -tf ours.zip)"

    # Incompressible data larger than the writer's buffer, stored after
    # deflate lost, with members before and after it; and more members than
    # the end record counts (Zip64).
    mkdir -p noise && head -c 2500000 /dev/urandom >noise/NOISE.BIN && cp src/TEXT.TXT noise/A.TXT &&
        cp src/BIG.TXT noise/Z.TXT
    expect_status 0 "incompressible, large" -- "$PKZIP" noise.zip 'noise\*.*'
    mkdir -p many && python3 -c "
for i in range(65600):
    open('many/F%05d' % i, 'w').write('' if i % 100 else str(i))"
    expect_status 0 "65,600 members" -- "$PKZIP" many.zip 'many\*.*'
    local dir
    expect_status 0 "unzip -t noise.zip" -- unzip -tqq noise.zip
    for dir in by-7z-noise by-bsdtar-noise by-ours-noise by-ours-many; do mkdir -p "$dir"; done
    7z x -bd -bso0 -oby-7z-noise noise.zip >/dev/null || fail "7z extract of noise.zip"
    bsdtar -xf noise.zip -C by-bsdtar-noise || fail "bsdtar extract of noise.zip"
    expect_status 0 "ours, noise.zip" -- "$PKUNZIP" noise.zip by-ours-noise/
    for dir in by-7z-noise by-bsdtar-noise by-ours-noise; do
        diff -r noise "$dir" >/dev/null || fail "$dir: $(diff -rq noise "$dir" | head -3)"
    done
    # The many members: tested by the others, extracted by ours.
    expect_status 0 "unzip -t many.zip" -- unzip -tqq many.zip
    expect_status 0 "7z t many.zip" -- 7z t many.zip
    [[ $(bsdtar -tf many.zip | wc -l) == 65600 ]] || fail "bsdtar lists $(bsdtar -tf many.zip | wc -l) of 65600 members"
    expect_status 0 "ours, many.zip" -- "$PKUNZIP" many.zip by-ours-many/
    diff -r many by-ours-many >/dev/null || fail "by-ours-many: $(diff -rq many by-ours-many | head -3)"
    expect_status 0 "list" -- "$PKUNZIP" -v noise.zip
    grep -E ' Stored .*NOISE.BIN' "$WORK/last.out" >/dev/null || fail "large random data not stored"
}

group_dos_paths() {
    mkdir -p "$DRIVE_C/DATA" "$HOME/OUT"
    make_payload "$DRIVE_C/DATA"
    printf 'read me\r\n' >"$DRIVE_C/DATA/README"
    printf 'the readme\r\n' >"$DRIVE_C/DATA/README.TXT"
    (cd "$DRIVE_C/DATA" && zip -q -X FOO.ZIP README.TXT TEXT.TXT RANDOM.BIN)

    expect_status 0 "view" -- "$PKUNZIP" -v 'C:\DATA\FOO.ZIP'
    expect_output "README.TXT" "view"
    # The archive comment: shown by -v above the listing, alone by -z; in
    # code page 437, its control characters as DOS showed them.
    cp "$DRIVE_C/DATA/FOO.ZIP" "$DRIVE_C/DATA/NOTE.ZIP"
    printf 'Welcome to the caf\x82 BBS\n\x1b[2Jbye\n' | zip -qz "$DRIVE_C/DATA/NOTE.ZIP"
    local switch
    for switch in -v -z; do
        expect_status 0 "comment, $switch" -- "$PKUNZIP" "$switch" 'C:\DATA\NOTE.ZIP'
        expect_output "Welcome to the caf$(printf '\xc3\xa9') BBS" "comment, $switch"
        expect_output "$(printf '\xe2\x86\x90')[2Jbye" "comment, $switch"
        grep -q "$(printf '\x1b')" "$WORK/last.out" && fail "comment, $switch: an escape reached the screen"
        [[ $(grep -c README.TXT "$WORK/last.out") == $([[ $switch == -v ]] && echo 1 || echo 0) ]] ||
            fail "comment, $switch: members listed or not"
        # One line end each, whatever the bytes of the line ends were.
        [[ $(grep -A1 'BBS$' "$WORK/last.out" | tail -1) == "$(printf '\xe2\x86\x90')[2Jbye" ]] || fail "comment, $switch: line ends"
    done
    "$PKUNZIP" -c 'C:\DATA\FOO.ZIP' README.TXT </dev/null >screen.out 2>/dev/null || fail "-c status"
    cmp -s screen.out "$DRIVE_C/DATA/README.TXT" || fail "-c gives the raw bytes when not on a terminal"
    expect_status 0 "unfold" -- "$PKUNZIP" 'C:\DATA\FOO.ZIP' 'D:\OUT\'
    for f in README.TXT TEXT.TXT RANDOM.BIN; do
        cmp -s "$DRIVE_C/DATA/$f" "$HOME/OUT/$f" || fail "unfold: $f"
    done
    expect_status 0 "fold" -- "$PKZIP" 'D:\OUT\NEW.ZIP' 'C:\DATA\*.TXT' 'C:\DATA\README'
    unzip -Z1 "$HOME/OUT/NEW.ZIP" | sort >names.txt
    printf '%s\n' BIG.TXT README README.TXT TEXT.TXT | diff - names.txt >/dev/null || fail "fold members: $(cat names.txt)"
    expect_status nonzero "fold of nothing" -- "$PKZIP" 'D:\OUT\NONE.ZIP'
    [[ ! -e $HOME/OUT/NONE.ZIP ]] || fail "an archive of nothing was made"

    # Convert: into the scratch folder without paths, then from it.
    mkdir -p "$DRIVE_C/convert"
    expect_status 0 "convert extract" -- "$PKUNZIP" 'C:\DATA\FOO.ZIP' 'C:\convert\'
    expect_status 0 "convert create" -- "$PKZIP" 'D:\OUT\FOO.zip' 'C:\convert\*.*'
    unzip -Z1 "$HOME/OUT/FOO.zip" | sort | tr '\n' ' ' >names.txt
    [[ $(cat names.txt) == "RANDOM.BIN README.TXT TEXT.TXT " ]] || fail "convert members: $(cat names.txt)"
    expect_status 0 "converted archive" -- unzip -t "$HOME/OUT/FOO.zip"

    # A wildcard names every archive it matches.
    mkdir -p "$DRIVE_C/MANY" "$HOME/ALL"
    (cd "$DRIVE_C/DATA" && zip -q -X ../MANY/ONE.ZIP README && zip -q -X ../MANY/TWO.ZIP ONE.BYT)
    expect_status 0 "wildcard archives" -- "$PKUNZIP" 'C:\MANY\*.ZIP' 'D:\ALL\'
    expect_output 'Searching ZIP: C:\MANY\TWO.ZIP' "wildcard archives"
    cmp -s "$DRIVE_C/DATA/README" "$HOME/ALL/README" && cmp -s "$DRIVE_C/DATA/ONE.BYT" "$HOME/ALL/ONE.BYT" ||
        fail "wildcard archives: not every archive extracted"
    expect_status nonzero "wildcard matching nothing" -- "$PKUNZIP" 'C:\MANY\*.ARJ'

    # Two members of one name must not merge silently in the scratch folder.
    mkdir -p twins/a twins/b "$DRIVE_C/convert2"
    echo first >twins/a/SAME.TXT
    echo second >twins/b/SAME.TXT
    (cd twins && zip -q -r ../twins.zip a b)
    cp twins.zip "$DRIVE_C/TWINS.ZIP"
    expect_status nonzero "same name twice" -- "$PKUNZIP" 'C:\TWINS.ZIP' 'C:\convert2\'
    expect_output "exists, skipped" "same name twice"
    [[ $(cat "$DRIVE_C/convert2/SAME.TXT") == first ]] || fail "the first of two members was replaced"
}

# Members packed by an outside tool (zstd, xz) in a ZIP of our own making,
# for the methods no Debian zip writes. Usage: tool_zip OUT METHOD TOOL FILE...
tool_zip() {
    python3 - "$@" <<'EOF'
import struct, sys, zlib, subprocess
out, method, tool, files = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
local, central = b'', b''
for name in files:
    data = open(name, 'rb').read()
    packed = subprocess.run([tool, '-c', '-q', name], capture_output=True, check=True).stdout
    crc, n = zlib.crc32(data), name.encode()
    local_at = len(local)
    local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, method, 0, 0x5b96, crc, len(packed), len(data), len(n), 0) + n + packed
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0, method, 0, 0x5b96, crc, len(packed),
                           len(data), len(n), 0, 0, 0, 0, 0x20, local_at) + n
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(files), len(files), len(central), len(local), 0)
open(out, 'wb').write(local + central + end)
EOF
}

group_other_methods() {
    make_payload src
    # The methods of 7-Zip and of newer zips; Deflate64 and PPMd have no
    # decoder here and must say so rather than call the member damaged.
    local m
    for m in LZMA XZ Deflate64 PPMd; do
        (cd src && 7z a -tzip -mm=$m -bd -bso0 "../7z-$m.zip" TEXT.TXT BIG.TXT EMPTY >/dev/null) || fail "7z -mm=$m"
    done
    (cd src && tool_zip ../tool-zstd.zip 93 zstd TEXT.TXT BIG.TXT RUNS.DAT EMPTY &&
        tool_zip ../tool-xz.zip 95 xz TEXT.TXT BIG.TXT RUNS.DAT EMPTY) || fail "tool_zip"
    # The crafting is right when a peer reads it.
    mkdir -p by-bsdtar && bsdtar -xf tool-zstd.zip -C by-bsdtar && same_tree by-bsdtar src "bsdtar of tool-zstd.zip"
    # One member only libzip decodes (bzip2) beside deflated ones: the
    # whole archive is read through libzip, every member intact.
    (cd src && zip -q -X ../mixed.zip TEXT.TXT RUNS.DAT && zip -q -X -Z bzip2 ../mixed.zip BIG.TXT) || fail "zip -Z bzip2"
    expect_status 0 "mixed methods test" -- "$PKUNZIP" -t mixed.zip
    expect_output "BIG.TXT  OK" "mixed methods test"
    mkdir -p out-mixed
    expect_status 0 "mixed methods extract" -- "$PKUNZIP" mixed.zip out-mixed/
    for f in TEXT.TXT RUNS.DAT BIG.TXT; do
        cmp -s "src/$f" "out-mixed/$f" || fail "mixed.zip: $f differs or is missing"
    done
    local archive want
    while read -r archive want; do
        mkdir -p "out-$archive"
        if [[ $want == ok ]]; then
            expect_status 0 "$archive test" -- "$PKUNZIP" -t "$archive"
            expect_output "BIG.TXT  OK" "$archive test"
            expect_status 0 "$archive extract" -- "$PKUNZIP" "$archive" "out-$archive/"
            for f in TEXT.TXT BIG.TXT EMPTY; do
                cmp -s "src/$f" "out-$archive/$f" || fail "$archive: $f differs or is missing"
            done
        else
            expect_status nonzero "$archive extract" -- "$PKUNZIP" "$archive" "out-$archive/"
            expect_output "TEXT.TXT: unsupported method ($want), not extracted" "$archive extract"
            grep -qi "damaged" "$WORK/last.out" && fail "$archive: an unsupported method called damage"
            [[ ! -e out-$archive/TEXT.TXT ]] || fail "$archive: a member that was not read was written"
        fi
    done <<'LIST'
7z-LZMA.zip ok
7z-XZ.zip ok
tool-zstd.zip ok
tool-xz.zip ok
7z-Deflate64.zip Deflat64
7z-PPMd.zip PPMd
LIST

    # Damaged data in each method: an error for that member, never a crash,
    # and no wrong file left behind.
    for archive in 7z-LZMA.zip tool-zstd.zip tool-xz.zip; do
        python3 - "$archive" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[len(data) // 3] ^= 0x55   # inside the packed data of TEXT.TXT or BIG.TXT
open('bad-' + sys.argv[1], 'wb').write(data)
EOF
        mkdir -p "out-bad-$archive"
        expect_status nonzero "damaged $archive" -- timeout 20 "$PKUNZIP" "bad-$archive" "out-bad-$archive/"
        grep -qE "(TEXT|BIG)\.TXT: .*not extracted" "$WORK/last.out" || { fail "damaged $archive: no member reported"; sed 's/^/    | /' "$WORK/last.out"; }
        for f in TEXT.TXT BIG.TXT; do
            [[ ! -e out-bad-$archive/$f ]] || cmp -s "src/$f" "out-bad-$archive/$f" || fail "damaged $archive: a wrong $f was written"
        done
    done

    # A split archive: each piece is refused with what to do, as an archive
    # that cannot be opened. (Debian's zip 3.0 joins members that cross a
    # piece wrongly, so the joined archive is not tried here.)
    echo "no zip" >JUNK.ZIP
    "$PKUNZIP" -t JUNK.ZIP >/dev/null 2>&1 </dev/null
    local cannot_open=$? got
    (cd src && zip -q -s 64k ../split.zip BIG.TXT RANDOM.BIN) || fail "zip -s"
    cp split.z01 piece1.zip
    for archive in split.zip piece1.zip; do
        "$PKUNZIP" -t "$archive" >"$WORK/last.out" 2>&1 </dev/null
        got=$?
        [[ $got == "$cannot_open" ]] || fail "$archive: status $got, not $cannot_open as for an archive that cannot be opened"
        expect_output "$archive: a split archive; join its pieces first (\`zip -s 0\`)" "$archive"
    done
}

group_passwords() {
    make_payload src
    (cd src && zip -q -X -P secret ../infozip.zip TEXT.TXT RANDOM.BIN EMPTY) || fail "zip -P"
    (cd src && 7z a -tzip -psecret -mem=AES256 -bd -bso0 ../aes.zip TEXT.TXT RANDOM.BIN EMPTY >/dev/null) || fail "7z -mem=AES256"
    (cd src && "$PKZIP" -ssecret ../OURS.ZIP TEXT.TXT RANDOM.BIN EMPTY >../ours.out 2>&1 </dev/null) || fail "pkzip -s"
    (cd src && "$PKZIP" -ssecret --aes ../OURAES.ZIP TEXT.TXT RANDOM.BIN EMPTY >>../ours.out 2>&1 </dev/null) ||
        fail "pkzip -s --aes"
    ! grep -q secret ours.out || fail "pkzip showed the password"
    # What we wrote, the peers read with the password and refuse without.
    mkdir -p by-unzip by-7z
    unzip -q -P secret OURS.ZIP -d by-unzip || fail "unzip -P of pkzip -s"
    same_tree by-unzip src "unzip -P of pkzip -s"
    [[ -f by-unzip/TEXT.TXT ]] || fail "unzip -P wrote nothing"
    unzip -q -P wrong OURS.ZIP -d by-unzip-wrong >/dev/null 2>&1 </dev/null && fail "unzip took a wrong password"
    7z x -psecret -bd -bso0 -oby-7z OURAES.ZIP >/dev/null || fail "7z x of pkzip --aes"
    # A name beyond ASCII beside them: unzip still reads the whole archive.
    printf 'cafe\n' >"caf$(printf '\xc3\xa9').txt"
    (cd src && "$PKZIP" -ssecret ../NAMED.ZIP TEXT.TXT "../caf$(printf '\xc3\xa9').txt" >/dev/null 2>&1 </dev/null) ||
        fail "pkzip -s, a name beyond ASCII"
    unzip -q -P secret NAMED.ZIP -d by-unzip-named || fail "unzip -P of pkzip -s with a name beyond ASCII"
    cmp -s src/TEXT.TXT by-unzip-named/TEXT.TXT || fail "unzip -P, a name beyond ASCII beside: TEXT.TXT"
    mkdir -p out-named
    expect_status 0 "a name beyond ASCII, encrypted" -- "$PKUNZIP" -ssecret NAMED.ZIP out-named/
    cmp -s "caf$(printf '\xc3\xa9').txt" "out-named/caf$(printf '\xc3\xa9').txt" || fail "pkunzip, a name beyond ASCII, encrypted"
    same_tree by-7z src "7z of pkzip --aes"
    local archive
    for archive in infozip.zip aes.zip OURS.ZIP OURAES.ZIP; do
        mkdir -p "out-$archive" "wrong-$archive" "none-$archive"
        expect_status 0 "$archive with the password" -- "$PKUNZIP" -ssecret "$archive" "out-$archive/"
        ! grep -q secret "$WORK/last.out" || fail "$archive: the password was shown"
        for f in TEXT.TXT RANDOM.BIN EMPTY; do
            cmp -s "src/$f" "out-$archive/$f" || fail "$archive: $f differs or is missing"
        done
        expect_status nonzero "$archive, a wrong password" -- "$PKUNZIP" -swrong "$archive" "wrong-$archive/"
        expect_output "TEXT.TXT: wrong password" "$archive, a wrong password"
        # An empty member has no bytes to check the password by: traditional
        # encryption's one check byte lets a wrong one through 1 time in 256,
        # and the member it gives is the same empty file.
        local left
        left=$(ls -A "wrong-$archive" | grep -vx EMPTY || true)
        [[ -z $left ]] || fail "$archive: a wrong password left $left"
        [[ ! -s "wrong-$archive/EMPTY" ]] || fail "$archive: a wrong password gave EMPTY bytes"
        expect_status nonzero "$archive without a password" -- "$PKUNZIP" "$archive" "none-$archive/"
        expect_output "TEXT.TXT: encrypted: give the password with -s" "$archive without a password"
        expect_status 0 "$archive listed" -- "$PKUNZIP" -v -ssecret "$archive"
        ! grep -q secret "$WORK/last.out" || fail "$archive: the password in the listing"
    done
    # Damage inside encrypted data is found (AES: by its authentication code).
    python3 - <<'EOF'
for name in ('aes.zip', 'OURAES.ZIP', 'infozip.zip'):
    data = bytearray(open(name, 'rb').read())
    data[data.find(b'RANDOM.BIN') + 200] ^= 1
    open('bad-' + name, 'wb').write(data)
EOF
    for archive in bad-aes.zip bad-OURAES.ZIP bad-infozip.zip; do
        expect_status nonzero "$archive" -- "$PKUNZIP" -t -ssecret "$archive"
        grep -q "RANDOM.BIN  OK" "$WORK/last.out" && fail "$archive: damage in encrypted data not found"
    done

    # -s alone asks on the terminal, without echo: pkunzip once, pkzip twice.
    printf '%s\n' "cd '$WORK'" "mkdir -p asked" "'$PKUNZIP' -s infozip.zip asked/" 'echo "unzip=$?"' \
        "cd src && '$PKZIP' -s ../ASKED.ZIP TEXT.TXT" 'echo "pkzip=$?"' 'sleep 30' >ask.sh
    local socket=zk-zip-pw-$$
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "env LC_ALL=C.UTF-8 bash '$WORK/ask.sh'"
    screen_shows() {  # screen_shows TEXT [COUNT]: until the screen shows it COUNT times
        local i
        for i in $(seq 1 100); do
            [[ $(tmux -L "$socket" capture-pane -p | grep -cF -- "$1") -ge ${2:-1} ]] && return 0
            sleep 0.1
        done
        fail "the screen never showed '$1'"
        tmux -L "$socket" capture-pane -p | sed 's/^/    | /'
        return 1
    }
    screen_shows "Password:" && tmux -L "$socket" send-keys secret Enter
    screen_shows "unzip=0"
    screen_shows "Password:" 2 && tmux -L "$socket" send-keys hidden Enter
    screen_shows "Password again:" && tmux -L "$socket" send-keys hidden Enter
    # Not "zip=0", which "unzip=0" above already shows.
    screen_shows "pkzip=0"
    tmux -L "$socket" capture-pane -p | grep -qE "secret|hidden" && fail "a typed password was echoed"
    tmux -L "$socket" kill-server 2>/dev/null
    cmp -s src/TEXT.TXT asked/TEXT.TXT || fail "-s alone: not extracted with the typed password"
    [[ $(unzip -p -P hidden ASKED.ZIP TEXT.TXT | cmp - src/TEXT.TXT && echo same) == same ]] ||
        fail "-s alone: pkzip did not encrypt with the typed password"
    # Without a terminal to ask on, -s alone is refused, not waited on.
    expect_status nonzero "-s without a terminal" -- setsid "$PKUNZIP" -s infozip.zip asked/
    expect_output "no terminal" "-s without a terminal"
}

group_hostile() {
    python3 - <<'EOF'
import zipfile, stat
z = zipfile.ZipFile('hostile.zip', 'w')
for name in ['../../evil.txt', '/etc/zk-evil', 'C:\\cdrive.txt', 'sub/file']:
    z.writestr(zipfile.ZipInfo(name), 'bad\n')
link = zipfile.ZipInfo('link')
link.create_system = 3
link.external_attr = (stat.S_IFLNK | 0o777) << 16
z.writestr(link, '/etc/passwd')
z.close()
EOF
    mkdir -p target/deeper elsewhere
    ln -s "$WORK/elsewhere" target/deeper/sub
    cd target/deeper || return
    expect_status nonzero "hostile -d" -- "$PKUNZIP" -d -o ../../hostile.zip
    expect_output "link stands in the way" "member through a link"
    cd "$WORK" || return
    [[ -f target/deeper/evil.txt && -f target/deeper/etc/zk-evil && -f target/deeper/cdrive.txt ]] ||
        fail "hostile names not cleaned into the target: $(cd target && find . | tr '\n' ' ')"
    [[ ! -e target/evil.txt && ! -e evil.txt && ! -e /etc/zk-evil ]] || fail "wrote outside the target"
    [[ -z $(ls elsewhere) ]] || fail "wrote through the link in the target"
    [[ -f target/deeper/link && ! -L target/deeper/link ]] || fail "a link member must become a plain file"

    # Control characters in names never reach the terminal: a UTF-8 name
    # with an escape sequence lists and extracts with glyphs in its place.
    python3 - <<'EOF'
import zipfile
z = zipfile.ZipFile('escapes.zip', 'w')
z.writestr(zipfile.ZipInfo('red\x1b[31m\u00e9.txt'), 'x\n')
z.close()
EOF
    mkdir -p escaped
    # (libzip refuses the central directory of such a name; the members are
    # then read from their own headers, which is what is checked here.)
    "$PKUNZIP" -v escapes.zip >"$WORK/last.out" 2>&1 </dev/null
    ! grep -q $'\x1b' "$WORK/last.out" || fail "an escape in a member name reached the output"
    "$PKUNZIP" escapes.zip escaped/ >"$WORK/last.out" 2>&1 </dev/null
    ! grep -q $'\x1b' "$WORK/last.out" || fail "an escape in a member name reached the output"
    [[ -f "escaped/red←[31mé.txt" ]] || fail "the name with its escape shown as the DOS glyph: $(ls escaped)"

    # Damage: a truncated archive, a wrong CRC.
    make_payload src
    (cd src && zip -q -X -0 ../stored.zip TEXT.TXT RANDOM.BIN)
    head -c 20000 stored.zip >truncated.zip
    expect_status nonzero "truncated" -- "$PKUNZIP" -t truncated.zip
    expect_output "truncated.zip: no central directory" "truncated"
    expect_output "TEXT.TXT  data ends early" "truncated"
    # What lies before the cut is still there to be had.
    (cd src && zip -q -X ../two.zip ONE.BYT TEXT.TXT)
    head -c 2000 two.zip >cut2.zip
    mkdir -p salvaged
    expect_status nonzero "cut short, extract" -- "$PKUNZIP" cut2.zip salvaged/
    expect_output "TEXT.TXT: data ends early" "cut short, extract"
    cmp -s src/ONE.BYT salvaged/ONE.BYT || fail "the whole member before the cut"
    [[ ! -e salvaged/TEXT.TXT ]] || fail "a member cut short was written"
    python3 - <<'EOF'
data = bytearray(open('stored.zip', 'rb').read())
data[data.find(b'line 100 ')] ^= 0x20   # inside TEXT.TXT's stored data
open('badcrc.zip', 'wb').write(data)
EOF
    expect_status nonzero "bad CRC test" -- "$PKUNZIP" -t badcrc.zip
    expect_output "TEXT.TXT  CRC error" "bad CRC test"
    expect_output "RANDOM.BIN  OK" "bad CRC test"
    mkdir -p good && echo good >good/TEXT.TXT
    expect_status nonzero "bad CRC extract -o" -- "$PKUNZIP" -o badcrc.zip good/
    expect_output "TEXT.TXT: CRC error" "bad CRC extract"
    [[ $(cat good/TEXT.TXT) == good ]] || fail "a damaged member replaced a good file"
    cmp -s src/RANDOM.BIN good/RANDOM.BIN || fail "the good member of a damaged archive"

    # Reduce (2-5) has no reader: that member is reported, the others read.
    python3 - <<'EOF'
import struct
data = bytearray(open('stored.zip', 'rb').read())
central = data.find(b'PK\x01\x02')
struct.pack_into('<H', data, 8, 3)            # local header: method
struct.pack_into('<H', data, central + 10, 3)  # central header: method
open('reduced.zip', 'wb').write(data)
EOF
    expect_status nonzero "reduced" -- "$PKUNZIP" -t reduced.zip
    expect_output "TEXT.TXT  unsupported method (Reduced2)" "reduced"
    expect_output "RANDOM.BIN  OK" "reduced"

    # A header promising terabytes over a few bytes of data.
    python3 - <<'EOF'
import struct
data = bytearray(open('stored.zip', 'rb').read())
central = data.find(b'PK\x01\x02')
local = 0
for at, size_offset in ((local, 22), (central, 24)):
    struct.pack_into('<I', data, at + size_offset, 0xFFFFFFF0)
open('huge.zip', 'wb').write(data)
EOF
    expect_status nonzero "huge declared size" -- timeout 20 "$PKUNZIP" -t huge.zip

    # An existing file: skipped without a terminal, replaced with -o.
    mkdir -p again
    echo old >again/TEXT.TXT
    expect_status nonzero "existing, no terminal" -- "$PKUNZIP" stored.zip again/
    expect_output "exists, skipped" "existing"
    [[ $(cat again/TEXT.TXT) == old ]] || fail "overwritten without -o"
    expect_status 0 "existing, -o" -- "$PKUNZIP" -o stored.zip again/
    cmp -s src/TEXT.TXT again/TEXT.TXT || fail "-o did not overwrite"

    # A member named like the archive, extracted over it while the other
    # members are still being read: they all come from the archive as it
    # was. The workers race the overwrite, so the run is repeated.
    mkdir -p inner
    printf 'not the archive\n' >inner/OUTER.ZIP
    for i in $(seq -w 1 40); do
        seq -f "member $i line %g, and some words after it" 1 $((400 + 10#$i * 20)) >"inner/M$i.TXT"
    done
    (cd inner && zip -q -X ../outer.zip OUTER.ZIP M*.TXT) || fail "zip of the inner files"
    local run
    for run in $(seq 1 20); do
        rm -rf "over$run" && mkdir "over$run" && cp outer.zip "over$run/OUTER.ZIP"
        cd "over$run" || return
        expect_status 0 "extract over the archive, run $run" -- "$PKUNZIP" -o OUTER.ZIP .
        cd "$WORK" || return
        same_tree inner "over$run" "extract over the archive, run $run"
        rm -rf "over$run"
    done
}

group_pkzip_changes() {
    make_payload src
    cd src || return
    expect_status 0 "add" -- "$PKZIP" ../A.ZIP TEXT.TXT RUNS.DAT
    cp ../A.ZIP ../before.zip
    # Replacing one member leaves the other's bytes as they were.
    echo changed >TEXT.TXT
    touch -d '2030-01-01 00:00:00' TEXT.TXT
    expect_status 0 "replace" -- "$PKZIP" ../A.ZIP TEXT.TXT
    [[ $(unzip -p ../A.ZIP TEXT.TXT) == changed ]] || fail "member not replaced"
    [[ $(unzip -Z -v ../A.ZIP RUNS.DAT | grep -c 'RUNS.DAT') -ge 1 ]] || fail "other member lost"
    cmp -s <(unzip -p ../before.zip RUNS.DAT) RUNS.DAT || fail "other member changed"
    unzip -Z -l ../A.ZIP | grep TEXT.TXT | grep -q '30-Jan-01 00:00' || fail "DOS time not kept: $(unzip -Z -l ../A.ZIP | grep TEXT)"

    # Update and freshen look at the times.
    touch -d '2001-01-01' RUNS.DAT
    expect_status 0 "freshen" -- "$PKZIP" -f ../A.ZIP
    expect_output "Nothing to do" "freshen of older files"
    expect_status 0 "update" -- "$PKZIP" -u ../A.ZIP RUNS.DAT ONE.BYT
    expect_output "Adding: ONE.BYT" "update adds new"
    grep -q "RUNS.DAT" "$WORK/last.out" && fail "update replaced an older file"

    # Delete, and move.
    expect_status 0 "delete" -- "$PKZIP" -d ../A.ZIP ONE.BYT
    unzip -Z1 ../A.ZIP | grep -q ONE.BYT && fail "member not deleted"
    cp A ../A.copy
    expect_status 0 "move" -- "$PKZIP" -m ../M.ZIP A
    [[ ! -e A ]] || fail "moved file still there"
    cmp -s <(unzip -p ../M.ZIP A) ../A.copy || fail "moved file not in the archive"

    # Recurse, with and without paths.
    mkdir -p tree/sub && echo deep >tree/sub/DEEP.TXT && echo top >tree/TOP.TXT
    expect_status 0 "recurse with paths" -- "$PKZIP" -rp ../R.ZIP 'tree\*.*'
    [[ $(unzip -Z1 ../R.ZIP | sort | tr '\n' ' ') == "TOP.TXT sub/DEEP.TXT " ]] || fail "-rp names: $(unzip -Z1 ../R.ZIP | tr '\n' ' ')"
    # Without -p two files can meet under one name: the second is not
    # silently dropped or merged.
    echo other >tree/sub/TOP.TXT
    expect_status nonzero "recurse without paths, a name twice" -- "$PKZIP" -r ../F.ZIP 'tree\*.*'
    expect_output "a second file of that name" "a name twice"
    [[ $(unzip -p ../F.ZIP TOP.TXT) == top ]] || fail "the first of two files of one name"

    # A file that is no ZIP, and a damaged ZIP, are never overwritten.
    echo "not a zip" >../PLAIN.ZIP
    expect_status nonzero "not a zip" -- "$PKZIP" ../PLAIN.ZIP RUNS.DAT
    [[ $(cat ../PLAIN.ZIP) == "not a zip" ]] || fail "a file that is no ZIP was replaced"
    head -c 300 ../A.ZIP >../CUT.ZIP
    cp ../CUT.ZIP ../CUT.copy
    expect_status nonzero "damaged zip" -- "$PKZIP" ../CUT.ZIP RUNS.DAT
    cmp -s ../CUT.ZIP ../CUT.copy || fail "a damaged archive was replaced"

    # A FIFO among the files is left out, not waited on.
    mkfifo PIPE.FIF
    expect_status nonzero "a FIFO" -- timeout 20 "$PKZIP" ../P.ZIP PIPE.FIF RUNS.DAT
    expect_output "not a regular file" "a FIFO"
    cmp -s <(unzip -p ../P.ZIP RUNS.DAT) RUNS.DAT || fail "the file beside the FIFO"

    # Specs that match nothing: no archive, non-zero.
    expect_status nonzero "no match" -- "$PKZIP" ../NONE.ZIP '*.XYZ'
    [[ ! -e ../NONE.ZIP ]] || fail "an archive of nothing was made"
    cd ..
}

group_dos_era_fixtures() {
    if [[ ! -d $FIXTURES/pkzip1x ]]; then
        # Under CI a run without them has not shown what they show.
        if [[ ${CI:-} == true ]]; then echo "FAIL: fixture missing (CI=true): $FIXTURES/pkzip1x"; exit 1; fi
        echo "SKIP: no fixtures at $FIXTURES"
        exit 0
    fi
    local line archive members entry name sum
    while IFS=$'\t' read -r archive _ members; do
        [[ $archive == pkzip1x/* ]] || continue
        mkdir -p "out/$archive"
        expect_status 0 "$archive extract" -- "$PKUNZIP" "$FIXTURES/$archive" "out/$archive/"
        IFS=';' read -ra entries <<<"$members"
        for entry in "${entries[@]}"; do
            entry=$(echo "$entry" | xargs)
            name=${entry%%|*}
            sum=${entry##*|}
            [[ $(sha256sum <"out/$archive/$name" | cut -d' ' -f1) == "$sum" ]] || fail "$archive: $name"
        done
    done <"$FIXTURES/MEMBERS.tsv"
    # Untouched members are copied raw, even in methods we only read.
    cp "$FIXTURES/pkzip1x/imploding-4Kdict-2trees.zip" old.zip
    chmod u+w old.zip
    echo new >NEW.TXT
    expect_status 0 "add to an old archive" -- "$PKZIP" old.zip NEW.TXT
    expect_status 0 "old archive still good" -- "$PKUNZIP" -t old.zip
    expect_status 0 "list" -- "$PKUNZIP" -v old.zip
    grep -qE 'Implode .*HEADER.TXT' "$WORK/last.out" || fail "the imploded member was recompressed"
}

group_terminal() {
    # A real terminal (tmux) answers the overwrite question, one key each,
    # and shows code page 437 text from -c as the screen would.
    mkdir -p src out
    for f in A B C; do echo "new $f" >"src/$f.TXT"; echo "old $f" >"out/$f.TXT"; done
    printf 'box \xc9\xcd\xbb end\r\n' >src/BOX.TXT
    (cd src && zip -q -X ../q.zip A.TXT B.TXT C.TXT BOX.TXT)
    printf '%s\n' "cd '$WORK'" "'$PKUNZIP' q.zip out/ A.TXT B.TXT C.TXT" 'echo $? >rc.txt' \
        "'$PKUNZIP' q.zip out/ A.TXT >log.txt" "'$PKUNZIP' -c q.zip BOX.TXT" 'sleep 30' >run.sh
    local socket=zk-zip-$$
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "env LC_ALL=C.UTF-8 bash '$WORK/run.sh'"
    wait_for() {  # wait_for TEXT: until the screen shows it
        local i
        for i in $(seq 1 100); do
            tmux -L "$socket" capture-pane -p | grep -qF -- "$1" && return 0
            sleep 0.1
        done
        fail "the screen never showed '$1'"
        tmux -L "$socket" capture-pane -p | sed 's/^/    | /'
        return 1
    }
    wait_for "Overwrite A.TXT (y/n/a)?" && tmux -L "$socket" send-keys n
    wait_for "Overwrite B.TXT (y/n/a)?" && tmux -L "$socket" send-keys y
    wait_for "Overwrite C.TXT (y/n/a)?" && tmux -L "$socket" send-keys a
    # With the output in a file, the question still reaches the screen: a
    # second one for A.TXT.
    local i
    for i in $(seq 1 100); do
        [[ $(tmux -L "$socket" capture-pane -p | grep -cF "Overwrite A.TXT (y/n/a)?") -ge 2 ]] && break
        sleep 0.1
    done
    [[ $i -lt 100 ]] || fail "the question did not reach the screen with the output in a file"
    tmux -L "$socket" send-keys n
    wait_for "box ╔═╗ end"
    tmux -L "$socket" kill-server 2>/dev/null
    [[ $(cat out/A.TXT) == "old A" ]] || fail "'n' still overwrote"
    [[ $(cat out/B.TXT) == "new B" ]] || fail "'y' did not overwrite"
    [[ $(cat out/C.TXT) == "new C" ]] || fail "'a' did not overwrite"
    [[ $(cat rc.txt 2>/dev/null) == 1 ]] || fail "a file kept by 'n' must make the status non-zero"
}

"group_$GROUP"
if [[ $failures -ne 0 ]]; then
    keep_work=1
    echo "$failures failure(s); work folder kept: $WORK"
    exit 1
fi
echo "group $GROUP passed"
