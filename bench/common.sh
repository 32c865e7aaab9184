# shellcheck shell=bash
# What the benchmark scripts share, sourced by each once it has set `build`: the programs they
# need, a work folder removed at the end, the local server they run against, and their sums.

# require_built TARGET...: exits with the command that builds the targets unless each program is
# built: ondrix in the build folder, the benchmark's helpers in bench/ below it.
require_built() {
  local target program
  for target in "$@"; do
    # shellcheck disable=SC2154 # build is the sourcing script's
    program=$build/bench/$target
    if [[ $target == ondrix ]]; then program=$build/ondrix; fi
    if [[ ! -x $program ]]; then
      echo "missing $program; build it first:" >&2
      echo "  cmake --build $build --target $*" >&2
      exit 2
    fi
  done
}

work=$(mktemp -d)
server_pid=
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# start_server NAME COMMAND...: runs the server in the background and sets port from the
# "port N" line it prints, its messages kept in $work/server; exits when no port has come
# within ten seconds, saying that NAME did not start.
start_server() {
  local name=$1
  shift
  "$@" >"$work/port" 2>"$work/server" &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(awk '/^port / {print $2}' "$work/port")
    [[ -n $port ]] && return 0
    sleep 0.1
  done
  echo "the $name did not start" >&2
  exit 1
}

# Microseconds as milliseconds with one decimal.
ms() { awk -v us="$1" 'BEGIN {printf "%.1f", us / 1000}'; }
# The median of the numbers given (the upper one of an even count).
median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
