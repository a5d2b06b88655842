#!/usr/bin/env bash
# Times the real pelnix program against a pelnix-modemsim that drops its line
# when it restarts and comes back (a USB modem), beside a plain run of the
# same package:
#
#   plain           the modem keeps its line
#   same-name       away 3 s at boot-loader entry, back under its old link
#   new-name        the same, back as PELNIX_COM7
#   beside-silent   back as COM7, a silent port (COM8) appearing 1 s before it
#   answer-lost     back under its old link, its "Boot>" gone with the line
#   main-answered   away 3 s at its restart into the main code, after "Starting"
#   main-answer-lost  the same, "Starting" gone with the line
#   never           never back: exit 1 once the 10 s wait is over
#   replug          away 25 s, with /reconnect:40
#
# For each: the exit code, whether the image arrived whole, the wall time and
# how much longer than the plain run it took (targets: away + 3 s, away + 6 s
# beside the silent port), and for "replug" the CPU share of the 25 s wait
# (target <= 1%), measured by /usr/bin/time -v against the plain run.
#
#   scripts/bench-reconnect.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for t in pelnix pelnix-pack pelnix-modemsim; do
  [ -x "$build/apps/$t/$t" ] || { echo "bench-reconnect: build $t first (in $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench-reconnect: needs /usr/bin/time (package time)" >&2; exit 2; }

# shellcheck source=modemsim.sh
source scripts/modemsim.sh
modemsim_scratch
silent_pid=""
trap 'modemsim_stop 2>/dev/null; [ -z "$silent_pid" ] || kill "$silent_pid" 2>/dev/null; rm -rf "$work"' EXIT

bash scripts/make-demo-package.sh "$build" "$work/package" 30000 >/dev/null
sim=$build/apps/pelnix-modemsim/pelnix-modemsim

# run NAME [MODEM ARGS...] [-- PELNIX ARGS...]: one update; prints a result line.
results=()
run() {
  local name=$1
  shift
  local modem_args=() pelnix_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do modem_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  pelnix_args=("$@")
  local dir=$work/$name
  mkdir -p "$dir/drive_c" "$dir/windows" "$dir/hkcu" "$dir/run"
  modemsim_start "$sim" "$dir/com2" "$dir/modem.out" \
    --vendor "Veltane V.92 Data/Fax Modem" --main-version M1.00 \
    --expect "$work/package/DEMO.HEX" --transcript "$dir/transcript.json" \
    --verdict-delay 1000 "${modem_args[@]}"
  if [ "$name" = beside-silent ]; then
    # The silent port appears 2 s into the modem's 3 s away (its link goes
    # when it leaves).
    (
      while [ -e "$dir/com2" ]; do sleep 0.02; done
      sleep 2
      exec python3 tests/wine/pty_silent.py "$dir/silent.out" "$dir/com8"
    ) >/dev/null &
    silent_pid=$!
  fi
  set +e
  (
    cd "$dir/run" &&
      PELNIX_COM1=/nonexistent PELNIX_COM2="$dir/com2" \
      PELNIX_COM3=/nonexistent PELNIX_COM4=/nonexistent \
      PELNIX_COM7="$dir/com7" PELNIX_COM8="$dir/com8" \
      PELNIX_DRIVE_C="$dir/drive_c" PELNIX_WINDIR="$dir/windows" PELNIX_HKCU="$dir/hkcu" \
      PELNIX_DEV="$dir/dev" XDG_STATE_HOME="$dir/state" \
      /usr/bin/time -v -o "$dir/time.txt" "$work/package/pelnix-demo" \
      "/report:$dir/report.json" "${pelnix_args[@]}" >"$dir/pelnix.out" 2>"$dir/pelnix.err"
  )
  local code=$?
  set -e
  modemsim_stop
  if [ -n "$silent_pid" ]; then
    kill "$silent_pid" 2>/dev/null || true
    wait "$silent_pid" 2>/dev/null || true
    silent_pid=""
  fi
  results+=("$name $code $sim_code $dir")
}

run plain
run same-name --reenumerate boot --away 3
run new-name --reenumerate boot --away 3 --return-as "$work/new-name/com7"
run beside-silent --reenumerate boot --away 3 --return-as "$work/beside-silent/com7"
run answer-lost --reenumerate boot --away 3 --lose-answer
run main-answered --reenumerate main --away 3
run main-answer-lost --reenumerate main --away 3 --lose-answer
run never --reenumerate boot --never-return
run replug --reenumerate boot --away 25 -- /reconnect:40

python3 - "${results[@]}" <<'PY'
import json, re, sys

def seconds(text):
    parts = [float(p) for p in text.split(":")]
    return sum(p * 60 ** i for i, p in enumerate(reversed(parts)))

def measure(dir):
    fields = {}
    with open(dir + "/time.txt") as f:
        for line in f:
            key, _, value = line.strip().rpartition(": ")
            fields[key] = value
    wall = seconds(fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"])
    cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    try:
        with open(dir + "/report.json") as f:
            report = json.load(f)
    except (OSError, ValueError):
        report = {}
    return wall, cpu, report

runs = {}
runs_dir = {}
for item in sys.argv[1:]:
    name, code, sim_code, dir = item.split(" ", 3)
    runs[name] = (int(code), int(sim_code), *measure(dir))
    runs_dir[name] = dir

plain_wall, plain_cpu = runs["plain"][2], runs["plain"][3]
expect = {  # exit code, image whole, extra seconds allowed over the plain run
    "plain": (0, True, None),
    "same-name": (0, True, 3 + 3),
    "new-name": (0, True, 3 + 3),
    "beside-silent": (0, True, 3 + 6),
    "answer-lost": (0, True, 3 + 3),
    "main-answered": (0, True, 3 + 3),
    "main-answer-lost": (0, True, 3 + 3),
    "never": (1, False, None),
    "replug": (0, True, 25 + 3),
}
ok_all = True
print(f"{'case':18} {'exit':>4} {'image':>6} {'wall s':>7} {'over plain':>10}  reconnections")
for name, (code, sim_code, wall, cpu, report) in runs.items():
    want_code, want_image, allowed = expect[name]
    image = sim_code == 0
    over = wall - plain_wall
    good = code == want_code and image == want_image and (allowed is None or over <= allowed)
    if name.startswith("main-"):
        # The reset line reached the modem after its return.
        with open(runs_dir[name] + "/transcript.json") as f:
            good = good and json.load(f).get("resets") == 1
    if name == "never":
        # Ends within the wait and 5 s of the modem's leaving, i.e. of its
        # "ATGBOOT5"; the path before it takes what the plain run takes to get there.
        good = good and report.get("outcome") == "port-lost"
    ok_all = ok_all and good
    back = ", ".join(f"{r['from']}->{r['to']} {r['moment']} {r['after_ms']} ms"
                     for r in report.get("reconnections", []))
    limit = "" if allowed is None else f" (<= {allowed} s)"
    print(f"{name:18} {code:>4} {'whole' if image else '-':>6} {wall:7.2f} {over:+10.2f}{limit:12}"
          f" {back or report.get('outcome_text', '')}  {'ok' if good else 'NOT MET'}")
replug_wall, replug_cpu = runs["replug"][2], runs["replug"][3]
wait = replug_wall - plain_wall
share = (replug_cpu - plain_cpu) / wait if wait > 0 else 0
print(f"CPU while waiting   {max(share, 0) * 100:.3f}% over {wait:.1f} s (<= 1%: "
      f"{'ok' if share <= 0.01 else 'NOT MET'})")
sys.exit(0 if ok_all and share <= 0.01 else 1)
PY
