#!/usr/bin/env bash
# End-to-end tests of the packaged pelnix.exe under Wine and Xvfb, with
# pelnix-modemsim on a pseudo-terminal linked as COM2 of the prefix.
#
#   tests/wine/e2e.sh DIST_DIR PROBE_EXE MODEMSIM WORK_DIR
#
# DIST_DIR holds pelnix-demo.exe and the files it was built from (DEMO.HEX,
# PELDEMO.INF). Runs inside a prefix and display that the caller set up
# (tests/wine/wine_env.sh). Prints PASS or FAIL per case, then "N passed,
# M failed"; the exit code is 1 when a case failed.
set -uo pipefail
dist=${1:?dist folder}
probe=${2:?window_probe.exe}
modemsim=${3:?pelnix-modemsim}
work=${4:?work folder}
: "${WINEPREFIX:?run inside tests/wine/wine_env.sh}" "${DISPLAY:?}"
# shellcheck source=wine_env.sh
source "$(dirname "$0")/wine_env.sh"

demo="$dist/pelnix-demo.exe"
caption_default="Please wait while your modem is being updated..."
message_key='HKCU\Software\Veltane\Ostrel\Strings\Pelnix'
passed=0
failed=0
problems=()
failed_cases=()

expect() {  # description, command...
  local what=$1
  shift
  "$@" || problems+=("$what")
}
finish_case() {
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    local joined
    joined=$(printf '%s; ' "${problems[@]}")
    echo "FAIL $1: ${joined%; } (files in $case_dir)"
    failed=$((failed + 1))
  fi
  problems=()
}
new_case() {
  case_dir="$work/$1"
  rm -rf "$case_dir"
  mkdir -p "$case_dir/cwd"
}
has_line() { grep -qxF -- "$2" "$1"; }
# A Linux path as a Windows program sees it (Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
has_text() { grep -qF -- "$2" "$1"; }
value_of() { sed -n "s/^$2=//p" "$1" | head -1; }

start_modem() {
  start_modem_at "$WINEPREFIX/dosdevices/com2" "$@"
}
# The loader takes a second to write its flash, as a real one does, so its
# verdict reaches the verdict wait in debug mode too (an earlier one is taken
# by the debug echo and the wait runs to its limit).
start_modem_at() {  # the link to make, then pelnix-modemsim's options
  local link=$1
  shift
  "$modemsim" --link "$link" --transcript "$case_dir/transcript.json" --verdict-delay 1000 "$@" \
    >"$case_dir/modem.out" 2>"$case_dir/modem.err" &
  modem_pid=$!
  await_output "$case_dir/modem.out" "the simulated modem did not start"
}
# Waits up to 5 s for a helper's first line.
await_output() {  # the helper's output file, the problem when nothing comes
  local i
  for i in $(seq 1 100); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  problems+=("$2")
}
stop_modem() {
  proc_stop "$modem_pid" 10
  modem_rc=$?
  rm -f "$WINEPREFIX/dosdevices/com2"
}

# Runs the updater in the case's folder (or $run_dir) with the window probe
# beside it.
run_pelnix() {
  wine "$probe" watch 120000 >"$case_dir/probe.out" 2>"$case_dir/probe.err" &
  local probe_pid=$!
  (cd "${run_dir:-$case_dir/cwd}" && exec timeout -k 10 240 wine "$demo" "$@") \
    >"$case_dir/pelnix.out" 2>&1
  pelnix_rc=$?
  proc_wait "$probe_pid" 150
}

# The default log folder. Wine sets %ProgramData% itself (C:\ProgramData),
# whatever the Unix environment says, so the prefix's folder is the one.
log_folder() { printf '%s' "$WINEPREFIX/drive_c/ProgramData/Pelnix/Logs"; }
log_count() { find "$(log_folder)" -maxdepth 1 -name 'pelnix-*.log' 2>/dev/null | wc -l; }
is_utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
# Checks a JSON report with Python: json_check FILE EXPRESSION, where the
# expression sees the document as r.
json_check() {
  python3 - "$1" "$2" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    r = json.load(f)
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}

no_temp_files() { ! ls "$WINEPREFIX/drive_c/" | grep -q '^~1~'; }
# The client area as first seen is the normal one, or the one at the expected
# height when the run had set the debug height already.
window_is_the_form() {  # probe output, expected outer height
  local f=$1 client
  client=$(value_of "$f" client)
  [ "$(value_of "$f" found)" = 1 ] && [ "$(value_of "$f" caption)" = "Veltane Quillmoor" ] &&
    { [ "$client" = "492x69" ] || [ "$client" = "492x$(($2 - $(value_of "$f" frame)))" ]; } &&
    [ "$(value_of "$f" caption_buttons)" = 0 ] &&
    [ "$(value_of "$f" sizable)" = 0 ] && [ "$(value_of "$f" height)" = "$2" ] &&
    awk -F'[=,]' '/^centre_offset=/ { exit !($2 >= -1 && $2 <= 1 && $3 >= -1 && $3 <= 1) }' "$f"
}

