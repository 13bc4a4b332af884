#!/usr/bin/env bash
# Many names and many small members, side by side with the peer in the same
# rounds; medians of RUNS runs (default 5: a wall time of a third of a second
# on a shared machine moves by a third from run to run), ratios to the peer.
#   bench/names_members.sh [BUILD_DIR]      (default: build)
# N (default 20000) small files; the same N names given one by one; M
# (default 100000) tiny members tested and extracted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh" zk-bench "${1:-}"
runs=${RUNS:-5}
n=${N:-20000}

files=$work/files
mkdir -p "$files"
python3 - "$files" "$n" <<'EOF'
import random, sys
folder, n = sys.argv[1], int(sys.argv[2])
random.seed(3)
words = ['alpha', 'beta', 'gamma', 'delta', 'disk', 'file', 'sysop', 'modem', 'baud', 'line']
for i in range(n):
    with open('%s/F%05d.TXT' % (folder, i), 'w') as f:
        f.write(' '.join(random.choice(words) for _ in range(40 + i % 200)) + '\r\n')
EOF
cd "$files"
names=(F*.TXT)
printf '%s\n' "${names[@]}" >"$work/names.txt"
echo "$n small files, $(du -sb . | cut -f1) bytes; $runs runs; $(nproc) cores"

# row NAME PEER_INDEX COMMAND: rows of one table; the command runs in the
# folder of files, with $w a fresh scratch folder. program NAME PEER_INDEX
# COMMAND: a row that is one program and its arguments, which are expanded
# (the N names read into them) before the clock starts, and timed from the
# program's start to its end (time_program.py): the row times the program,
# not the shell building and handing over a command line of 20,000 words.
declare -a row_names row_peers row_cmds row_direct
row() { row_names+=("$1"); row_peers+=("$2"); row_cmds+=("$3"); row_direct+=(0); }
program() { row_names+=("$1"); row_peers+=("$2"); row_cmds+=("$3"); row_direct+=(1); }
table() {
    local title=$1 count=${#row_names[@]} run i
    local -a argv
    declare -A times ratios
    for ((run = 1; run <= runs; run++)); do
        local t=()
        for ((i = 0; i < count; i++)); do
            rm -rf "$work/w" && mkdir -p "$work/w/out"
            export w=$work/w
            if [ "${row_direct[i]}" = 1 ]; then
                eval "argv=(${row_cmds[i]})"
                t[i]=$(python3 "$here/time_program.py" "${argv[@]}") || exit 1
            else
                t[i]=$(seconds bash -c "${row_cmds[i]}")
            fi
        done
        for ((i = 0; i < count; i++)); do
            times[$i]+="${t[i]} "
            ratios[$i]+="$(echo "${t[i]} / ${t[${row_peers[i]}]}" | bc -l) "
        done
    done
    printf '\n%-34s %8s  %s\n' "$title" "time s" "vs peer"
    for ((i = 0; i < count; i++)); do
        # shellcheck disable=SC2086
        printf '  %-32s %8.2f  %6.2f  (%s)\n' "${row_names[i]}" "$(median ${times[$i]})" \
            "$(median ${ratios[$i]})" "${row_names[${row_peers[i]}]}"
    done
    row_names=() row_peers=() row_cmds=() row_direct=()
}

# Archives the selection rows read, made once.
zip -q -X "$work/all.zip" -- *.TXT
"$libexec/LHarc" a "$work/all.lzh" '*.*' >/dev/null
"$libexec/pkpak" a "$work/all.arc" '*.*' >/dev/null

program "zip, N names" 0 'zip -q -X "$w/a.zip" $(cat '"$work"'/names.txt)'
program "pkzip, *.*" 0 "$libexec/pkzip \"\$w/a.zip\" '*.*'"
program "pkzip, N names" 1 "$libexec/pkzip \"\$w/a.zip\" \$(cat $work/names.txt)"
program "LHarc a, *.*" 1 "$libexec/LHarc a \"\$w/a.lzh\" '*.*'"
program "LHarc a, N names" 3 "$libexec/LHarc a \"\$w/a.lzh\" \$(cat $work/names.txt)"
program "pkpak a, *.*" 1 "$libexec/pkpak a \"\$w/a.arc\" '*.*'"
program "pkpak a, N names" 5 "$libexec/pkpak a \"\$w/a.arc\" \$(cat $work/names.txt)"
table "Adding N names (peer in brackets)"

program "unzip -l, N names" 0 "unzip -l $work/all.zip \$(cat $work/names.txt)"
program "pkunzip -v, N names" 0 "$libexec/pkunzip -v $work/all.zip \$(cat $work/names.txt)"
program "lha l, N names" 2 "lha l $work/all.lzh \$(cat $work/names.txt)"
program "LHarc l, N names" 2 "$libexec/LHarc l $work/all.lzh \$(cat $work/names.txt)"
table "Selecting N names from N members"

row "unzip -tq" 0 "unzip -tq $work/all.zip"
row "pkunzip -t" 0 "$libexec/pkunzip -t $work/all.zip"
row "bsdtar -x (zip)" 2 "cd \"\$w/out\" && bsdtar -xf $work/all.zip"
row "pkunzip (extract)" 2 "cd \"\$w/out\" && $libexec/pkunzip $work/all.zip"
row "bsdtar -x (lzh)" 4 "cd \"\$w/out\" && bsdtar -xf $work/all.lzh"
row "LHarc e" 4 "cd \"\$w/out\" && $libexec/LHarc e $work/all.lzh"
row "jlha a" 6 "jlha a \"\$w/a.lzh\" . >/dev/null"
row "LHarc a" 6 "$libexec/LHarc a \"\$w/a.lzh\" '*.*'"
table "N small members"

# Many tiny members (M, default 100,000: past the 65,535 of a plain end
# record, so the Zip64 one is read): the per-member cost of the reading
# side alone. Peak memory (max RSS) beside the time.
m=${M:-100000}
mkdir -p "$work/tiny"
python3 - "$work/tiny" "$m" <<'EOF'
import sys
folder, m = sys.argv[1], int(sys.argv[2])
for i in range(m):
    with open('%s/T%06d.TXT' % (folder, i), 'w') as f:
        f.write('line %d\r\n' % i)
EOF
(cd "$work/tiny" && zip -q -X "$work/tiny.zip" -- *.TXT) && rm -rf "$work/tiny"
peak() {  # peak COMMAND...: the largest resident size of one run, in MB
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }
    echo "scale=1; $(cat "$work/rss") / 1024" | bc
}
row "unzip -tq, M members" 0 "unzip -tq $work/tiny.zip"
row "pkunzip -t, M members" 0 "$libexec/pkunzip -t $work/tiny.zip"
row "unzip -qo, M members" 2 "cd \"\$w/out\" && unzip -qo $work/tiny.zip"
row "pkunzip -o, M members" 2 "cd \"\$w/out\" && $libexec/pkunzip -o $work/tiny.zip"
table "M = $m tiny members ($(du -b "$work/tiny.zip" | cut -f1) bytes)"
mkdir -p "$work/w/out"
echo "  peak MB: unzip -tq $(peak unzip -tq "$work/tiny.zip"), pkunzip -t $(peak "$libexec/pkunzip" -t "$work/tiny.zip")," \
    "unzip -qo $(cd "$work/w/out" && peak unzip -qo "$work/tiny.zip"), pkunzip -o $(cd "$work/w/out" && peak "$libexec/pkunzip" -o "$work/tiny.zip")"

echo
echo "targets: N names within 1.2x of *.* and 2x of zip; selection and small members <= 2x the peer; M members <= 2x unzip"
