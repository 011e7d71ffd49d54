#!/usr/bin/env bash
# The bash completions of completions/: each loads without a word on stderr
# and registers its function; driven as bash drives them (COMP_WORDS split
# at "=" and ":" as readline splits them), they offer what is written here
# by hand; and the options they offer for each program, and for each
# cardimg command, are exactly the long options its --help lists, so a
# program cannot gain or lose an option unnoticed. Without bash-completion,
# whose helpers they use, the test is skipped (exit 77).
#
# Usage: completions_test.sh COMPLETIONS-DIR TALVERIN-SIM TALVERIN-DEVICE CARDIMG TALVERIN-PORTS
set -uo pipefail

bash_completion=/usr/share/bash-completion/bash_completion
if [[ ! -r $bash_completion ]]; then
    echo "skipped: bash-completion is not installed, whose helpers the completions use"
    exit 77
fi
completions=$(cd "$1" && pwd) || exit 1
shift
declare -A program_path
for path in "$@"; do
    program_path[${path##*/}]=$path
done

work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-completions.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/files/tree"
touch "$work/files/card.img" "$work/files/notes.txt"

# driver.sh COMPLETION-FILE LINE: the replies for LINE with the cursor at
# its end, one a line, sorted.
cat >"$work/driver.sh" <<'DRIVER'
source /usr/share/bash-completion/bash_completion
source "$1"
line=$2
COMP_WORDS=()
word= kind=
for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == ' ' ]]; then
        [[ -z $word ]] || COMP_WORDS+=("$word")
        word= kind=
    elif [[ $c == [=:] ]]; then
        [[ $kind != w ]] || { COMP_WORDS+=("$word"); word=; }
        word+=$c kind=b
    else
        [[ $kind != b ]] || { COMP_WORDS+=("$word"); word=; }
        word+=$c kind=w
    fi
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
read -r _ _ function _ <<<"$(complete -p "${COMP_WORDS[0]}")"
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
DRIVER

failures=0 passes=0
fail() {
    echo "FAILED: $*"
    ((failures++))
}

# replies LINE: what the completion of LINE's program offers, on one line.
replies() {
    local program=${1%% *}
    (cd "$work/files" && bash --norc --noprofile "$work/driver.sh" "$completions/$program" "$1" 2>"$work/err") |
        tr '\n' ' ' | sed 's/ $//'
}

for program in talverin-sim talverin-device cardimg talverin-ports; do
    if ! loaded=$(bash --norc --noprofile -c 'source "$1" && source "$2" && complete -p "$3"' _ \
        "$bash_completion" "$completions/$program" "$program" 2>"$work/err"); then
        fail "completions/$program does not load or registers nothing: $(cat "$work/err")"
    elif [[ -s $work/err ]]; then
        fail "completions/$program writes to stderr as it loads: $(cat "$work/err")"
    elif [[ $loaded != "complete -F "*" $program" ]]; then
        fail "completions/$program registers '$loaded'"
    else
        ((passes++))
    fi
done

# line | the replies, sorted (empty: none)
cases=(
    "cardimg |build check diff extract list"
    "cardimg e|extract"
    "cardimg --|--help --version"
    "cardimg diff --|--all --help --json --reserved"
    "cardimg build -|--force --help --verbose -h -v"
    "cardimg list --reserved |0 16"
    "cardimg check --reserved=1|16"
    "cardimg list |card.img notes.txt tree"
    "cardimg list --source |tree"
    "cardimg extract card.img |tree"
    "cardimg extract --reserved 16 card.img |tree"
    "cardimg diff --json card.img t|tree"
    "cardimg diff card.img tree |"
    "cardimg build |tree"
    "cardimg build tree |card.img notes.txt tree"
    "cardimg build -v tree n|notes.txt"
    "cardimg build tree out.img |"
    "cardimg nosuch |"
    "talverin-sim --device c|com1 com2 com3 com4"
    "talverin-sim --lpt |1 2 3 4 none"
    "talverin-sim --line=|ack error"
    "talverin-sim --drive C=|tree"
    "talverin-sim --drive |"
    "talverin-sim --card |card.img notes.txt tree"
    "talverin-sim --image c|card.img"
    "talverin-sim --report=n|notes.txt"
    "talverin-sim --card-capacity |"
    "talverin-sim --pro|--progress"
    "talverin-sim |tree"
    "talverin-sim --com 1 -- |tree"
    "talverin-sim -- --|"
    "talverin-device --listen |nullmodem: rfc2217: tcp: unix:"
    "talverin-device --listen r|rfc2217:"
    "talverin-device --listen n|nullmodem:"
    "talverin-device --listen nullmodem:|"
    "talverin-device --listen rfc2217:|"
    "talverin-device --listen unix:n|notes.txt"
    "talverin-device --listen=unix:|card.img notes.txt tree"
    "talverin-device --listen tcp:|"
    "talverin-device --serial c|card.img"
    "talverin-device --p|--pace"
    "talverin-ports --lock-dir |tree"
    "talverin-ports --w|--watch"
)
for entry in "${cases[@]}"; do
    line=${entry%%|*}
    expected=${entry#*|}
    got=$(replies "$line")
    if [[ -s $work/err ]]; then
        fail "'$line': stderr: $(cat "$work/err")"
    elif [[ $got != "$expected" ]]; then
        fail "'$line': offers '$got', expected '$expected'"
    else
        ((passes++))
    fi
done

# The long options of a --help text: CLI11's option column.
long_options() {
    grep -oE '^ +(-[A-Za-z],)?--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u | tr '\n' ' ' |
        sed 's/ $//'
}

for command in talverin-sim talverin-device talverin-ports cardimg "cardimg list" "cardimg check" \
    "cardimg extract" "cardimg build" "cardimg diff"; do
    read -r program subcommand <<<"$command"
    if [[ -z ${program_path[$program]:-} ]]; then
        fail "no path to $program given"
        continue
    fi
    if ! help=$("${program_path[$program]}" $subcommand --help); then
        fail "$command --help failed"
        continue
    fi
    taken=$(long_options <<<"$help")
    offered=$(replies "$command --")
    if [[ -z $taken ]]; then
        fail "no options found in the help of $command"
    elif [[ $offered != "$taken" ]]; then
        fail "$command: the completion offers '$offered', --help lists '$taken'"
    else
        ((passes++))
    fi
done

echo "$passes passed, $failures failed"
((failures == 0))
