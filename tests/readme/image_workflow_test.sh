#!/usr/bin/env bash
# The README's workflow on a copy of examples/ (cardimg build, list, diff,
# talverin --image to talverin-device twice, a changed tree, a cut image),
# run line by line as it stands there, in a directory that holds
# examples/ and the card.img that ./build.sh run leaves: what it prints must
# be what the README shows, the stamps aside. The README's own rendering
# holds: the console's LF CR line ends as lines (blank ones dropped, and
# the blank the console ends some with), of a
# device started with "&" only its last line, once the next command is
# done. Its port 47123 is whichever free port the device takes.
#
# Usage: image_workflow_test.sh README BUILD-DIR SOURCE-DIR
set -uo pipefail

readme=$1
build_dir=$(cd "$2" && pwd)
source_dir=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-readme-workflow.XXXXXX")
devices=()
cleanup() {
    local pid
    for pid in "${devices[@]%%:*}"; do
        kill "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The block after the paragraph that begins so, its indent taken off.
awk '
    /^The whole workflow on a copy of `examples\/`/ { seen = 1; next }
    seen && /^    / { inside = 1; print substr($0, 5); next }
    inside { exit }
' "$readme" >"$work/expected"
if ! grep -q '^\$ ' "$work/expected"; then
    echo "FAILED: no workflow block found in $readme"
    echo "0 passed, 1 failed"
    exit 1
fi

scratch=$work/scratch
mkdir "$scratch"
cp -r "$source_dir/examples" "$scratch/examples"
export TZ=UTC
# The stamps the README shows, so that only the changed file's differs.
find "$scratch/examples" -exec touch -h -d '2026-03-14 09:26:52' {} +
echo "the card of ./build.sh run" >"$scratch/card.img"
export PATH=$build_dir:$PATH
for slot in COM1 COM2 COM3 COM4 LPT1 LPT2 LPT3 LPT4; do
    export "TALVERIN_$slot=none"
done

# shown FILE: as the README shows a command's output.
shown() { tr -d '\r' <"$1" | sed 's/ *$//' | grep -v '^$'; }

# Each device started with "&" ends once its PC is done: its last line
# then follows the command that was its PC.
finish_devices() {
    local entry pid err waited still=()
    for entry in "${devices[@]}"; do
        pid=${entry%%:*} err=${entry#*:}
        for ((waited = 0; waited < 100; waited++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            still+=("$entry")
        else
            wait "$pid"
            tail -n 1 "$err" >>"$work/actual"
        fi
    done
    devices=("${still[@]}")
}

port=47123
count=0
: >"$work/actual"
while IFS= read -r line; do
    [[ $line == '$ '* ]] || continue
    command=${line#\$ }
    echo "$line" >>"$work/actual"
    count=$((count + 1))
    if [[ $command == *' &' ]]; then
        err=$work/device$count.err
        # It takes a free port for the one the README names.
        device_command=${command% &}
        (cd "$scratch" && eval "exec ${device_command//47123/0}" 2>"$err") &
        devices+=("$!:$err")
        for ((waited = 0; waited < 100; waited++)); do
            listening=$(sed -n 's/^talverin-device: listening on rfc2217:127\.0\.0\.1:\([0-9]*\)$/\1/p' "$err" 2>/dev/null)
            [[ -z $listening ]] || break
            sleep 0.1
        done
        port=${listening:-47123}
        continue
    fi
    (cd "$scratch" && eval "${command//47123/$port}") >"$work/output" 2>&1
    shown "$work/output" >>"$work/actual"
    finish_devices
done <"$work/expected"

stamps() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/<stamp>/g' "$1"; }
if differences=$(diff <(stamps "$work/expected") <(stamps "$work/actual")); then
    [[ $(cat "$scratch/card.img") == "the card of ./build.sh run" ]] || {
        echo "FAILED: the workflow wrote over ./build.sh run's card.img"
        echo "0 passed, 1 failed"
        exit 1
    }
    echo "ok: the README's workflow on examples/ prints what the README shows ($count commands)"
    echo "1 passed, 0 failed"
    exit 0
fi
echo "FAILED: the README's workflow prints otherwise (< README, > run):"
echo "$differences"
echo "0 passed, 1 failed"
exit 1
