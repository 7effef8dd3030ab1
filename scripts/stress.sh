#!/usr/bin/env bash
# Runs every suite of scripts/test.sh `runs` times (3 by default) while a busy
# loop on each core, at the same priority as the tests, keeps the machine as
# loaded as a shared CI machine gets, and prints which tests failed in which
# run. Builds once first, without the load. Every suite runs in every run,
# even after one failed, so the summary holds every failure.
#
#   scripts/stress.sh [runs]
#
# Each run's output is kept in a folder of its own, named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-3}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/stress.sh [runs] (a whole number of runs, 1 or more)" >&2
  exit 2
fi

scripts/test.sh --build-only

logs="$(mktemp -d "${TMPDIR:-/tmp}/corvane-stress-XXXXXX")"
hog=""
testing=""
# The load and a run under way go with this script however it ends: each
# has a process group of its own (setsid makes the background job itself its
# leader), ended as one. The script waits for them with `wait`, which a
# signal cuts short, so an interrupt ends them at once.
end_group() {
  [ -z "$1" ] || kill -- "-$1" 2>/dev/null || true
}
end_load() {
  end_group "$hog"
  hog=""
}
trap 'end_group "$testing"; end_load' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One busy loop per core.
start_load() {
  setsid bash -c 'for _ in $(seq "$(nproc)"); do (while :; do :; done) & done; wait' </dev/null >/dev/null 2>&1 &
  hog=$!
}

start_load
echo "== load: $(nproc) busy loops (process group $hog)"
for run in $(seq "$runs"); do
  echo "== run $run of $runs (output in $logs/run-$run.log)"
  failures="$logs/failures-$run.tsv"
  : >"$failures"
  status=0
  setsid bash -o pipefail -c 'scripts/test.sh --suites-only "$1" 2>&1 | tee "$2"' _ "$failures" "$logs/run-$run.log" </dev/null &
  testing=$!
  wait "$testing" || status=$?
  testing=""
  # A run that failed without naming a test (the script itself broke) still counts.
  if ((status != 0)) && [ ! -s "$failures" ]; then
    printf 'scripts/test.sh\t(ended with exit code %s)\n' "$status" >>"$failures"
  fi
done
end_load

echo
echo "== stress summary: $runs runs under load"
any=0
for run in $(seq "$runs"); do
  while IFS=$'\t' read -r suite test; do
    echo "run $run: $suite: $test"
    any=1
  done <"$logs/failures-$run.tsv"
done
if ((any)); then
  echo "failures above; each run's output is in $logs"
  exit 1
fi
echo "all $runs runs passed; each run's output is in $logs"
