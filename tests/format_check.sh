#!/usr/bin/env bash
# Every C++ file of the project is as clang-format (.clang-format) writes it.
# Skipped (77) where clang-format is missing, except under CI=true, where
# a missing check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
clang-format --dry-run -Werror "${files[@]}"
