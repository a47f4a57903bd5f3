#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says; lists
# the files that are not and exits non-zero. Changes nothing. To fix a file:
# clang-format -i <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "lint: clang-format is missing: run 'bash scripts/setup.sh'" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:web/**' ':!:dev-service/**')
status=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "lint: not formatted: $f"
    status=1
  fi
done
[ $status -eq 0 ] && echo "lint: ${#files[@]} files formatted as .clang-format says"
exit $status
