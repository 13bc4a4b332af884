#!/usr/bin/env bash
# Runs one fuzz target for a given time:  fuzz/run.sh TARGET SECONDS [libFuzzer flags]
# TARGET is one of key_decoder, dir_listing, arc_decode, lzh_decode, zip_decode, roundtrip, lh5_pieces.
# Builds build-fuzz (clang, ASan, UBSan, coverage) when needed. New inputs
# go to build-fuzz/corpus/TARGET; the seeds in fuzz/corpus/TARGET and, for
# the archive readers, the era's archives in the shared fixtures (read in
# place) start it. A crashing input lands in build-fuzz/artifacts/TARGET/;
# once fixed, keep it in fuzz/regressions/TARGET/, which the unit tests replay.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
shift 2
build=${ZK_FUZZ_BUILD_DIR:-build-fuzz}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZK_FUZZ=ON -DZK_SANITIZE=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$build" -j"${ZK_FUZZ_JOBS:-2}" --target "${target}_fuzz"

work="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$work" "$artifacts"
seeds=(fuzz/corpus/"$target")
[ -d fuzz/regressions/"$target" ] && seeds+=(fuzz/regressions/"$target")
# The era archives where the build looks for them (ZK_DOS_ERA_FIXTURES).
fixtures=$(sed -n 's/^ZK_DOS_ERA_FIXTURES:PATH=//p' "$build/CMakeCache.txt")
fixtures=${fixtures:-../shared/fixtures/dos-era}
case "$target" in
  arc_decode) for d in arc-era pak251; do [ -d "$fixtures/$d" ] && seeds+=("$fixtures/$d"); done ;;
  zip_decode) [ -d "$fixtures/pkzip1x" ] && seeds+=("$fixtures/pkzip1x") ;;
  lzh_decode) for d in lharc113 lha213 regression; do [ -d "$fixtures/$d" ] && seeds+=("$fixtures/$d"); done ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "${seeds[@]}"
