#!/usr/bin/env bash
# Formats every tracked C++ file with clang-format in the style of
# .clang-format. With --check it changes nothing and fails, naming each place,
# when a file is not formatted (scripts/test.sh runs that first).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "C++ formatting: ${#files[@]} files as clang-format writes them"
else
  clang-format -i "${files[@]}"
fi
