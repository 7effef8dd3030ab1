#!/usr/bin/env bash
# Runs the program's end-to-end tests against a built program.
#   tests/program/run.sh [path/to/corvane]     (default: build/src/corvane)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/../.."
export CORVANE_BINARY="$(realpath "${1:-build/src/corvane}")"
[ -x "$CORVANE_BINARY" ] || { echo "no program at $CORVANE_BINARY: build it first (scripts/build.sh)" >&2; exit 1; }

# The start script's tests and the Wayland walk need port 8000 (the stand-in
# service's, the one local backend the page's policy admits), which any program on this machine,
# or a second run of this suite, may hold. So the suite runs in a network
# namespace of its own with nothing but loopback, where the machine allows one
# (as root, or through an unprivileged user namespace). Everything the tests
# start (Xvfb, message buses, WebKitWebDriver, the program) starts inside it.
# Elsewhere the suite runs here, and a test that needs a taken port fails
# naming its holder.
if [ -z "${CORVANE_PROGRAM_TESTS_NETWORK:-}" ]; then
  export CORVANE_PROGRAM_TESTS_NETWORK=private
  export PATH="$PATH:/usr/sbin:/sbin"
  for isolation in "--net" "--user --map-root-user --net"; do
    # shellcheck disable=SC2086 # the options are words of their own
    if unshare $isolation true 2>/dev/null; then
      # shellcheck disable=SC2086
      exec unshare $isolation sh -c 'ip link set lo up && exec "$0" "$@"' "$self" "$CORVANE_BINARY"
    fi
  done
  echo "No network namespace of its own for this suite (neither root nor unprivileged user namespaces):" \
    "it runs in this machine's, and tests that need port 8000 fail while another program holds it." >&2
fi

# Every wait inside a test has its own bound; this one only ends a test file
# whose program never ends (a hang), far above the longest file's 20 s on a
# quiet machine, so a loaded one never meets it.
exec node --test --test-concurrency=1 --test-timeout=600000 tests/program/
