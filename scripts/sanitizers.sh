#!/usr/bin/env bash
# Builds every C++ test program under the sanitizers and runs them with ctest,
# in two builds, each in a folder of its own (configurations in
# CMakePresets.json; both at -O1, which keeps the stacks readable, and the clang
# one with line tables only: all a report's stack needs, inlined calls included):
#   address-undefined  AddressSanitizer and UndefinedBehaviorSanitizer in one
#                      clang build, the one scripts/fuzz.sh builds its targets
#                      in, so the libraries compile once for both
#   thread             ThreadSanitizer, which cannot share a build with the other two
# The program itself (web build, WebKit) is not built.
#
#   scripts/sanitizers.sh                 both
#   scripts/sanitizers.sh thread          only the ones named
#   scripts/sanitizers.sh --build-only    build them and run nothing
#   SANITIZER_BUILD_ROOT=/tmp/san scripts/sanitizers.sh   build elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."

root="${SANITIZER_BUILD_ROOT:-build-sanitizers}"
jobs="$(nproc)"
build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi
if (($#)); then sanitizers=("$@"); else sanitizers=(address-undefined thread); fi

# Any report fails the run.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()
for sanitizer in "${sanitizers[@]}"; do
  case "$sanitizer" in
    address-undefined | thread) ;;
    *) echo "unknown sanitizer build: $sanitizer (address-undefined or thread)" >&2; exit 2 ;;
  esac
  build="$root/$sanitizer"
  echo "== $sanitizer: building in $build"
  cmake --preset "$sanitizer" -B "$build" >/dev/null
  cmake --build "$build" --parallel "$jobs"
  if $build_only; then continue; fi
  echo "== $sanitizer: running the tests"
  if ! ctest --test-dir "$build" --output-on-failure --parallel "$jobs"; then
    failed+=("$sanitizer")
  fi
done

if ((${#failed[@]})); then
  echo "sanitizer runs with failures: ${failed[*]}" >&2
  exit 1
fi
if $build_only; then
  echo "== built: ${sanitizers[*]}"
else
  echo "== all sanitizer runs passed: ${sanitizers[*]}"
fi