# A whole update: the image arrives intact, the INF lands in C:\windows\INF.
case_success() {
  new_case success
  find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peldemo.inf' -delete
  rm -rf "$(log_folder)"
  start_modem --expect "$dist/DEMO.HEX"
  run_pelnix /ud
  stop_modem
  local log
  log=$(find "$(log_folder)" -maxdepth 1 -name 'pelnix-*.log' 2>/dev/null | head -1)
  expect "$(log_count) log files in C:\ProgramData\Pelnix\Logs, not 1" [ "$(log_count)" -eq 1 ]
  expect "log file name '$(basename "$log")'" \
    bash -c "basename '$log' | grep -qE '^pelnix-[0-9]{8}-[0-9]{6}-[0-9]+\.log$'"
  expect "log file not UTF-8" is_utf8 "$log"
  expect "no dialogue in the log file" has_text "$log" 'sent   ATGBOOT5\r'
  expect "no start-up line in the log file" has_text "$log" 'log    Veltane flash utility initialized...'
  expect "log file without the device" has_text "$log" 'COM2 opened (\\.\COM2)'
  expect "log file without the exit code" has_text "$log" 'exit code 0, outcome updated'
  expect "a report without /report:" [ -z "$(find "$case_dir" -name '*.json' ! -name transcript.json)" ]
  expect "exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  expect "the modem did not receive the image (modemsim exit $modem_rc)" [ "$modem_rc" -eq 0 ]
  expect "transcript without a matching image" has_text "$case_dir/transcript.json" '"matched": true'
  expect "window not as laid out (debug height 303)" window_is_the_form "$case_dir/probe.out" 303
  expect "no start-up line" has_line "$case_dir/probe.out" "Veltane flash utility initialized..."
  expect "COM2 not scanned" has_line "$case_dir/probe.out" "Checking COM2..."
  # Windows names are not case-sensitive: C:\windows\INF is the prefix's windows/inf.
  local inf
  inf=$(find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peldemo.inf' | head -1)
  expect "INF not in the INF directory" cmp -s "$dist/PELDEMO.INF" "$inf"
  expect "INF left in the current directory" [ ! -e "$case_dir/cwd/PELDEMO.INF" ]
  expect "temporary files left on drive C:" no_temp_files
  finish_case "success: exit 0, image received intact, INF installed, log in the default folder"
}

# "/log:" and "/report:" put the record where they say; a report already
# there is replaced, and the default folder gets nothing. A file of the
# user's that bears the companion's name stays as it was.
case_record_switches() {
  new_case record
  local log="$case_dir/run.log" report="$case_dir/report.json" before
  echo stale >"$report"
  echo "MY OWN FILE" >"$case_dir/cwd/PELDEMO.INF"
  before=$(log_count)
  start_modem --expect "$dist/DEMO.HEX"
  run_pelnix "/log:$(winpath "$log")" "/report:$(winpath "$report")"
  stop_modem
  expect "exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  expect "the modem did not receive the image (modemsim exit $modem_rc)" [ "$modem_rc" -eq 0 ]
  expect "no log file at /log:" [ -s "$log" ]
  expect "log file not UTF-8" is_utf8 "$log"
  expect "no dialogue in the log file" has_text "$log" 'sent   ATGBOOT5\r'
  expect "log file without the exit code" has_text "$log" 'exit code 0, outcome updated'
  expect "a log file in the default folder too" [ "$(log_count)" -eq "$before" ]
  expect "report not valid JSON" json_check "$report" 'True'
  expect "report: not pelnix-report/1, updated, exit code 0" json_check "$report" \
    'r["format"] == "pelnix-report/1" and r["outcome"] == "updated" and r["exit_code"] == 0'
  expect "report: port not COM2, \\\\.\\COM2, found by the scan" json_check "$report" \
    'r["port"] == {"com": 2, "device": "\\\\.\\COM2", "chosen_by": "scan"}'
  expect "report: main image not sent whole and accepted" json_check "$report" \
    'r["images"][-1]["kind"] == "main" and r["images"][-1]["bytes_sent"] > 0 and r["images"][-1]["LoaderAnswered"] == 1'
  expect "report: log file not named" json_check "$report" 'r["log_file"].endswith("run.log")'
  expect "report: no start-up line" json_check "$report" \
    '"Veltane flash utility initialized..." in r["log"]'
  expect "report: INF not copied" json_check "$report" \
    '{"name": "PELDEMO.INF", "action": "INF copied"} in r["companions"]'
  expect "temporary report left" [ ! -e "$report.tmp" ]
  expect "the user's PELDEMO.INF changed" [ "$(cat "$case_dir/cwd/PELDEMO.INF")" = "MY OWN FILE" ]
  expect "INF not in the INF directory" cmp -s "$dist/PELDEMO.INF" \
    "$(find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peldemo.inf' | head -1)"
  finish_case "/log: and /report: under Wine: log file there, report 'updated', exit 0; the user's file kept"
}

# The bare pelnix.exe carries no package: it opens no port, named or scanned,
# and says why in its report.
case_bare_program() {
  new_case bare
  local report="$case_dir/report.json" args
  for args in "" "2"; do
    start_modem
    (cd "$case_dir/cwd" && exec timeout -k 10 60 wine "$dist/pelnix.exe" $args \
      "/report:$(winpath "$report")") >"$case_dir/pelnix.out" 2>&1
    pelnix_rc=$?
    stop_modem
    expect "exit code $pelnix_rc, not 1 (${args:-scan})" [ "$pelnix_rc" -eq 1 ]
    expect "the modem was sent something (${args:-scan})" json_check "$case_dir/transcript.json" \
      'not [e for e in r["events"] if e["dir"] == "in"]'
    expect "report: not bad-package without a package (${args:-scan})" json_check "$report" \
      'r["outcome"] == "bad-package" and r["package"] is None and r["outcome_text"].startswith("this program carries no update package")'
  done
  finish_case "bare pelnix.exe: bad-package, exit 1, no port opened"
}

# "/?" shows the usage in a message box and ends with exit code 2, before any
# port is opened: the modem on COM2 is sent nothing, and no record is written.
case_help() {
  new_case help
  local report="$case_dir/report.json" before
  before=$(log_count)
  start_modem
  (cd "$case_dir/cwd" && exec timeout -k 10 60 wine "$demo" /? "/report:$(winpath "$report")") \
    >"$case_dir/pelnix.out" 2>&1 &
  local pid=$!
  wine "$probe" message-box 30000 >"$case_dir/box.out" 2>&1
  expect "no message box" [ "$(value_of "$case_dir/box.out" found)" = 1 ]
  expect "usage is '$(value_of "$case_dir/box.out" text)'" \
    has_text "$case_dir/box.out" "text=Usage: pelnix [/ud] [/ver] [PORT] [/check] [/exitcodes:msi] [/log:PATH]"
  expect "box not titled with the application" \
    [ "$(value_of "$case_dir/box.out" caption)" = "Veltane Quillmoor" ]
  # The box is the only window shown; Wine may remake its X window, so press
  # Return in each one with the title until the program ends.
  local i w
  for i in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    for w in $(xdotool search --name '^Veltane Quillmoor$' 2>/dev/null); do
      xdotool key --window "$w" Return 2>/dev/null
    done
    sleep 0.5
  done
  wait "$pid"
  local rc=$?
  stop_modem
  expect "exit code $rc, not 2" [ "$rc" -eq 2 ]
  expect "the modem was sent something" json_check "$case_dir/transcript.json" \
    'not [e for e in r["events"] if e["dir"] == "in"]'
  expect "a report was written" [ ! -e "$report" ]
  expect "a log file was written" [ "$(log_count)" -eq "$before" ]
  finish_case "/?: usage in a message box, exit 2, no port opened, no record"
}

case_no_modem() {
  new_case no-modem
  rm -f "$WINEPREFIX/dosdevices/com2"
  run_pelnix
  expect "exit code $pelnix_rc, not 1" [ "$pelnix_rc" -eq 1 ]
  expect "window not as laid out (normal height 96)" window_is_the_form "$case_dir/probe.out" 96
  expect "status caption not the default" [ "$(value_of "$case_dir/probe.out" label)" = "$caption_default" ]
  expect "COM4 not scanned" has_line "$case_dir/probe.out" "Checking COM4..."
  finish_case "no modem: exit 1 after scanning COM2, COM1, COM3, COM4"
}

case_version() {
  new_case version
  (cd "$case_dir/cwd" && exec timeout -k 10 60 wine "$demo" /ver) >"$case_dir/pelnix.out" 2>&1 &
  local pid=$!
  wine "$probe" message-box 30000 >"$case_dir/box.out" 2>&1
  expect "no message box" [ "$(value_of "$case_dir/box.out" found)" = 1 ]
  expect "banner is '$(value_of "$case_dir/box.out" text)'" \
    [ "$(value_of "$case_dir/box.out" text)" = "Pelnix Version 1.01" ]
  expect "box not titled with the application" \
    [ "$(value_of "$case_dir/box.out" caption)" = "Veltane Quillmoor" ]
  # The box is the smaller of the two windows with that title; on a busy
  # machine its X window may come a moment after Windows' own.
  local box="" w width i
  for i in $(seq 1 100); do
    for w in $(xdotool search --name '^Veltane Quillmoor$' 2>/dev/null); do
      width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
      if [ -n "$width" ] && [ "$width" -lt 400 ]; then box=$w; fi
    done
    [ -n "$box" ] && break
    sleep 0.1
  done
  expect "no X window for the box" [ -n "$box" ]
  [ -n "$box" ] && xdotool key --window "$box" Return 2>/dev/null
  wait "$pid"
  local rc=$?
  expect "exit code $rc, not 1" [ "$rc" -eq 1 ]
  finish_case "/ver: banner in a message box, dismissed with xdotool, exit 1"
}

case_registry_caption() {
  new_case registry
  local text='Mise à jour du modem… veuillez patienter' expand='%WINDIR%\Modem'
  wine reg add "$message_key" /v Message /t REG_SZ /d "$text" /f >"$case_dir/reg.out" 2>&1
  run_pelnix
  expect "exit code $pelnix_rc, not 1" [ "$pelnix_rc" -eq 1 ]
  expect "REG_SZ caption shown as '$(value_of "$case_dir/probe.out" label)'" \
    [ "$(value_of "$case_dir/probe.out" label)" = "$text" ]
  wine reg add "$message_key" /v Message /t REG_EXPAND_SZ /d "$expand" /f >>"$case_dir/reg.out" 2>&1
  run_pelnix
  expect "REG_EXPAND_SZ caption shown as '$(value_of "$case_dir/probe.out" label)'" \
    [ "$(value_of "$case_dir/probe.out" label)" = "$expand" ]
  wine reg add "$message_key" /v Message /t REG_DWORD /d 7 /f >>"$case_dir/reg.out" 2>&1
  run_pelnix
  expect "REG_DWORD did not keep the default caption" \
    [ "$(value_of "$case_dir/probe.out" label)" = "$caption_default" ]
  wine reg delete 'HKCU\Software\Veltane' /f >>"$case_dir/reg.out" 2>&1
  finish_case "registry: REG_SZ and REG_EXPAND_SZ captions as stored, another type keeps the default"
}

# The trailer's main-code size 512 bytes too large: the image would begin
# inside the program, so its expansion is not Intel HEX. Judged before any
# port opens.
case_bad_package() {
  new_case bad-package
  local bad="$case_dir/pelnix-bad.exe"
  cp "$demo" "$bad"
  python3 - "$bad" <<'PY'
import os, struct, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    at = os.path.getsize(path) - 355 + 4
    f.seek(at)
    size, = struct.unpack("<I", f.read(4))
    f.seek(at)
    f.write(struct.pack("<I", size + 512))
PY
  start_modem --expect "$dist/DEMO.HEX"
  local saved=$demo
  demo=$bad
  run_pelnix /ud
  demo=$saved
  stop_modem
  expect "exit code $pelnix_rc, not 1" [ "$pelnix_rc" -eq 1 ]
  expect "no refusal in the log" has_text "$case_dir/probe.out" \
    "the package is damaged: the main-code image is not valid Intel HEX"
  expect "modemsim exit $modem_rc, not 3 (nothing uploaded)" [ "$modem_rc" -eq 3 ]
  expect "the modem was put into flash mode" bash -c "! grep -q '\"ATGBOOT5\"' '$case_dir/transcript.json'"
  expect "temporary files left on drive C:" no_temp_files
  finish_case "bad package: refused before any port opens, exit 1"
}

# Esc presses the OK button while the scan waits for an answer on COM2: the
# run ends at once through its final state, and without an accepted image
# that is exit code 1.
case_escape() {
  new_case escape
  start_modem --start absent
  wine "$probe" watch 60000 >"$case_dir/probe.out" 2>&1 &
  local probe_pid=$!
  (cd "$case_dir/cwd" && exec timeout -k 10 60 wine "$demo" /ud) >"$case_dir/pelnix.out" 2>&1 &
  local pid=$!
  local form="" i w
  for i in $(seq 1 100); do
    form=$(xdotool search --name '^Veltane Quillmoor$' 2>/dev/null | head -1)
    [ -n "$form" ] && break
    sleep 0.1
  done
  sleep 1
  # Wine may have made the window's X window again since; send to the current ones.
  for w in $(xdotool search --name '^Veltane Quillmoor$' 2>/dev/null); do
    xdotool key --window "$w" Escape 2>/dev/null
  done
  wait "$pid"
  local rc=$?
  proc_wait "$probe_pid" 90
  stop_modem
  expect "no window" [ -n "$form" ]
  expect "exit code $rc, not 1" [ "$rc" -eq 1 ]
  expect "the scan went on after Esc" bash -c "! grep -qxF 'Checking COM1...' '$case_dir/probe.out'"
  finish_case "Esc during the port scan: the run ends at once"
}

# The vendor's tool on Windows: it reads the package back and expands the image.
ms_now() { echo $(($(date +%s%N) / 1000000)); }

# The modem's line dies halfway through the upload (the simulated modem
# closes its terminal and exits): the log names the port and Wine's reason,
# and the run ends through the final state within 5 s of the close.
case_lost_port() {
  new_case lost-port
  local half=$(($(stat -c %s "$dist/DEMO.HEX") / 2))
  start_modem --baud 115200 --hang-up-after "$half" --expect "$dist/DEMO.HEX"
  wine "$probe" watch 120000 >"$case_dir/probe.out" 2>"$case_dir/probe.err" &
  local probe_pid=$!
  (cd "$case_dir/cwd" && exec timeout -k 10 240 wine "$demo" /ud) >"$case_dir/pelnix.out" 2>&1 &
  local pid=$! closed="" ended="" i
  for i in $(seq 1 6000); do  # 120 s
    if [ -z "$closed" ] && ! proc_alive "$modem_pid"; then closed=$(ms_now); fi
    if [ -z "$ended" ] && ! proc_alive "$pid"; then ended=$(ms_now); fi
    [ -n "$closed" ] && [ -n "$ended" ] && break
    sleep 0.02
  done
  wait "$pid"
  local rc=$?
  proc_wait "$probe_pid" 150
  stop_modem
  local took=-1
  [ -n "$closed" ] && [ -n "$ended" ] && took=$((ended - closed))
  echo "lost port: exit $took ms after the line closed" >"$case_dir/timing.txt"
  cat "$case_dir/timing.txt"
  expect "exit code $rc, not 1" [ "$rc" -eq 1 ]
  expect "the modem did not hang up (modemsim exit $modem_rc)" [ "$modem_rc" -eq 3 ]
  expect "ended $took ms after the close, not within 5 s" test "$took" -ge 0 -a "$took" -le 5000
  # Wine's reason: the pending read's ERROR_BROKEN_PIPE, or a write's
  # ERROR_NOT_READY when a write meets the closed terminal first.
  expect "no line naming the lost port" grep -qxE \
    'COM2 \(\\\\\.\\COM2\) was lost: (Broken pipe|Not ready)\.' "$case_dir/probe.out"
  expect "the lost port logged more than once" \
    [ "$(grep -c 'was lost:' "$case_dir/probe.out")" -eq 1 ]
  expect "upload never began" has_line "$case_dir/probe.out" "Flashing main code..."
  # The final state's "Complete." comes just before the window goes, too
  # late for the probe to read it; exit code 1 after the upload began, with
  # drive C: cleaned, only comes from the final state.
  expect "temporary files left on drive C:" no_temp_files
  finish_case "lost port mid-upload: the port named, exit 1 within 5 s ($took ms)"
}

# A USB modem drops its line when it restarts into its boot loader and comes
# back three seconds later under the same name: the run waits for it, and the
# image arrives whole.
case_reenumerate() {
  new_case reenumerate
  local report="$case_dir/report.json"
  start_modem --expect "$dist/DEMO.HEX" --reenumerate boot --away 3
  run_pelnix /ud "/report:$(winpath "$report")"
  stop_modem
  expect "exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  expect "the modem did not receive the image (modemsim exit $modem_rc)" [ "$modem_rc" -eq 0 ]
  expect "the modem did not drop its line" has_text "$case_dir/transcript.json" '"reenumerations"'
  expect "no line saying the run waits" has_line "$case_dir/probe.out" \
    "COM2 went away when the modem restarted into its boot loader; waiting up to 10 s for it to come back."
  expect "report: no reconnection from COM2 to COM2 at boot-loader entry within 6 s" json_check "$report" \
    'len(r["reconnections"]) == 1 and r["reconnections"][0]["from"] == "COM2" and r["reconnections"][0]["to"] == "COM2" and r["reconnections"][0]["moment"] == "boot-loader" and r["reconnections"][0]["after_ms"] <= 6000'
  expect "temporary files left on drive C:" no_temp_files
  finish_case "re-enumerating modem: back on COM2 3 s after its restart into the loader, exit 0, image intact"
}

# The system's ports, with nothing on COM1 to COM4: Wine lists a port in
# SERIALCOMM (and links dosdevices/comN) when HKLM\Software\Wine\Ports names
# it before the wineserver starts. First the modem on COM7 alone; then on
# COM12 after six silent ports, each of which gets "AT" and nothing else;
# then nothing anywhere.
# Wine's mount manager fills SERIALCOMM and links dosdevices/comN after the
# wineserver starts, while the first programs already run: on a busy machine
# a port could be missing when the updater listed them. So the case waits
# (30 s at most) until every port of the case is listed and linked.
wine_ports() {  # the case's COM numbers, each linked at $case_dir/comN
  wine reg delete 'HKLM\Software\Wine\Ports' /f >>"$case_dir/reg.log" 2>&1
  local n
  for n in "$@"; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$case_dir/com$n" /f >>"$case_dir/reg.log" 2>&1
  done
  wine_env_restart_server >"$case_dir/serialcomm.txt"
  local tries missing
  for tries in $(seq 1 150); do
    missing=()
    for n in "$@"; do
      grep -qx "COM$n" "$case_dir/serialcomm.txt" && [ -L "$WINEPREFIX/dosdevices/com$n" ] ||
        missing+=("COM$n")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    sleep 0.2
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
      grep -o 'COM[0-9]*' >"$case_dir/serialcomm.txt"
  done
  problems+=("Wine never listed ${missing[*]} in SERIALCOMM")
}
start_silent() {  # COM numbers
  local links=() n
  for n in "$@"; do links+=("$case_dir/com$n"); done
  python3 "$(dirname "$0")/pty_silent.py" "$case_dir/silent.txt" "${links[@]}" >"$case_dir/silent.out" 2>&1 &
  silent_pid=$!
  await_output "$case_dir/silent.out" "the silent ports did not start"
}
# The log file's time of day in ms of the first line holding $2 after the
# first line holding $3.
log_ms() {
  # Through the environment: awk -v would turn "\r" into a carriage return.
  TEXT=$2 AFTER=${3:-} awk '
    BEGIN { text = ENVIRON["TEXT"]; after = ENVIRON["AFTER"] }
    after != "" && index($0, after) { armed = 1 }
    (after == "" || armed) && index($0, text) {
      split($2, t, /[:.]/); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]; exit
    }' "$1"
}
case_system_ports() {
  new_case system-ports
  rm -f "$WINEPREFIX/dosdevices/com2"
  local silent=(6 7 8 9 10 11) n

  wine_ports 7
  expect "COM7 not in SERIALCOMM" grep -qx COM7 "$case_dir/serialcomm.txt"
  start_modem_at "$case_dir/com7"
  run_pelnix /ud "/report:$(winpath "$case_dir/report7.json")"
  proc_stop "$modem_pid" 10
  expect "COM7 alone: exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  expect "COM7 alone: the report's port is not COM7" json_check "$case_dir/report7.json" \
    'r["port"]["com"] == 7 and r["port"]["chosen_by"] == "system list"'
  expect "COM7 alone: not the scan's lines, then COM7's" bash -c "grep -E '^(Checking|Device)' \
    '$case_dir/probe.out' | head -6 | tr '\n' '|' | grep -qxF 'Checking COM2...|Checking COM1...|Checking COM3...|Checking COM4...|Checking COM7...|Device present on COM7.|'"
  cp "$case_dir/probe.out" "$case_dir/probe7.out"

  wine_ports "${silent[@]}" 12
  start_silent "${silent[@]}"
  start_modem_at "$case_dir/com12"
  run_pelnix /ud "/log:$(winpath "$case_dir/run12.log")"
  proc_stop "$modem_pid" 10
  proc_stop "$silent_pid" 10
  local com4 modem took=
  com4=$(log_ms "$case_dir/run12.log" "Checking COM4...")
  modem=$(log_ms "$case_dir/run12.log" 'sent   AT\r' "port   COM12 opened")
  [ -n "$com4" ] && [ -n "$modem" ] && took=$((modem - com4))
  echo "from COM4's probe to the modem's first byte: ${took:-never} ms" >"$case_dir/timing.txt"
  cat "$case_dir/timing.txt"
  expect "COM12: exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  if [ -z "$took" ]; then
    expect "COM12 was never sent AT after COM4's probe (the log: run12.log)" false
  else
    expect "COM12: $took ms from COM4's probe to the modem's, not within 7 s" [ "$took" -le 7000 ]
  fi
  for n in "${silent[@]}"; do
    expect "silent COM$n got more or less than AT" grep -qxF "$case_dir/com$n"$'\t'"b'AT\\r'" "$case_dir/silent.txt"
  done
  expect "COM12 not chosen" has_text "$case_dir/run12.log" "port COM12 (\\\\.\\COM12)"

  start_silent "${silent[@]}"
  run_pelnix /ud "/report:$(winpath "$case_dir/none.json")"
  proc_stop "$silent_pid" 10
  expect "nothing: exit code $pelnix_rc, not 1" [ "$pelnix_rc" -eq 1 ]
  expect "nothing: ports_tried lacks a silent port" json_check "$case_dir/none.json" \
    '[t["com"] for t in r["ports_tried"] if t["result"] == "silent"] == [6, 7, 8, 9, 10, 11] and r["outcome"] == "no-modem"'
  # Wine opens COM12's dangling link, then cannot read its line settings (error 1).
  expect "nothing: COM12 not named missing" json_check "$case_dir/none.json" \
    'r["ports_tried"][-1]["com"] == 12 and r["ports_tried"][-1]["result"] in ("missing", "error")'
  expect "nothing: the outcome does not say how to name a port" json_check "$case_dir/none.json" \
    '"pelnix.exe 7" in r["outcome_text"]'

  wine reg delete 'HKLM\Software\Wine\Ports' /f >>"$case_dir/reg.log" 2>&1
  wine_env_restart_server >/dev/null
  finish_case "system ports: modem on COM7 alone, on COM12 after six silent ports ($took ms from COM4's probe), none"
}

