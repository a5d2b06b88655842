# shellcheck shell=bash
# Sourced by the Windows scripts: one Xvfb display and one fresh Wine prefix
# for a whole run, with a wineserver started before anything else.
#
#   wine_env_start WORK_DIR   sets DISPLAY, WINEPREFIX and friends
#   wine_env_stop             ends the prefix's processes and the display
#
# Windows of the prefix are drawn by Wine itself (no window manager is
# needed; Wine does not wait for one), and com1 is unmapped so a port scan
# does not touch the machine's /dev/ttyS0.

# shellcheck source=../../scripts/proc.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/proc.sh"

wine_env_start() {
  WINE_ENV_WORK=$1
  mkdir -p "$WINE_ENV_WORK"
  export WINEPREFIX="$WINE_ENV_WORK/prefix" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"

  local n
  for n in $(seq 91 150); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 >"$WINE_ENV_WORK/xvfb.log" 2>&1 &
  WINE_ENV_XVFB_PID=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done

  # Started here, detached from any terminal, so no Wine program starts its own.
  (cd "$WINEPREFIX" && exec setsid wineserver -f -p </dev/null >"$WINE_ENV_WORK/wineserver.log" 2>&1) &
  WINE_ENV_SERVER_PID=$!
  # Wine's services inherit the output handles of the program that starts
  # them: a file here, never the caller's pipe.
  wine wineboot --init >"$WINE_ENV_WORK/wineboot.log" 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$WINE_ENV_WORK/wineboot.log" 2>&1
  WINE_ENV_COM1_MAPPED=0
  [ -L "$WINEPREFIX/dosdevices/com1" ] && WINE_ENV_COM1_MAPPED=1
  rm -f "$WINEPREFIX/dosdevices/com1"
}

# Stops the wineserver and starts it again, so that Wine's mount manager
# rebuilds HKLM\HARDWARE\DEVICEMAP\SERIALCOMM from HKLM\Software\Wine\Ports;
# the ports it lists are printed. com1 is unmapped again.
#
# The mount manager does that work in a driver process of its own, while the
# first programs already run: the ports named in the registry first, then the
# machine's own (/dev/ttyS0 as COM1). Removing com1 before it is made again
# leaves COM1 mapped to the machine's port, and on a busy machine that
# happened (a scan then found COM1 silent). So the link is awaited (20 s at
# most) when wineboot had made it, and removed once it is there.
wine_env_restart_server() {
  timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
  timeout -k 5 30 wineserver -w >/dev/null 2>&1 || true
  (cd "$WINEPREFIX" && exec setsid wineserver -f -p </dev/null \
    >>"${WINE_ENV_WORK:-$(dirname "$WINEPREFIX")}/wineserver.log" 2>&1) &
  WINE_ENV_SERVER_PID=$!
  local listed i
  listed=$(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' | grep -o 'COM[0-9]*')
  if [ "${WINE_ENV_COM1_MAPPED:-0}" = 1 ]; then
    for i in $(seq 1 200); do
      [ -L "$WINEPREFIX/dosdevices/com1" ] && break
      sleep 0.1
    done
  fi
  rm -f "$WINEPREFIX/dosdevices/com1"
  printf '%s\n' "$listed"
}

# Every step is bounded: a Wine process that will not end is killed, so a
# run never hangs on its way out.
wine_env_stop() {
  echo "$(date +%T) wine: stopping the prefix's processes"
  timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
  if [ -n "${WINE_ENV_SERVER_PID:-}" ]; then
    proc_wait "$WINE_ENV_SERVER_PID" 20 || true
  fi
  proc_stop "${WINE_ENV_XVFB_PID:-}" 10 || true
  # Whatever was started with this prefix and still runs (it would keep the
  # caller's output open) goes too.
  local p pid
  for p in /proc/[0-9]*; do
    [ -n "${WINEPREFIX:-}" ] || break
    pid=${p#/proc/}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
    if grep -qzxF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null; then
      echo "$(date +%T) wine: killing leftover $pid ($(tr '\0' ' ' <"$p/cmdline" 2>/dev/null))"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  echo "$(date +%T) wine: stopped"
  WINE_ENV_SERVER_PID=
  WINE_ENV_XVFB_PID=
}

# Links COM<n> of the prefix to a path (a pseudo-terminal's slave).
wine_env_link_com() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

wine_env_unlink_com() {
  rm -f "$WINEPREFIX/dosdevices/com$1"
}
