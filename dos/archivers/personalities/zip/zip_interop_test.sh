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

    # A DOS name: the bytes 90 74 82 without the UTF-8 flag are "Été" in
    # code page 437 (Latin-1 would make them something else).
    (cd src && zip -q -X ../dosname.zip ONE.BYT)
    python3 -c "
d = open('dosname.zip', 'rb').read().replace(b'ONE.BYT', b'\x90t\x82.BYT')
open('dosname.zip', 'wb').write(d)"
    mkdir -p out-dosname
    expect_status 0 "CP437 name" -- "$PKUNZIP" dosname.zip out-dosname/
    cmp -s src/ONE.BYT "out-dosname/$(printf '\xc3\x89t\xc3\xa9.BYT')" || fail "CP437 name not read as CP437: $(ls out-dosname)"
}

group_to_other_tools() {
    make_payload src
    # A name with a code page 437 form (0x90, 0x82) and one without.
    printf 'cp437\n' >"src/$(printf '\xc3\x89t\xc3\xa9.TXT')"
    printf 'utf8\n' >"src/$(printf '\xe6\x97\xa5\xe6\x9c\xac.txt')"
    expect_status 0 "create" -- "$PKZIP" ours.zip 'src\*.*'
    expect_output "Deflating" "create"
    expect_status 0 "unzip -t" -- unzip -t ours.zip
    expect_status 0 "7z t" -- 7z t ours.zip
    mkdir -p by-unzip by-7z by-bsdtar
    unzip -q ours.zip -d by-unzip || fail "unzip extract"
    7z x -bd -obby-7z ours.zip >/dev/null || fail "7z extract"
    mv bby-7z/* by-7z/ 2>/dev/null; rmdir bby-7z 2>/dev/null
    bsdtar -xf ours.zip -C by-bsdtar || fail "bsdtar extract"
    for dir in by-unzip by-7z by-bsdtar; do
        for f in EMPTY ONE.BYT RUNS.DAT TEXT.TXT RANDOM.BIN BIG.TXT A "A file with a rather long name, blanks and all.text" \
                 "$(printf '\xe6\x97\xa5\xe6\x9c\xac.txt')"; do
            cmp -s "src/$f" "$dir/$f" || fail "$dir: $f differs or is missing"
        done
    done
    # The CP437 name is stored as the DOS bytes 90 74 82, without the UTF-8
    # flag; bsdtar and 7-Zip write those bytes out as they are.
    cmp -s "src/$(printf '\xc3\x89t\xc3\xa9.TXT')" "by-bsdtar/$(printf '\x90t\x82.TXT')" ||
        fail "CP437 name not stored as CP437"
    # Incompressible data is stored, not deflated bigger.
    expect_status 0 "list" -- "$PKUNZIP" -v ours.zip
    grep -E ' Stored .*RANDOM.BIN' "$WORK/last.out" >/dev/null || fail "random data not stored"
    mkdir -p by-ours
    expect_status 0 "ours extract" -- "$PKUNZIP" ours.zip by-ours/
    same_tree src by-ours "ours extract"
}

group_dos_paths() {
    mkdir -p "$DRIVE_C/DATA" "$HOME/OUT"
    make_payload "$DRIVE_C/DATA"
    printf 'read me\r\n' >"$DRIVE_C/DATA/README"
    printf 'the readme\r\n' >"$DRIVE_C/DATA/README.TXT"
    (cd "$DRIVE_C/DATA" && zip -q -X FOO.ZIP README.TXT TEXT.TXT RANDOM.BIN)

    expect_status 0 "view" -- "$PKUNZIP" -v 'C:\DATA\FOO.ZIP'
    expect_output "README.TXT" "view"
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
    echo "$failures failure(s); work folder kept: $WORK"
    exit 1
fi
rm -rf "$WORK"
echo "group $GROUP passed"
