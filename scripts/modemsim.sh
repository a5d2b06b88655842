# shellcheck shell=bash
# Sourced by the scripts that run an update against pelnix-modemsim.
# shellcheck source=proc.sh
source "$(dirname "${BASH_SOURCE[0]}")/proc.sh"

sim_pid=""
sim_code=0

# modemsim_start BINARY LINK OUT [ARGS...]: starts the simulated modem in the
# background with its terminal linked at LINK and its stdout in OUT, and
# returns once the link exists (it is made when the terminal is ready); fails
# when it does not appear within 5 s.
modemsim_start() {
  local bin=$1 link=$2 out=$3
  shift 3
  rm -f "$link"
  "$bin" --link "$link" "$@" >"$out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$link" ] && return 0; sleep 0.1; done
  echo "pelnix-modemsim did not start (no $link)" >&2
  return 1
}

# modemsim_stop: ends the modem with SIGTERM (it then writes its transcript);
# its exit code lands in sim_code. Does nothing when none runs.
modemsim_stop() {
  [ -n "$sim_pid" ] || return 0
  proc_stop "$sim_pid" 10 && sim_code=0 || sim_code=$?
  sim_pid=""
}

# modemsim_scratch: a scratch folder in $work; on exit the modem is stopped and
# the folder removed.
modemsim_scratch() {
  work=$(mktemp -d)
  trap 'modemsim_stop 2>/dev/null; rm -rf "$work"' EXIT
}
