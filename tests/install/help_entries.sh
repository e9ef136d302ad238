# Helpers for the tests that hold the manual page and the completion to the
# program's own help (sourced). ZYR_CLI must name the built program.

# The subcommands the program's help lists, one per line.
help_subcommands() {
  "$ZYR_CLI" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}'
}

# The option names of SUBCOMMAND's help ("-o", "--output", ...), one per line.
help_options() {
  "$ZYR_CLI" help "$1" | sed -n '/^Options:/,$p' | awk '/^  -/ {print $1}' | tr ',' '\n' |
    grep -v -x -e '-h' -e '--help'
}

# The words of an enum option of SUBCOMMAND, as "{a,b}" in its help.
help_choices() {
  "$ZYR_CLI" help "$1" | grep -o -- "$2 [A-Z_]*:{[^}]*}" | sed 's/.*{\(.*\)}/\1/' | tr ',' '\n'
}
