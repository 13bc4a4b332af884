#!/usr/bin/env bash
# ARC: create and extract the shared payload with ours (pkpak, pkunpak)
# beside Debian's arc (its default, which crunches, and its squash, the
# smaller) and nomarch (extract only). Medians of RUNS runs (default 3);
# every ratio compares with a reference measured in the same run.
#   bench/arc.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh" zk-bench-arc "${1:-}"

payload=$work/payload
"$here/make_payload.sh" "$payload" >/dev/null
echo "payload: $(ls "$payload" | wc -l) files, $(du -sb "$payload" | cut -f1) bytes; $runs runs; $(nproc) cores"

create_names=("arc a (crunch)" "arc aq (squash)" "pkpak a (ours)")
create_cmds=('arc a "$archive" *' 'arc aq "$archive" *' '"$libexec/pkpak" a "$archive" "*.*"')
extract_names=("arc x" "nomarch" "pkunpak (ours)")
extract_cmds=('arc x "$archive" || true' 'nomarch "$archive"' '"$libexec/pkunpak" "$archive"')
export libexec

declare -A ctimes cratios csizes csize_ratios etimes eratios
for ((run = 1; run <= runs; run++)); do
    t=() s=()
    for i in "${!create_names[@]}"; do
        export archive=$work/c$i.arc
        rm -f "$archive"
        t[i]=$(cd "$payload" && seconds bash -c "${create_cmds[i]}")
        s[i]=$(stat -c %s "$archive")
    done
    for i in "${!create_names[@]}"; do
        ctimes[$i]+="${t[i]} "
        csizes[$i]=${s[i]}
        cratios[$i]+="$(ratio "${t[i]}" "${t[0]}") "
        csize_ratios[$i]+="$(ratio "${s[i]}" "${s[1]}") "
    done
    # Every extractor reads the same archive: arc's squashed one. arc x
    # exits non-zero on it (it mis-decodes some of its own squeezed members),
    # which does not change its time.
    t=()
    for i in "${!extract_names[@]}"; do
        rm -rf "$work/out" && mkdir -p "$work/out"
        export archive=$work/c1.arc
        t[i]=$(cd "$work/out" && seconds bash -c "${extract_cmds[i]}")
    done
    for i in "${!extract_names[@]}"; do
        etimes[$i]+="${t[i]} "
        eratios[$i]+="$(ratio "${t[i]}" "${t[0]}") "
    done
done

printf '\nARC create              time s    size bytes  time vs arc a  size vs arc aq\n'
for i in "${!create_names[@]}"; do
    # shellcheck disable=SC2086
    printf '  %-20s %8.2f  %12d  %13.2f  %14.3f\n' "${create_names[i]}" "$(median ${ctimes[$i]})" \
        "${csizes[$i]}" "$(median ${cratios[$i]})" "$(median ${csize_ratios[$i]})"
done
printf '\nARC extract (arc aq archive)  time s  time vs arc x\n'
for i in "${!extract_names[@]}"; do
    # shellcheck disable=SC2086
    printf '  %-26s %8.2f  %13.2f\n' "${extract_names[i]}" "$(median ${etimes[$i]})" "$(median ${eratios[$i]})"
done

# Large files: peak memory (resident set, /usr/bin/time) of creating an
# archive of the payload plus three big files (LARGE_MB in all, default
# 300), ours beside arc; LARGE_MB=0 leaves this out.
large_mb=${LARGE_MB:-300}
if [ "$large_mb" -gt 0 ] && [ -x /usr/bin/time ]; then
    large=$work/large
    cp -r "$payload" "$large"
    python3 - "$large" "$large_mb" <<'PY'
import random, sys
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
def fill(name, source, size):
    with open(f"{folder}/{name}", "wb") as f:
        while f.tell() < size:
            f.write(source)
        f.truncate(size)
text = open(f"{folder}/MANUAL.DOC", "rb").read() + open(f"{folder}/BIGTEXT.TXT", "rb").read()
fill("BIG1.TXT", text, mb * 4 // 10 << 20)
fill("BIG2.BIN", rng.randbytes(1 << 20), mb * 3 // 10 << 20)
fill("BIG3.DAT", open(f"{folder}/RECORDS.DAT", "rb").read(), mb * 2 // 10 << 20)
PY
    peak() {  # peak COMMAND...: "seconds kilobytes"
        (cd "$large" && timeout 600 /usr/bin/time -f '%e %M' -o "$work/peak" "$@" >/dev/null 2>&1 </dev/null) ||
            { echo "failed: $*" >&2; exit 1; }
        cat "$work/peak"
    }
    large_names=("arc a (crunch)" "pkpak a (ours)" "pak a (ours)")
    declare -A ltimes lpeaks
    for ((run = 1; run <= runs; run++)); do
        for i in "${!large_names[@]}"; do
            rm -f "$work/large.arc"
            case $i in
                0) read -r t m < <(peak bash -c 'arc a "$0" *' "$work/large.arc") ;;
                1) read -r t m < <(peak "$libexec/pkpak" a "$work/large.arc" "*.*") ;;
                2) read -r t m < <(peak "$libexec/pak" a "$work/large.arc" "*.*") ;;
            esac
            ltimes[$i]+="$t " lpeaks[$i]+="$m "
        done
    done
    printf '\nARC create, %d MB (payload + 3 big files)  time s  peak MB\n' "$(( $(du -sb "$large" | cut -f1) >> 20 ))"
    for i in "${!large_names[@]}"; do
        # shellcheck disable=SC2086
        printf '  %-30s %8.2f  %7.1f\n' "${large_names[i]}" "$(median ${ltimes[$i]})" \
            "$(echo "$(median ${lpeaks[$i]}) / 1024" | bc -l)"
    done
fi

echo
echo "targets: size vs arc aq <= 1.00; create time vs arc a <= 0.60; extract vs arc x <= 0.70;"
echo "         peak memory of pkpak a and pak a of large files <= 64 MB"
