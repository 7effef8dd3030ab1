#!/usr/bin/env bash
# Compiles every Windows back end of platform/ (the *_windows.cpp files, which
# the Linux build leaves out) with mingw-w64, to catch what the Linux build
# cannot. Needs the Debian package g++-mingw-w64-x86-64-posix.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || { echo "$compiler is missing (apt-get install g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
# nlohmann/json is header-only: take it from Debian's include folder, but not
# the rest of that folder (its C library headers are Linux's).
headers="$(mktemp -d)"
trap 'rm -rf "$headers"' EXIT
ln -s /usr/include/nlohmann "$headers/nlohmann"

status=0
while IFS= read -r source; do
  if "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -Iplatform/include -I"$headers" "$source"; then
    echo "ok: $source"
  else
    echo "FAILED: $source" >&2
    status=1
  fi
done < <(find platform -name '*_windows.cpp' | sort)
exit $status