case_pack_tool() {
  new_case pack-tool
  (cd "$case_dir/cwd" && exec timeout -k 10 60 wine "$dist/pelnix-pack.exe" extract "$(winpath "$demo")" out) \
    >"$case_dir/pack.out" 2>&1
  local rc=$?
  expect "exit code $rc, not 0" [ "$rc" -eq 0 ]
  expect "expanded image differs from DEMO.HEX" cmp -s "$dist/DEMO.HEX" "$case_dir/cwd/out/main.hex"
  expect "companion differs" cmp -s "$dist/PELDEMO.INF" "$case_dir/cwd/out/companion1-PELDEMO.INF"
  finish_case "pelnix-pack.exe: extracts and expands the demo package"
}

# pelnix-pack.exe with every path in folders named outside the ANSI code page:
# it builds a package there and extracts it again.
case_pack_tool_unicode() {
  new_case pack-tool-unicode
  local d="$case_dir/Производитель 供应商"
  mkdir -p "$d"
  cp "$dist/pelnix.exe" "$d/заготовка.exe"
  cp "$dist/DEMO.HEX" "$d/образ 映像.hex"
  cp "$dist/PELDEMO.INF" "$d/PELDEMO.INF"
  (cd "$case_dir/cwd" && exec timeout -k 10 120 wine "$dist/pelnix-pack.exe" build \
    --stub "$(winpath "$d/заготовка.exe")" --out "$(winpath "$d/пакет.exe")" \
    --main "$(winpath "$d/образ 映像.hex")" --main-version M1.00 --vendor Veltane \
    --product-name Quillmoor --language en --product-code 7 \
    --companion "$(winpath "$d/PELDEMO.INF")") >"$case_dir/build.out" 2>&1
  local rc=$?
  expect "build: exit code $rc, not 0" [ "$rc" -eq 0 ]
  expect "build: no package" [ -s "$d/пакет.exe" ]
  (cd "$case_dir/cwd" && exec timeout -k 10 120 wine "$dist/pelnix-pack.exe" extract \
    "$(winpath "$d/пакет.exe")" "$(winpath "$d/извлечено 解压")") >"$case_dir/extract.out" 2>&1
  rc=$?
  expect "extract: exit code $rc, not 0" [ "$rc" -eq 0 ]
  expect "extracted image differs from the HEX file" cmp -s "$dist/DEMO.HEX" "$d/извлечено 解压/main.hex"
  expect "extracted companion differs" cmp -s "$dist/PELDEMO.INF" "$d/извлечено 解压/companion1-PELDEMO.INF"
  finish_case "pelnix-pack.exe: builds and extracts with Cyrillic and CJK paths"
}

