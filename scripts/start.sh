#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts it:
#   scripts/start.sh [--remote] [ARGUMENT...]
# With no service configured (BACKEND_URL, config.json) and without --remote,
# it runs beside the local stand-in service with a try-out account; see
# scripts/start-built.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec scripts/start-built.sh build/src/corvane "$@"
