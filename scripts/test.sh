#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the C++ suites, the web unit tests, the pages in Chromium against the stand-in
# service, the real program under Xvfb, and the C++ suites again under the
# address, undefined-behaviour and thread sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

passed=0
failed=0
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# Adds the counts of one runner's closing lines to the totals.
count() {
  local log="$1" kind="$2" p=0 f=0 plain
  plain="$(sed 's/\x1b\[[0-9;]*m//g' "$log")"
  case "$kind" in
    ctest)
      p=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' <<<"$plain" |
        awk '{ total += $NF; bad += $4 } END { print total - bad + 0 }')
      f=$(grep -oE 'tests passed, [0-9]+ tests failed' <<<"$plain" | awk '{ bad += $3 } END { print bad + 0 }') ;;
    vitest)
      p=$(grep -E '^\s*Tests\s' <<<"$plain" | grep -oE '[0-9]+ passed' | awk '{ n += $1 } END { print n + 0 }')
      f=$(grep -E '^\s*Tests\s' <<<"$plain" | grep -oE '[0-9]+ failed' | awk '{ n += $1 } END { print n + 0 }') ;;
    node)
      p=$(grep -E '^# pass ' <<<"$plain" | awk '{ n += $3 } END { print n + 0 }')
      f=$(grep -E '^# fail ' <<<"$plain" | awk '{ n += $3 } END { print n + 0 }') ;;
  esac
  passed=$((passed + p))
  failed=$((failed + f))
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

suite "C++ tests" ctest ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
suite "web unit tests" vitest bash -c 'cd web && npm test'
suite "web pages in Chromium" vitest bash -c 'cd web && npm run test:e2e'
suite "program end to end" node tests/e2e/run.sh build/src/corvane
suite "C++ tests under sanitizers" ctest scripts/sanitizers.sh

echo "Total: $passed passed, $failed failed"