inf_installed() {
  local inf
  inf=$(find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peldemo.inf' | head -1)
  cmp -s "$dist/PELDEMO.INF" "$inf"
}
remove_installed_inf() {
  find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peldemo.inf' -delete
}
# A whole update of $demo from $run_dir: exit 0, image intact, INF installed.
# Arguments go to the updater after "/ud".
expect_full_update() {
  remove_installed_inf
  start_modem --expect "$dist/DEMO.HEX"
  run_pelnix /ud "$@"
  stop_modem
  expect "exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  expect "the modem did not receive the image (modemsim exit $modem_rc)" [ "$modem_rc" -eq 0 ]
  expect "INF not in the INF directory" inf_installed
  expect "temporary files left on drive C:" no_temp_files
}

# The executable and the current directory in folders named outside the ANSI
# code page, as a user's Downloads folder often is.
case_unicode_folder() {
  new_case unicode-folder
  local home="$case_dir/Иван Загрузки 下载"
  mkdir -p "$home/當前 Папка"
  cp "$demo" "$home/pelnix-demo.exe"
  local saved=$demo
  demo="$home/pelnix-demo.exe"
  run_dir="$home/當前 Папка"
  expect_full_update "/log:$(winpath "$home/журнал 日志.log")" "/report:$(winpath "$home/отчёт.json")"
  demo=$saved
  run_dir=
  expect "no start-up line" has_line "$case_dir/probe.out" "Veltane flash utility initialized..."
  expect "no log file at /log:" has_text "$home/журнал 日志.log" 'exit code 0, outcome updated'
  expect "no report at /report:" json_check "$home/отчёт.json" 'r["outcome"] == "updated"'
  finish_case "Cyrillic and CJK folders, log and report there too: exit 0, image received intact, INF installed"
}

# An INF whose CatalogFile names a catalog the package carries goes through
# SetupCopyOEMInf (Wine stages it without checking a signature), reported
# with the name it was given; the catalog goes with it and is never opened.
case_driver_staging() {
  new_case driver-staging
  local d="$case_dir/pkg" report="$case_dir/report.json"
  mkdir -p "$d"
  printf '[Version]\r\nSignature="$Windows NT$"\r\nClass=Modem\r\nCatalogFile=peltest.cat\r\n' \
    >"$d/PELTEST.INF"
  printf 'not a signed catalog' >"$d/PELTEST.CAT"
  (cd "$case_dir/cwd" && exec timeout -k 10 120 wine "$dist/pelnix-pack.exe" build \
    --stub "$(winpath "$dist/pelnix.exe")" --out "$(winpath "$d/staging.exe")" \
    --main "$(winpath "$dist/DEMO.HEX")" --main-version M1.00 --vendor Veltane \
    --product-name Quillmoor --language en --product-code 7 \
    --companion "$(winpath "$d/PELTEST.INF")" --companion "$(winpath "$d/PELTEST.CAT")") \
    >"$case_dir/build.out" 2>&1
  expect "build failed" [ -s "$d/staging.exe" ]
  find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peltest.*' -delete
  local saved=$demo
  demo="$d/staging.exe"
  start_modem --expect "$dist/DEMO.HEX"
  run_pelnix /ud /exitcodes:msi "/report:$(winpath "$report")"
  stop_modem
  demo=$saved
  expect "exit code $pelnix_rc, not 0" [ "$pelnix_rc" -eq 0 ]
  expect "the modem did not receive the image (modemsim exit $modem_rc)" [ "$modem_rc" -eq 0 ]
  expect "report: INF not staged with a published name" json_check "$report" \
    'any(c["name"] == "PELTEST.INF" and c["action"] == "INF staged" and c["published_name"].lower().endswith(".inf") for c in r["companions"])'
  expect "report: catalog not staged with its INF" json_check "$report" \
    '{"name": "PELTEST.CAT", "action": "catalog staged"} in r["companions"]'
  expect "report: something was opened with the shell" json_check "$report" \
    'all(c["action"] != "opened" for c in r["companions"])'
  expect "no staging line in the window" \
    grep -qE '^The INF file PELTEST.INF was staged in the driver store as .+\.(inf|INF)\.$' \
    "$case_dir/probe.out"
  expect "INF left in the current directory" [ ! -e "$case_dir/cwd/PELTEST.INF" ]
  expect "catalog left in the current directory" [ ! -e "$case_dir/cwd/PELTEST.CAT" ]
  expect "INF not in C:\windows\inf" \
    [ -n "$(find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -ipath '*/inf/peltest.inf')" ]
  expect "temporary files left on drive C:" no_temp_files
  finish_case "driver staging: INF with its catalog staged by SetupCopyOEMInf, catalog not opened, exit 0 under /exitcodes:msi"
}

# A current directory the updater cannot write, as on a CD or a read-only
# share. Root ignores a folder's write bits (and Wine's server opens files in
# its own mount namespace), so as root the folder becomes a read-only bind
# mount for the run; otherwise its write bits are cleared.
case_read_only_folder() {
  new_case read-only-folder
  local ro="$case_dir/cwd" how
  if [ "$(id -u)" -eq 0 ]; then
    if ! mount --bind "$ro" "$ro" 2>"$case_dir/mount.err" ||
      ! mount -o remount,bind,ro "$ro" "$ro" 2>>"$case_dir/mount.err"; then
      umount "$ro" 2>/dev/null
      echo "SKIP read-only folder: root cannot mount here ($(head -1 "$case_dir/mount.err"))"
      return
    fi
    how="read-only bind mount"
  else
    chmod a-w "$ro"
    how="folder without write permission"
  fi
  expect "the folder is writable" bash -c "! touch '$ro/probe' 2>/dev/null"
  expect_full_update
  if [ "$how" = "read-only bind mount" ]; then umount "$ro"; else chmod u+w "$ro"; fi
  expect "no line on where the INF went" \
    has_text "$case_dir/probe.out" "could not be written to the current directory"
  expect "files left in the folder" [ -z "$(ls -A "$ro")" ]
  finish_case "read-only current directory ($how): exit 0, image received intact, INF installed"
}

# The layout at 150 %: every control's place and size, and the window's, scaled
# by 144 / 96.
case_dpi_144() {
  new_case dpi-144
  local key='HKCU\Control Panel\Desktop'
  wine reg add "$key" /v LogPixels /t REG_DWORD /d 144 /f >"$case_dir/reg.out" 2>&1
  rm -f "$WINEPREFIX/dosdevices/com2"
  run_pelnix /ud
  wine reg add "$key" /v LogPixels /t REG_DWORD /d 96 /f >>"$case_dir/reg.out" 2>&1
  local f=$case_dir/probe.out s
  s() { echo $((($1 * 144 + 48) / 96)); }  # as MulDiv rounds
  rect() { echo "$(s "$1"),$(s "$2"),$(($(s $(($1 + $3))) - $(s "$1"))),$(($(s $(($2 + $4))) - $(s "$2")))"; }
  expect "exit code $pelnix_rc, not 1" [ "$pelnix_rc" -eq 1 ]
  # The client's height when first seen depends on whether the run has set
  # the debug height yet; the outer height below is checked once it has.
  expect "client $(value_of "$f" client), not $(s 492) wide" \
    [ "$(value_of "$f" client | cut -dx -f1)" = "$(s 492)" ]
  expect "label at $(value_of "$f" label_rect)" [ "$(value_of "$f" label_rect)" = "$(rect 12 12 467 16)" ]
  expect "progress bar at $(value_of "$f" progress_rect)" \
    [ "$(value_of "$f" progress_rect)" = "$(rect 12 42 467 15)" ]
  expect "button at $(value_of "$f" button_rect)" [ "$(value_of "$f" button_rect)" = "$(rect 206 72 75 25)" ]
  expect "log at $(value_of "$f" memo_rect)" [ "$(value_of "$f" memo_rect)" = "$(rect 10 134 471 131)" ]
  expect "outer height $(value_of "$f" height), not $(s 303)" [ "$(value_of "$f" height)" = "$(s 303)" ]
  finish_case "144 DPI: controls, client area and outer height scaled by 1.5"
}

# The vendor's flow: build, sign, verify. A throw-away code-signing
# certificate; no timestamp, since the tests have no network.
case_signed() {
  new_case signed
  local pack key=$case_dir/key.pem cert=$case_dir/cert.pem signed=$case_dir/pelnix-signed.exe rc
  pack="$(dirname "$modemsim")/../pelnix-pack/pelnix-pack"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Veltane test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$key" -out "$cert" >"$case_dir/openssl.out" 2>&1
  osslsigncode sign -certs "$cert" -key "$key" -n "Veltane Quillmoor" -h sha256 \
    -in "$demo" -out "$signed" >"$case_dir/sign.out" 2>&1
  expect "osslsigncode could not sign" [ -s "$signed" ]
  osslsigncode verify -CAfile "$cert" -in "$signed" >"$case_dir/verify.out" 2>&1
  rc=$?
  expect "osslsigncode verify exit $rc on the signed package" [ "$rc" -eq 0 ]

  "$pack" inspect --json "$signed" >"$case_dir/inspect.json" 2>&1
  rc=$?
  expect "inspect exit $rc, not 0 (sound)" [ "$rc" -eq 0 ]
  expect "inspect does not see the signature" python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
sys.exit(0 if j["signature"]["present"] and j["package_end"] == int(sys.argv[2]) else 1)' \
    "$case_dir/inspect.json" "$(stat -c %s "$demo")"

  local saved=$demo
  demo=$signed
  expect_full_update
  demo=$saved

  # One byte inside the package (in the main-code image) changed after signing.
  local tampered=$case_dir/pelnix-tampered.exe
  cp "$signed" "$tampered"
  python3 - "$tampered" "$(stat -c %s "$demo")" <<'PY'
import sys
path, package_end = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(package_end - 355 - 2000)
    b = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([b[0] ^ 0xFF]))
PY
  osslsigncode verify -CAfile "$cert" -in "$tampered" >"$case_dir/verify-tampered.out" 2>&1
  rc=$?
  expect "osslsigncode verify accepted a changed byte" [ "$rc" -ne 0 ]
  finish_case "signed package: verifies, inspects sound, updates under Wine (exit 0, image intact); a flipped byte fails verification"
}

