#!/usr/bin/env bash
# Named source checks: each rule is a `git grep -P` over tracked files with a
# message saying what to write instead. Exits 1 when a rule finds something.
#
#   scripts/check-source.sh              check the tree
#   scripts/check-source.sh --list       the rules and their messages
#   scripts/check-source.sh --self-test  plant an example of every rule in a
#                                        scratch repository and show that each
#                                        rule catches its own
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

# name | paths (space-separated pathspecs) | Perl regex | what to write instead
rules=(
  "state-number|src tests apps :!src/common/update_state.h|\\bUpdateState\\s*(==|!=|=)\\s*[0-9]|write State::kName; StateNumber() only where the log prints the number"
  "state-case|src/app|^\\s*case\\s+[0-9]+\\s*:|switch over State::kName, not its number"
  "message-number|src tests apps :!src/common/message_catalogue.cpp|\\bMessageText\\(\\s*[0-9]|\\bLog\\([^;]*,\\s*[0-9]+\\s*\\)|name the message: Msg::kName"
  "at-text-in-core|src/app src/modem src/package src/common :!src/modem/at_protocol.h|^(?:(?!//).)*\"(AT[A-Z&{\\\\]?|(OK|ERROR|NO CARRIER)\\\\r)|the modem's texts live in modem/at_protocol.h (at::k...); a comment may name them"
  "hand-closed-file|src apps tests :!src/common/file_closer.h|^\\s*(std::)?fclose\\([^)]*\\)\\s*;|hold the FILE* in a FileCloser (common/file_closer.h); check fclose's result where a write must be confirmed"
  "record-reads-answers|src/app/run_recorder.* src/app/run_report.* src/app/run_end.cpp src/app/log_file.*|\\bat::|modem/at_protocol\\.h|the record learns what happened from the dialogue's and the state machine's events (DialogueObserver, RunEnded), never by reading the modem's texts"
  "open-by-path|src apps :!src/lz/native_file.cpp :!src/platform :!apps/pelnix-modemsim/pty_pair.cpp|\\b(_w)?fopen\\s*\\(|\\bstd::(i|o)?fstream\\b|(?<![\\w.>])::(_w)?open\\s*\\(|open a path through lz/native_file.h: OpenNativeFile (a regular file read, or a scratch file written in place), ReplacementFile (a file the program owns), CreateNewNativeFile, OpenRegularNativeFile (the log); system files are the platform layer's"
  "the-word|. :!*.md :!scripts/check-source.sh|(?<![A-Za-z])[Ss]pec(?![a-z])|Spec(?![a-z])|[Ss]pecification|\\bSPEC\\b|say what the thing is (a recipe, a layout, the format), not where it was written down"
)

list_rules() {
  for r in "${rules[@]}"; do
    IFS='|' read -r name _ <<<"$r"
    echo "$name: ${r##*|}"
  done
}

# Splits a rule into its name, pathspecs, pattern (which may hold '|') and message.
rule_fields() {
  local r=$1
  name=${r%%|*}
  r=${r#*|}
  paths=${r%%|*}
  r=${r#*|}
  message=${r##*|}
  pattern=${r%|*}
}

check_tree() {
  local failed=0 hits
  for r in "${rules[@]}"; do
    rule_fields "$r"
    # shellcheck disable=SC2086
    hits=$(git grep -nP -e "$pattern" -- $paths 2>/dev/null)
    if [ -n "$hits" ]; then
      failed=$((failed + 1))
      echo "check-source: $name: $message"
      sed 's/^/  /' <<<"$hits"
    fi
  done
  if [ "$failed" -gt 0 ]; then
    echo "check-source: $failed of ${#rules[@]} rules found something"
    return 1
  fi
  echo "check-source: all ${#rules[@]} rules pass"
}

self_test() {
  local here scratch
  here=$PWD
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  mkdir -p "$scratch/scripts" "$scratch/src/app" "$scratch/src/modem" "$scratch/src/common" "$scratch/tests"
  cp "$here/scripts/check-source.sh" "$scratch/scripts/"
  (cd "$scratch" && git init -q && git config user.email t@t && git config user.name t)
  # One planted example per rule, and near-misses that must pass.
  local -A plant=(
    [state-number]='tests/x_test.cpp|  When([](const TForm1& f) { return f.UpdateState == 52; });'
    [state-case]='src/app/x.cpp|    case 55:'
    [message-number]='tests/x_test.cpp|  EXPECT_EQ(line, MessageText(14, 1));'
    [at-text-in-core]='src/modem/x.cpp|  port.Send("ATGBOOT5\r");'
    [hand-closed-file]='src/app/y.cpp|  std::fclose(f);'
    [open-by-path]='src/app/w.cpp|  std::FILE* f = std::fopen(path.c_str(), "wb");'
    [the-word]='src/app/z.h|struct PackageSpec {};'
    [record-reads-answers]='src/app/run_recorder.cpp|  if (alternatives == at::kVerdictAnswers.alternatives) verdict = answer;'
  )
  cat >"$scratch/src/app/clean.cpp" <<'EOF'
// Inspects the specific answer; a special case, respectfully.
void Clean() {
  UpdateState = StateNumber(State::kFinal);
  Log(Msg::kComplete);
  if (std::fclose(f) != 0) return;
}
EOF
  (cd "$scratch" && git add -A && git commit -qm clean)
  if ! (cd "$scratch" && bash scripts/check-source.sh >/dev/null); then
    echo "check-source self-test: the clean tree fails"
    (cd "$scratch" && bash scripts/check-source.sh)
    return 1
  fi
  local failed=0 name file line out
  for name in "${!plant[@]}"; do
    file=${plant[$name]%%|*}
    line=${plant[$name]#*|}
    (cd "$scratch" && mkdir -p "$(dirname "$file")" && printf '%s\n' "$line" >"$file" && git add "$file")
    out=$(cd "$scratch" && bash scripts/check-source.sh)
    if grep -q "^check-source: $name:" <<<"$out" && grep -q "$file" <<<"$out"; then
      echo "check-source self-test: $name catches its example"
    else
      echo "check-source self-test: $name missed: $line"
      failed=1
    fi
    (cd "$scratch" && git rm -qf "$file")
  done
  return $failed
}

case "${1:-}" in
  --list) list_rules ;;
  --self-test) self_test ;;
  "") check_tree ;;
  *)
    echo "usage: scripts/check-source.sh [--list | --self-test]" >&2
    exit 2
    ;;
esac
