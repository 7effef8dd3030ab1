#!/usr/bin/env bash
# Builds every C++ test program under AddressSanitizer, UndefinedBehaviorSanitizer
# and ThreadSanitizer, each in a folder of its own, and runs them with ctest.
# The program itself (web build, WebKit) is not built.
#
#   scripts/sanitizers.sh                 all three
#   scripts/sanitizers.sh thread          only the ones named
#   SANITIZER_BUILD_ROOT=/tmp/san scripts/sanitizers.sh   build elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."

root="${SANITIZER_BUILD_ROOT:-build-sanitizers}"
jobs="$(nproc)"
if (($#)); then sanitizers=("$@"); else sanitizers=(address undefined thread); fi

# Any report fails the run.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()
for sanitizer in "${sanitizers[@]}"; do
  case "$sanitizer" in
    address | undefined | thread) ;;
    *) echo "unknown sanitizer: $sanitizer (address, undefined or thread)" >&2; exit 2 ;;
  esac
  build="$root/$sanitizer"
  echo "== $sanitizer: building in $build"
  # -O1 keeps the stacks readable and the three builds quick.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCORVANE_SANITIZE="$sanitizer" -DCORVANE_BUILD_PROGRAM=OFF -DCORVANE_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" --parallel "$jobs"
  echo "== $sanitizer: running the tests"
  if ! ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300; then
    failed+=("$sanitizer")
  fi
done

if ((${#failed[@]})); then
  echo "sanitizer runs with failures: ${failed[*]}" >&2
  exit 1
fi
echo "== all sanitizer runs passed: ${sanitizers[*]}"
