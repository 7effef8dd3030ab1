#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

echo "== C++ tests"
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
