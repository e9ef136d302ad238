#!/usr/bin/env bash
# manual_page_test.sh PAGE ZYR_CLI: the manual page is clean under
# `mandoc -T lint`, renders with `man -l`, and has a section for every
# subcommand the program's help lists, naming each of its options.
set -euo pipefail
page=$1
export ZYR_CLI=$2
source "$(dirname "$0")/help_entries.sh"
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

lint=$(mandoc -T lint "$page" 2>&1) || true
[ -z "$lint" ] || fail "mandoc -T lint: $lint"
MANPAGER=cat MANWIDTH=80 man -l "$page" 2>/dev/null | grep '^EXIT STATUS' >/dev/null || fail "man -l does not render the page"

for sub in $(help_subcommands); do
  [ "$sub" = help ] && continue
  section=$(awk -v s="$sub" '$0 == ".Ss " s {on = 1; next} /^\.S[sh] / {on = 0} on' "$page")
  if [ -z "$section" ]; then
    fail "no section for $sub"
    continue
  fi
  for option in $(help_options "$sub"); do
    grep -- "Fl ${option#-}\b" <<<"$section" >/dev/null || fail "$sub: $option is not described"
  done
done
environment=$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n '/^ENVIRONMENT/,/^FILES/p')
for variable in ZYR_LOG ZYR_LOG_FORMAT ZYR_KERNEL_CACHE XDG_CACHE_HOME HOME TMPDIR BRISEN_SDK_ENABLED; do
  grep -w -- "$variable" <<<"$environment" >/dev/null || fail "the environment variable $variable is missing"
done
exit $status
