#!/usr/bin/env bash
# Compiles every Windows back end of the framework layer and the program's
# Windows resources with mingw-w64 (compile only; see tools/windows-backends).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${WINDOWS_BUILD_DIR:-build-windows}"
cmake -S tools/windows-backends -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build"
echo "== Windows back ends compile"