# The application manifests as Windows reads them from the resources.
case_manifests() {
  new_case manifests
  wine "$probe" manifest "$(winpath "$dist/pelnix.exe")" >"$case_dir/pelnix.manifest" 2>&1
  wine "$probe" manifest "$(winpath "$dist/pelnix-pack.exe")" >"$case_dir/pack.manifest" 2>&1
  local m=$case_dir/pelnix.manifest id
  expect "pelnix.exe has no manifest" has_line "$m" "found=1"
  expect "not requireAdministrator" has_text "$m" 'level="requireAdministrator"'
  expect "no Common Controls 6" has_text "$m" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
  expect "not per-monitor v2 with system fallback" has_text "$m" '>PerMonitorV2, System</dpiAwareness>'
  expect "no dpiAware fallback" has_text "$m" '>true</dpiAware>'
  for id in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
    1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    expect "supportedOS $id missing" has_text "$m" "<supportedOS Id=\"{$id}\"/>"
  done
  expect "pelnix-pack.exe has no manifest" has_line "$case_dir/pack.manifest" "found=1"
  expect "pelnix-pack.exe not asInvoker" has_text "$case_dir/pack.manifest" 'level="asInvoker"'
  finish_case "manifests: pelnix.exe requireAdministrator, Common Controls 6, DPI aware, Windows 7-11; pelnix-pack.exe asInvoker"
}

