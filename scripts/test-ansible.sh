#!/usr/bin/env bash
# Runs deploy/ansible/update-modems.yml with ansible-core against localhost
# and pelnix-modemsim, twice: a modem that needs the update (the host is
# "changed", its report says "updated"), then a current one ("ok",
# "not-needed"). Needs the Linux build (scripts/build.sh); BUILD_DIR
# overrides build/. Prints PASS or FAIL per run; exit code 1 on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
# shellcheck source=modemsim.sh
source scripts/modemsim.sh
modemsim_scratch

bash scripts/make-demo-package.sh "$build" "$work/package" 30000 >/dev/null || exit 1
mkdir -p "$work/drive_c" "$work/windows" "$work/hkcu" "$work/state"
cat >"$work/vars.json" <<JSON
{
  "pelnix_package": "$work/package/pelnix-demo",
  "pelnix_reports_dir": "$work/reports",
  "pelnix_args": ["/ud"],
  "pelnix_environment": {
    "PELNIX_COM1": "/nonexistent", "PELNIX_COM2": "$work/com2",
    "PELNIX_COM3": "/nonexistent", "PELNIX_COM4": "/nonexistent",
    "PELNIX_DRIVE_C": "$work/drive_c", "PELNIX_WINDIR": "$work/windows",
    "PELNIX_HKCU": "$work/hkcu", "XDG_STATE_HOME": "$work/state"
  }
}
JSON

failed=0
# play MODEM_VERSION CHANGED OUTCOME: one run of the play against a modem
# that reports MODEM_VERSION (the package updates M1.00).
play() {
  local version=$1 changed=$2 outcome=$3 out="$work/play-$1.out" report problems=()
  rm -rf "$work/reports"
  modemsim_start "$build/apps/pelnix-modemsim/pelnix-modemsim" "$work/com2" "$work/modemsim.out" \
    --vendor "Veltane V.92 Data/Fax Modem" --main-version "$version" --product-code 007 \
    --verdict-delay 1000 ||
    problems+=("the simulated modem did not start")
  ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0 \
    timeout -k 10 120 ansible-playbook -i localhost, -c local \
    -e "@$work/vars.json" deploy/ansible/update-modems.yml >"$out" 2>&1
  local rc=$?
  modemsim_stop
  report="$work/reports/localhost.json"
  [ "$rc" -eq 0 ] || problems+=("ansible-playbook exit code $rc")
  grep -qE "^localhost +: ok=[0-9]+ +changed=$changed +unreachable=0 +failed=0 " "$out" ||
    problems+=("the recap does not say changed=$changed, failed=0")
  [ -s "$report" ] || problems+=("no report fetched to $report")
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["outcome"] != sys.argv[2])' \
    "$report" "$outcome" 2>/dev/null || problems+=("the report's outcome is not $outcome")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS ansible: modem $version: changed=$changed, report '$outcome'"
  else
    echo "FAIL ansible: modem $version: $(printf '%s; ' "${problems[@]}")"
    cat "$out"
    failed=1
  fi
}

play M1.00 1 updated
play M2.00 0 not-needed
exit "$failed"
