#!/usr/bin/env bash
# Create and extract the shared payload with our archivers beside the
# independent tools; medians of RUNS runs (default 3). Each ratio compares a
# tool with the reference measured in the same run, so a busy machine moves
# both alike.
#   bench/zip_lzh.sh [BUILD_DIR]      (default: build)
# Add a family by adding rows to the tables at the bottom.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh" zk-bench "${1:-}"

payload=$work/payload
"$here/make_payload.sh" "$payload" >/dev/null
payload_bytes=$(du -sb "$payload" | cut -f1)
echo "payload: $(ls "$payload" | wc -l) files, $payload_bytes bytes; $runs runs; $(nproc) cores"

# A row: a name, then a command that creates $archive from the payload's
# files (run inside the payload folder), or one that extracts $archive into
# the current folder.
declare -a create_names create_cmds extract_names extract_cmds
create_row() { create_names+=("$1"); create_cmds+=("$2"); }
extract_row() { extract_names+=("$1"); extract_cmds+=("$2"); }

# run_create FAMILY REFERENCE_INDEX [TIME_REFERENCE_INDEX]: rows of create_*
# for one family; sizes are compared with the reference, times with the time
# reference (the reference when not given).
run_create() {
    local family=$1 reference=$2 timed=${3:-$2} n=${#create_names[@]} run i
    declare -A times sizes ratios size_ratios
    for ((run = 1; run <= runs; run++)); do
        local t=() s=()
        for ((i = 0; i < n; i++)); do
            archive=$work/create-$i.$family
            rm -f "$archive"
            export archive
            t[i]=$(cd "$payload" && seconds bash -c "${create_cmds[i]}")
            s[i]=$(stat -c %s "$archive")
        done
        for ((i = 0; i < n; i++)); do
            times[$i]+="${t[i]} "
            sizes[$i]=${s[i]}
            ratios[$i]+="$(ratio "${t[i]}" "${t[timed]}") "
            size_ratios[$i]+="$(ratio "${s[i]}" "${s[reference]}") "
        done
    done
    printf '\n%s create                 time s    size bytes  time vs %-8s size vs %s\n' \
        "${family^^}" "${create_names[timed]%% *}" "${create_names[reference]%% *}"
    for ((i = 0; i < n; i++)); do
        # shellcheck disable=SC2086
        printf '  %-22s %8.2f  %12d  %14.2f  %10.3f\n' "${create_names[i]}" "$(median ${times[$i]})" \
            "${sizes[$i]}" "$(median ${ratios[$i]})" "$(median ${size_ratios[$i]})"
    done
}

run_extract() {  # run_extract FAMILY ARCHIVE REFERENCE_INDEX
    local family=$1 source=$2 reference=$3 n=${#extract_names[@]} run i
    declare -A times ratios
    for ((run = 1; run <= runs; run++)); do
        local t=()
        for ((i = 0; i < n; i++)); do
            rm -rf "$work/out" && mkdir -p "$work/out"
            export archive=$source
            t[i]=$(cd "$work/out" && seconds bash -c "${extract_cmds[i]}")
            diff -rq "$payload" "$work/out" >/dev/null || { echo "${extract_names[i]}: extracted files differ" >&2; exit 1; }
        done
        for ((i = 0; i < n; i++)); do
            times[$i]+="${t[i]} "
            ratios[$i]+="$(ratio "${t[i]}" "${t[reference]}") "
        done
    done
    printf '\n%s extract (%s)   time s  time vs %s\n' "${family^^}" "$(basename "$source")" \
        "${extract_names[reference]%% *}"
    for ((i = 0; i < n; i++)); do
        # shellcheck disable=SC2086
        printf '  %-22s %8.2f  %10.2f\n' "${extract_names[i]}" "$(median ${times[$i]})" "$(median ${ratios[$i]})"
    done
}

# ZIP: reference for creating is Info-ZIP zip for the size and 7-Zip's
# multi-threaded deflate for the time; for extracting bsdtar.
create_names=() create_cmds=()
create_row "zip (Info-ZIP)" 'zip -q -X "$archive" *'
create_row "pkzip (ours)" "$libexec/pkzip \"\$archive\" '*.*'"
create_row "bsdtar" 'bsdtar --format zip -cf "$archive" *'
create_row "7z -mmt=on" '7z a -tzip -mmt=on -bd "$archive" * >/dev/null'
run_create zip 0 3
cp "$work/create-0.zip" "$work/infozip.zip"
extract_names=() extract_cmds=()
extract_row "bsdtar" 'bsdtar -xf "$archive"'
extract_row "unzip (Info-ZIP)" 'unzip -q "$archive"'
extract_row "7z" '7z x -bd "$archive" >/dev/null'
extract_row "pkunzip (ours)" "$libexec/pkunzip \"\$archive\""
run_extract zip "$work/infozip.zip" 0

# LZH: reference for creating is jlha, for extracting bsdtar (libarchive).
lzh_rows() {
    create_names=() create_cmds=()
    create_row "jlha" 'jlha a "$archive" * >/dev/null'
    create_row "LHarc (ours)" "$libexec/LHarc a \"\$archive\" '*.*'"
    run_create lzh 0
    cp "$work/create-0.lzh" "$work/jlha.lzh"
    cp "$work/create-1.lzh" "$work/ours.lzh"
    local source
    for source in "$work/jlha.lzh" "$work/ours.lzh"; do
        extract_names=() extract_cmds=()
        extract_row "bsdtar" 'bsdtar -xf "$archive"'
        # lhasa writes all-capital DOS names in lower case; one rename puts them back.
        extract_row "lhasa (+ rename)" 'lhasa xq "$archive" && perl -e '"'"'rename $_, uc $_ for glob "*"'"'"''
        extract_row "jlha" 'jlha x "$archive" >/dev/null'
        extract_row "LHarc (ours)" "$libexec/LHarc e \"\$archive\""
        run_extract lzh "$source" 0
    done
}
lzh_rows
echo
echo "targets: ZIP create time vs 7z <= 0.80 at size vs zip <= 1.00; ZIP extract vs bsdtar <= 1.00;"
echo "         LZH create time vs jlha <= 0.15 at size vs jlha <= 1.00; LZH extract vs bsdtar <= 1.00"