mkdir -p "$work"
# PELNIX_WINE_CASES="system_ports lost_port" runs only those cases.
for c in manifests pack_tool pack_tool_unicode success record_switches driver_staging help no_modem bare_program version \
  registry_caption bad_package unicode_folder read_only_folder dpi_144 signed lost_port \
  reenumerate system_ports escape; do
  # escape last: Wine may keep the Escape key down once the window it was
  # pressed in has gone, and then cancels every later window at once.
  if [ -z "${PELNIX_WINE_CASES:-}" ] || [[ " $PELNIX_WINE_CASES " == *" $c "* ]]; then
    before=$failed
    "case_$c"
    [ "$failed" -eq "$before" ] || failed_cases+=("$c")
  fi
done
# A failed case runs once more, only to tell a flaky case from a fault: it
# stays counted as failed either way, and its first files are kept.
counts=("$passed" "$failed")
for c in "${failed_cases[@]}"; do
  before=$failed
  work_first=$work
  work=$work/again
  "case_$c" >"$work_first/again-$c.out" 2>&1
  work=$work_first
  if [ "$failed" -eq "$before" ]; then
    echo "FLAKY case_$c: failed, then passed when run again (counted as failed)"
  else
    echo "case_$c failed again: a fault, not chance ($work/again-$c.out)"
  fi
done
passed=${counts[0]}
failed=${counts[1]}
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
