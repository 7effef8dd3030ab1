#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything and runs
# every test: the Windows back ends compiled with mingw-w64, the C++ suites, the web unit tests, the
# pages in Chromium against the stand-in service, the real program under Xvfb
# and under a headless Wayland compositor (weston),
# the C++ suites again under the address, undefined-behaviour and thread
# sanitizers, and every fuzz target for a bounded time (FUZZ_SECONDS per
# target, 20 by default).
#
#   scripts/test.sh                      all of it, ending at the first failing suite
#   scripts/test.sh --build-only         install and build what the suites run; run none
#   scripts/test.sh --suites-only FILE   every suite on what is already built (nothing is
#                                        installed or built first), each one even after
#                                        another failed; each failing test is added to FILE
#                                        as "suite<TAB>test" (scripts/stress.sh uses these two)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
failures=/dev/null
case "${1:-}" in
  "") ;;
  --build-only) mode=build ;;
  --suites-only)
    mode=suites
    failures="${2:?--suites-only needs the file that takes the failing tests}"
    ;;
  *) echo "unknown option: $1 (--build-only or --suites-only FILE)" >&2; exit 2 ;;
esac

if [ "$mode" != suites ]; then
  scripts/install-deps.sh
fi
if [ "$mode" = build ]; then
  scripts/build.sh
  scripts/windows-backends.sh
  scripts/sanitizers.sh --build-only
  scripts/fuzz.sh --build-only
  exit 0
fi

passed=0
failed=0
failed_suites=()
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

# Writes the tests that failed in one suite's log to the failures file, one
# "suite<TAB>test" a line, as each runner names them; a suite that failed
# without naming a test (a formatting check, a build, a runner that did not
# start) gets one line of its own.
name_failures() {
  local name="$1" kind="$2" log="$3" status="$4" named
  named=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | awk -v kind="$kind" '
    # ctest: the list after its closing line; the sanitizer runs say which build ran.
    kind == "ctest" && /^== .*: running the tests$/ { build = $2 " " }
    kind == "ctest" && /^The following tests FAILED:/ { listing = 1; next }
    kind == "ctest" && listing && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); print build $0; next }
    kind == "ctest" { listing = 0 }
    kind == "vitest" && /^ FAIL / { sub(/^ FAIL +/, ""); gsub(/ +/, " "); print }
    kind == "node" && /^[[:space:]]*not ok [0-9]+ - / { sub(/^[[:space:]]*not ok [0-9]+ - /, ""); print }
    kind == "fuzz" && /^== .* FAILED;/ { print $2 }' | sort -u)
  if [ -z "$named" ] && ((status != 0)); then named="(the suite failed with exit code $status)"; fi
  [ -z "$named" ] || sed "s/^/$name\t/" <<<"$named" >>"$failures"
}

# Runs one suite, shows its output, and counts it; stops at the first failing
# suite, unless every suite is to run.
suite() {
  local name="$1" kind="$2" log="$logs/$1.log" status=0
  shift 2
  echo "== $name"
  "$@" 2>&1 | tee "$log" || status=$?
  count "$log" "$kind"
  if ((status == 0)); then return; fi
  echo "== $name failed"
  if [ "$mode" = suites ]; then
    name_failures "$name" "$kind" "$log" "$status"
    failed_suites+=("$name")
    return
  fi
  echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
  exit "$status"
}

# Formatting first: it takes seconds and needs no build.
suite "C++ formatting (clang-format)" check scripts/format.sh --check
suite "web formatting (Prettier)" none bash -c 'cd web && npm run --silent format:check'
[ "$mode" = suites ] || scripts/build.sh
suite "Windows back ends (mingw-w64, compile only)" build scripts/windows-backends.sh
suite "C++ tests" ctest ctest --test-dir build --output-on-failure --parallel "$(nproc)"
suite "web unit tests" vitest bash -c 'cd web && npm test'
# The pages as scripts/build.sh just built them into web/dist (npm run test:pages
# would build them a second time).
suite "web pages in Chromium" vitest bash -c 'cd web && npx vitest run --config vitest.pages.config.ts'
suite "program end to end" node tests/program/run.sh build/src/corvane
suite "C++ tests under sanitizers" ctest scripts/sanitizers.sh
suite "fuzz targets" fuzz scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

if ((${#failed_suites[@]})); then
  printf -v listed '%s; ' "${failed_suites[@]}"
  echo "suites with failures: ${listed%; }"
  echo "Total: $passed passed, $((failed > 0 ? failed : ${#failed_suites[@]})) failed"
  exit 1
fi
echo "Total: $passed passed, $failed failed"
