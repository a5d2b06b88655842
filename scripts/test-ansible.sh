#!/usr/bin/env bash
# Runs deploy/ansible/update-modems.yml with ansible-core against localhost
# and pelnix-modemsim, once per case below: an update, a modem that needs
# none (with relative paths given from another folder), a check that finds an
# update available (the updater's --check in pelnix_args, and
# ansible-playbook --check), and a check that finds no modem, the only case
# that fails. Needs the Linux build (scripts/build.sh); BUILD_DIR
# overrides build/. Prints PASS or FAIL per case; exit code 1 on a failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
# shellcheck source=modemsim.sh
source scripts/modemsim.sh
modemsim_scratch

bash scripts/make-demo-package.sh "$build" "$work/package" 30000 >/dev/null || exit 1
mkdir -p "$work/drive_c" "$work/windows" "$work/hkcu" "$work/state" "$work/dev" "$work/elsewhere"
# PELNIX_DEV: an empty folder, so that a run that finds no modem on COM1 to
# COM4 probes none of this machine's own serial ports.
cat >"$work/vars.json" <<JSON
{
  "pelnix_package": "$work/package/pelnix-demo",
  "pelnix_reports_dir": "$work/reports",
  "pelnix_args": ["/ud"],
  "pelnix_environment": {
    "PELNIX_COM1": "/nonexistent", "PELNIX_COM2": "$work/com2",
    "PELNIX_COM3": "/nonexistent", "PELNIX_COM4": "/nonexistent",
    "PELNIX_DEV": "$work/dev",
    "PELNIX_DRIVE_C": "$work/drive_c", "PELNIX_WINDIR": "$work/windows",
    "PELNIX_HKCU": "$work/hkcu", "XDG_STATE_HOME": "$work/state"
  }
}
JSON

failed=0
# play NAME MODEM CHANGED FAILED OUTCOME [DIR [REPORT [ARGS...]]]: one run of
# the play, started in DIR (default: the source tree), against a modem that
# reports MODEM ("-": none; the package updates M1.00). The recap must say
# CHANGED and FAILED, and the report fetched to REPORT (default: the
# absolute reports folder of vars.json) must hold OUTCOME. ARGS go to
# ansible-playbook after the variables of vars.json.
play() {
  local name=$1 version=$2 changed=$3 fails=$4 outcome=$5 dir=${6:-$root}
  local report=${7:-$work/reports/localhost.json}
  shift 7 2>/dev/null || shift $#
  local out="$work/play.out" problems=() want_rc=0 rc stray started=$SECONDS
  [ "$fails" -eq 0 ] || want_rc=2
  rm -rf "$work/reports" "$work/elsewhere/reports"
  touch "$work/start"
  if [ "$version" != - ]; then
    modemsim_start "$build/apps/pelnix-modemsim/pelnix-modemsim" "$work/com2" "$work/modemsim.out" \
      --vendor "Veltane V.92 Data/Fax Modem" --main-version "$version" --product-code 007 \
      --verdict-delay 1000 ||
      problems+=("the simulated modem did not start")
  fi
  (cd "$dir" && ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0 \
    timeout -k 10 120 ansible-playbook -i localhost, -c local \
    -e "@$work/vars.json" "$@" "$root/deploy/ansible/update-modems.yml") >"$out" 2>&1
  rc=$?
  modemsim_stop
  [ "$rc" -eq "$want_rc" ] || problems+=("ansible-playbook exit code $rc, not $want_rc")
  grep -qE "^localhost +: ok=[0-9]+ +changed=$changed +unreachable=0 +failed=$fails " "$out" ||
    problems+=("the recap does not say changed=$changed, failed=$fails")
  [ -s "$report" ] || problems+=("no report fetched to $report")
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["outcome"] != sys.argv[2])' \
    "$report" "$outcome" 2>/dev/null || problems+=("the report's outcome is not $outcome")
  stray=$(find deploy/ansible -name localhost.json -newer "$work/start")
  [ -z "$stray" ] || problems+=("a report landed beside the playbook: $stray")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS ansible: $name: changed=$changed, failed=$fails, report '$outcome'" \
      "($((SECONDS - started)) s)"
  else
    echo "FAIL ansible: $name: $(printf '%s; ' "${problems[@]}")"
    cat "$out"
    failed=1
  fi
}

play "update" M1.00 1 0 updated
play "nothing needed, relative paths from another folder" M2.00 0 0 not-needed \
  "$work/elsewhere" "$work/elsewhere/reports/localhost.json" \
  -e '{"pelnix_reports_dir": "reports", "pelnix_package": "../package/pelnix-demo"}'
play "--check in pelnix_args, update available" M1.00 1 0 update-available "" "" \
  -e '{"pelnix_args": ["/ud", "--check"]}'
play "ansible-playbook --check, update available" M1.00 1 0 update-available "" "" --check
play "ansible-playbook --check, no modem" - 0 1 no-modem "" "" --check
exit "$failed"
