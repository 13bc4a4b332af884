#!/usr/bin/env bash
# Every benchmark, one after another, on one build: the front end, the
# archivers beside the independent tools, and a convert of 100 archives.
# Each prints its figures beside their references and targets.
#   bench/all.sh [BUILD_DIR]     (RUNS, IDLE_SECONDS, ARCHIVES as the scripts take them)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
echo "== $(date -u +%F\ %T) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/front_end.py" "$build"
echo
python3 "$here/start.py" "$build"
echo
bash "$here/zip_lzh.sh" "$build"
echo
python3 "$here/zip_write.py" "$build"
echo
bash "$here/arc.sh" "$build"
echo
bash "$here/names_members.sh" "$build"
echo
python3 "$here/convert.py" "$build"
