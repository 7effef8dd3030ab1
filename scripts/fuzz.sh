#!/usr/bin/env bash
# Builds every libFuzzer target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-sanitizers/address-undefined/ (the build
# whose test programs scripts/sanitizers.sh runs, so the libraries compile once
# for both) and runs each for the given number of seconds (default 10), a few
# at a time. A crash, a sanitizer report, a broken property or a hang fails the
# run; its log and the input that caused it (as hex and base64, with the
# command that replays it) are printed.
#
#   scripts/fuzz.sh [seconds]              every target
#   scripts/fuzz.sh 600 idle_line_fuzzer   only the ones named
#   scripts/fuzz.sh --build-only           build them and run none
#   FUZZ_BUILD=/tmp/fz FUZZ_JOBS=2 scripts/fuzz.sh   build elsewhere, fewer at a time
#
# New inputs that reach new code are kept in <build>/corpus/<target>, so a
# later run starts from where this one ended; the committed seeds beside each
# target (fuzz/corpus/<target>) are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi
seconds="${1:-10}"
shift || true
build="${FUZZ_BUILD:-build-sanitizers/address-undefined}"
cores="$(nproc)"
jobs="${FUZZ_JOBS:-$((cores < 4 ? cores : 4))}"

echo "== fuzz targets: building in $build"
cmake --preset address-undefined -B "$build" >/dev/null
cmake --build "$build" --target fuzzers --parallel "$jobs"
if $build_only; then exit 0; fi

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The targets to run: name, program, seed corpus, dictionary.
targets=()
while IFS=$'\t' read -r name program seeds dictionary; do
  [ -n "$name" ] || continue
  if (($#)) && [[ " $* " != *" $name "* ]]; then continue; fi
  targets+=("$name"$'\t'"$program"$'\t'"$seeds"$'\t'"$dictionary")
done <"$build/fuzzers.txt"
if ((${#targets[@]} == 0)); then
  echo "no fuzz target matches: $*" >&2
  exit 2
fi

logs="$build/logs"
mkdir -p "$logs"

# Runs one target for the given time; its whole output goes to its log.
# An input that runs past -timeout counts as a hang and fails the run: the
# slowest input of any committed or kept corpus takes about 0.1 s on a busy
# machine, so 10 s leaves a loaded one far below it while a real hang (which
# never ends) still trips it. Load does not change the memory an input takes.
run_target() {
  local name="$1" program="$2" seeds="$3" dictionary="$4"
  local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name/"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
    -print_final_stats=1 -artifact_prefix="$artifacts")
  [ -z "$dictionary" ] || options+=(-dict="$dictionary")
  "$program" "${options[@]}" "$corpus" "$seeds" >"$logs/$name.log" 2>&1
}

# Shows a failed target: the end of its log and each input it saved.
report_failure() {
  local name="$1" program="$2" artifact
  echo "== $name FAILED; what it reported, then the end of its log ($logs/$name.log):"
  grep -m 6 -A 2 -E "property broken|ERROR: |SUMMARY: |runtime error" "$logs/$name.log" || true
  echo "--"
  tail -n 60 "$logs/$name.log"
  for artifact in "$build/artifacts/$name"/*; do
    [ -f "$artifact" ] || continue
    echo "-- reproducer $(basename "$artifact") ($(stat -c %s "$artifact") bytes), replay with: $program $artifact"
    echo "hex:"
    head -c 2048 "$artifact" | od -An -tx1 -v
    echo "base64:"
    head -c 2048 "$artifact" | base64
  done
}

echo "== fuzz targets: ${#targets[@]}, $seconds s each, $jobs at a time"
declare -A pids=()
passed=0
failed=0
finish() {
  local name="$1" line program
  if wait "${pids[$name]}"; then
    echo "fuzz $name: ok ($(grep -E '^#[0-9]+[[:space:]]+DONE' "$logs/$name.log" | tail -n 1 | tr -s ' '))"
    passed=$((passed + 1))
  else
    for line in "${targets[@]}"; do
      IFS=$'\t' read -r _name program _ _ <<<"$line"
      [ "$_name" = "$name" ] && report_failure "$name" "$program"
    done
    failed=$((failed + 1))
  fi
  unset "pids[$name]"
}

running=()
for line in "${targets[@]}"; do
  IFS=$'\t' read -r name program seeds dictionary <<<"$line"
  if ((${#running[@]} >= jobs)); then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$name" "$program" "$seeds" "$dictionary" &
  pids[$name]=$!
  running+=("$name")
done
for name in "${running[@]}"; do finish "$name"; done

echo "fuzz targets: $passed passed, $failed failed"
((failed == 0))
