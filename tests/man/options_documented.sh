#!/usr/bin/env bash
# Every option a program's --help lists has an entry in its manual page,
# and every option entry of the page is one the program takes.
#
#   options_documented.sh PAGE PROGRAM [SUBCOMMAND...]
#
# With subcommands, the options of each subcommand's --help count.
set -u

page=$1
program=$2
shift 2

help_text() {
    if [ $# -eq 0 ]; then
        "$program" --help
    else
        for command in "$@"; do "$program" "$command" --help; done
    fi
}

# The option column of CLI11's help: lines that begin with two blanks and a
# dash (a wrapped description's lines begin with more, and may begin with
# an option it mentions).
if ! help=$(help_text "$@"); then
    echo "$program --help failed"
    exit 1
fi
taken=$(printf '%s\n' "$help" | grep -oE '^  (-[A-Za-z],)?--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*' | sort -u)

# The tag lines of the page's .TP and .TQ entries, with roff's \- as -.
documented=$(awk 'tag { print; tag = 0 } /^\.T[PQ]/ { tag = 1 }' "$page" |
             sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u)

if [ -z "$taken" ]; then
    echo "no options found in the help of $program"
    exit 1
fi

status=0
for option in $taken; do
    if ! printf '%s\n' "$documented" | grep -qx -- "$option"; then
        echo "$page: no entry for $option, which $program takes"
        status=1
    fi
done
for option in $documented; do
    if ! printf '%s\n' "$taken" | grep -qx -- "$option"; then
        echo "$page: an entry for $option, which $program does not take"
        status=1
    fi
done
exit $status
