#!/usr/bin/env bash
# completion_test.sh COMPLETION ZYR_CLI: the bash completion offers every
# subcommand the program's help lists, each subcommand's options, the words
# of the enum options, and no options after "--".
set -euo pipefail
export ZYR_CLI=$2
source "$(dirname "$0")/help_entries.sh"
source "$1"
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The completions of the command line "$@", the last word being completed.
complete_line() {
  COMP_WORDS=(zyr-cli "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _zyr_cli 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}"
}

offers() {  # offers WORD LINE...
  local word=$1
  shift
  complete_line "$@" | grep -x -- "$word" >/dev/null
}

for sub in $(help_subcommands); do
  offers "$sub" "" || fail "subcommand $sub not offered"
  [ "$sub" = help ] && continue
  offers "$sub" help "" || fail "help $sub not offered"
  for option in $(help_options "$sub"); do
    offers "$option" "$sub" - || fail "$sub: $option not offered"
  done
done
for choice in --group-by --sort-by --kind; do
  for word in $(help_choices profile-query "$choice"); do
    offers "$word" profile-query p "$choice" "" || fail "profile-query $choice: $word not offered"
  done
done
offers sim: load p "--device" "" || fail "--device: sim: not offered"
[ -z "$(complete_line kernel-compile k.bric out -- -)" ] || fail "options offered after --"
exit $status
