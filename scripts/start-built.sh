#!/usr/bin/env bash
# Starts a built Corvane program (scripts/start.sh builds it first):
#   scripts/start-built.sh PROGRAM [--remote] [ARGUMENT...]
# The ARGUMENTs go to the program. When neither BACKEND_URL nor config.json
# gives the program a service address, and --remote is not given, the program
# runs against the stand-in service (web/tests/service) on localhost:8000, the
# local backend the page's security policy admits: started here first, with a
# ready try-out account, and ended when the program ends, whatever ends it.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM [--remote] [ARGUMENT...]" >&2
  exit 2
fi
program=$(realpath "$1")
shift
cd "$(dirname "$0")/.."

remote=false
arguments=()
for argument; do
  if [ "$argument" = --remote ]; then remote=true; else arguments+=("$argument"); fi
done

# The program takes BACKEND_URL when it is set, not empty and valid UTF-8.
backend_url_given() {
  [ -n "${BACKEND_URL:-}" ] && printf '%s' "$BACKEND_URL" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1
}

if $remote || backend_url_given || node scripts/configured-base-url.mjs; then
  exec "$program" "${arguments[@]}"
fi

readonly service_port=8000
readonly port_in_use_status=3 # the stand-in's exit status when its port is taken
# How long the program may take to end once asked to (its exit steps take a
# second or so) before it is ended with SIGKILL.
readonly program_end_seconds=10
work=$(mktemp -d)
service_pid=""
program_pid=""

# Whether process $1, a child of this script, has ended: gone, or a zombie
# that is not yet waited for.
has_ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}

# Asks the program to end (SIGTERM) and waits until it has; one that still
# runs after program_end_seconds is ended with SIGKILL, and the terminal told.
end_program() {
  kill -TERM "$program_pid" 2>/dev/null || true
  local tenths=0
  until has_ended "$program_pid"; do
    if ((tenths++ == program_end_seconds * 10)); then
      echo "Corvane did not end within $program_end_seconds s of SIGTERM; ending it with SIGKILL." >&2
      kill -KILL "$program_pid" 2>/dev/null || true
    fi
    sleep 0.1
  done
}

# Ends the program if it still runs, then the service, and waits for both;
# a further Ctrl-C meanwhile does not cut this short and leave the service.
finish() {
  local status=$?
  trap '' INT TERM HUP
  if [ -n "$program_pid" ]; then
    end_program
    wait "$program_pid" || true
  fi
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# Ctrl-C, a hang-up or SIGTERM: while the program runs it is asked to end (the
# wait below then ends early and waits for it, bounded); before that, the
# script ends at once.
asked_to_end=false
on_signal() {
  [ -n "$program_pid" ] || exit "$1"
  asked_to_end=true
  kill -TERM "$program_pid" 2>/dev/null || true
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# What listens on the port, as "name (process N)" when ss can tell.
port_holder() {
  local users
  users=$(ss -Hltnp "sport = :$1" 2>/dev/null || true)
  if [[ $users =~ \"([^\"]*)\",pid=([0-9]+) ]]; then
    echo "${BASH_REMATCH[1]} (process ${BASH_REMATCH[2]})"
  else
    echo "another program"
  fi
}

# The service writes its address to descriptor 3 once it listens; a service
# that ends before that closes the pipe and the read fails. It runs in a
# session of its own, outside the terminal's foreground process group: a
# Ctrl-C reaches this script and the program, and the service ends only after
# the program has (setsid does not fork here, so the process is the one started).
mkfifo "$work/ready"
(cd web && PORT=$service_port exec setsid node --import tsx tests/service/main.ts \
  --try-out --open-with "$program" --ready-fd 3) 3>"$work/ready" &
service_pid=$!
if ! read -r service_url <"$work/ready"; then
  status=0
  wait "$service_pid" || status=$?
  service_pid=""
  if [ "$status" -eq "$port_in_use_status" ]; then
    {
      echo "Port $service_port is held by $(port_holder "$service_port"), so the stand-in service cannot start there; nothing was started."
      echo "Stop that program and run this again; or, if it is a service for Corvane (a stand-in started by hand, say),"
      echo "use it: BACKEND_URL=http://localhost:$service_port scripts/start.sh; or use Corvane's own service: scripts/start.sh --remote."
    } >&2
  else
    echo "The stand-in service did not start (exit status $status, see above); nothing else was started." >&2
  fi
  exit 1
fi

echo "Corvane uses the stand-in service on $service_url (a local test service, not Corvane's own; it keeps nothing" \
  "after it stops). For the real service: BACKEND_URL=<address> scripts/start.sh, or scripts/start.sh --remote."
BACKEND_URL=$service_url "$program" "${arguments[@]}" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
# A signal ends the wait early, and the program was asked to end: wait for
# that, bounded, and then take its status.
if $asked_to_end; then
  end_program
  status=0
  wait "$program_pid" || status=$?
fi
program_pid=""
exit "$status"
