# shellcheck shell=bash
# Sourced by the scripts that start background processes: ends them without
# ever waiting for good on one that will not go.

# proc_alive PID: true while PID runs (a zombie counts as ended).
proc_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# proc_wait PID SECONDS: waits for a child of this shell to end, at most
# SECONDS, then kills it with SIGKILL. Returns the child's exit status.
proc_wait() {
  local pid=$1 ticks=$(($2 * 20))
  while [ "$ticks" -gt 0 ] && proc_alive "$pid"; do
    sleep 0.05
    ticks=$((ticks - 1))
  done
  if proc_alive "$pid"; then
    echo "$(date +%T) process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)) did not end in $2 s: killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null
}

# proc_stop PID [SECONDS]: SIGTERM, then proc_wait (10 s unless told).
proc_stop() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null
  proc_wait "$1" "${2:-10}"
}
