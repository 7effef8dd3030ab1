#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything and runs
# every test: the Windows back ends compiled with mingw-w64, the C++ suites, the web unit tests, the
# pages in Chromium against the stand-in service, the real program under Xvfb,
# the C++ suites again under the address, undefined-behaviour and thread
# sanitizers, and every fuzz target for a bounded time (FUZZ_SECONDS per
# target, 20 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

passed=0
failed=0
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# Adds the counts of one runner's closing lines to the totals (awk only, so a
# runner without failures does not trip errexit through a grep with no match).
count() {
  local log="$1" kind="$2" counts
  counts=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | awk -v kind="$kind" '
    kind == "ctest" && /tests passed, [0-9]+ tests failed out of/ { bad += $4; total += $NF }
    kind == "vitest" && $1 == "Tests" {
      for (i = 2; i < NF; i++) { if ($(i + 1) == "passed") good += $i; if ($(i + 1) == "failed") bad += $i }
    }
    kind == "node" && $1 == "#" && $2 == "pass" { good += $3 }
    kind == "node" && $1 == "#" && $2 == "fail" { bad += $3 }
    kind == "fuzz" && $1 == "fuzz" && $2 == "targets:" { good += $3; bad += $5 }
    END { if (kind == "ctest") good = total - bad; if (kind == "check") good = 1; print good + 0, bad + 0 }')
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
}

# Runs one suite, shows its output, and counts it; stops at the first failing suite.
suite() {
  local name="$1" kind="$2" log="$logs/$1.log" status=0
  shift 2
  echo "== $name"
  "$@" 2>&1 | tee "$log" || status=$?
  count "$log" "$kind"
  if ((status != 0)); then
    echo "== $name failed"
    echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
    exit "$status"
  fi
}

# Formatting first: it takes seconds and needs no build.
suite "C++ formatting (clang-format)" check scripts/format.sh --check
suite "web formatting (Prettier)" none bash -c 'cd web && npm run --silent format:check'
scripts/build.sh
suite "Windows back ends (mingw-w64, compile only)" build scripts/windows-backends.sh
suite "C++ tests" ctest ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
suite "web unit tests" vitest bash -c 'cd web && npm test'
# The pages as scripts/build.sh just built them into web/dist (npm run test:pages
# would build them a second time).
suite "web pages in Chromium" vitest bash -c 'cd web && npx vitest run --config vitest.pages.config.ts'
suite "program end to end" bash tests/program/run.sh build/src/corvane
suite "C++ tests under sanitizers" ctest scripts/sanitizers.sh
suite "fuzz targets" fuzz scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "Total: $passed passed, $failed failed"
