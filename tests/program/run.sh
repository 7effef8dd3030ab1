#!/usr/bin/env bash
# Runs the program's end-to-end tests against a built program.
#   tests/program/run.sh [path/to/corvane]     (default: build/src/corvane)
set -euo pipefail
cd "$(dirname "$0")/../.."
export CORVANE_BINARY="$(realpath "${1:-build/src/corvane}")"
[ -x "$CORVANE_BINARY" ] || { echo "no program at $CORVANE_BINARY: build it first (scripts/build.sh)" >&2; exit 1; }
# Every wait inside a test has its own bound; this one only ends a test file
# whose program never ends (a hang), far above the longest file's 20 s on a
# quiet machine, so a loaded one never meets it.
exec node --test --test-concurrency=1 --test-timeout=600000 tests/program/
