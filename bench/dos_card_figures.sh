#!/usr/bin/env bash
# TALVERIN.EXE in DOSBox sending a whole card over COM1, DOSBox's nullmodem
# line, to talverin-device --listen nullmodem: bytes per second from the
# link's opening to the complete card (DOSBox's start left out), against the
# 1,920 B/s of a real 38400-baud line with one ACK a byte, and against the
# bound DOSBox's own UART sets. DOSBox 0.74 looks for the answer to a byte
# once, when its model has sent the byte (1/8 of a byte time to leave the
# holding register, one byte time on the wire, 10 us more: 303 us at 38400
# 8N1, so at most 3,300 B/s), and otherwise only at its next poll of the
# connection, once per emulated millisecond. How much emulated time passes
# before the answer is back decides which: rows for the settings that show
# it. Prints table rows for bench/run.
# Usage: bench/dos_card_figures.sh [BUILD-DIR]
# Environment: TALVERIN_DOS_EXE, the EXE (default: build-dos/TALVERIN.EXE)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
exe=${TALVERIN_DOS_EXE:-$source_dir/build-dos/TALVERIN.EXE}
what="TALVERIN.EXE in DOSBox over nullmodem to talverin-device, whole card"

skip() {
    echo "$what | skipped: $1 | |"
    exit 0
}
[[ -x $build/talverin-device ]] || { echo "dos_card_figures: no $build/talverin-device: run ./build.sh bench first" >&2; exit 1; }
command -v dosbox >/dev/null || skip "no dosbox (Debian: dosbox)"
command -v nasm >/dev/null || skip "no nasm (Debian: nasm)"
[[ -f $exe ]] || skip "no $exe (./build.sh dos builds it)"

work=$(mktemp -d)
device_pid=
cleanup() {
    [[ -z $device_pid ]] || kill "$device_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/tools"
cp "$exe" "$work/tools/TALVERIN.EXE"
nasm -f bin -o "$work/tools/LINGER.COM" "$source_dir/tests/dos/linger.asm"
# Random bytes: 0xFF, which the line doubles, as often as any other.
for kib in 16 32; do
    mkdir -p "$work/tree$kib/SRC"
    head -c $((kib << 10)) /dev/urandom >"$work/tree$kib/SRC/DATA.BIN"
done

# One card: prints the wire's bytes and the seconds from the link's opening
# to the complete card, as the device told them on stderr.
card() {
    local kib=$1 cpu=$2 run=$work/run
    local cpu_lines=${cpu//,/$'\n'}
    rm -rf "$run"
    mkdir -p "$run/out"
    timeout 300 "$build/talverin-device" --listen nullmodem:127.0.0.1:0 --wire "$run/wire" \
        2> >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$run/device.err") &
    device_pid=$!
    local serial= tries
    for ((tries = 0; tries < 200; tries++)); do
        serial=$(sed -n 's/^[0-9.]* talverin-device: for DOSBox: serial1=//p' "$run/device.err")
        [[ -z $serial ]] || break
        sleep 0.05
    done
    [[ -n $serial ]] || { echo "dos_card_figures: talverin-device did not listen" >&2; exit 1; }
    cat >"$run/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
$cpu_lines
[mixer]
nosound=true
[speaker]
pcspeaker=false
disney=false
[serial]
serial1=$serial
[autoexec]
mount c "$work/tree$kib"
mount d "$work/tools"
mount e "$run/out"
c:
D:\\TALVERIN.EXE /C1 C:\\SRC > E:\\CONSOLE.TXT
D:\\LINGER.COM
exit
CONF
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$run timeout 300 \
        dosbox -conf "$run/dosbox.conf" -noconsole >"$run/dosbox.log" 2>&1 </dev/null || true
    local status=0
    wait "$device_pid" || status=$?
    device_pid=
    # The stamps are written by the reader of the device's stderr.
    for ((tries = 0; tries < 100; tries++)); do
        grep -q 'the card is complete\|hung up\|ended' "$run/device.err" && break
        sleep 0.05
    done
    if ((status != 0)); then
        echo "dos_card_figures: the card did not go through with $cpu (device status $status)" >&2
        cut -d ' ' -f 2- "$run/device.err" >&2
        exit 1
    fi
    local opened completed
    opened=$(sed -n 's/^\([0-9.]*\) talverin-device: the link is open.*/\1/p' "$run/device.err")
    completed=$(sed -n 's/^\([0-9.]*\) talverin-device: the card is complete.*/\1/p' "$run/device.err")
    awk -v bytes="$(stat -c %s "$run/wire")" -v a="$opened" -v b="$completed" 'BEGIN { printf "%d %.3f\n", bytes, b - a }'
}

# row KIB CPU-SETTINGS WORDS [ceiling]: a figure against the line, and the
# main one against DOSBox's bound too.
row() {
    local kib=$1 cpu=$2 words=$3 bytes seconds
    read -r bytes seconds < <(card "$kib" "$cpu")
    awk -v what="$what, $kib KiB file, $words ($bytes bytes on the wire)" -v bytes="$bytes" -v s="$seconds" \
        -v ceiling="${4:-}" 'BEGIN {
        rate = bytes / s
        printf "%s | %.0f B/s (%.2f s) | line 1,920 B/s | %.2f (goal >= 1)\n", what, rate, s, rate / 1920
        if (ceiling != "") {
            bound = 1 / ((1 / 8 + 1) * 10 / 38400 + 0.00001)
            printf "%s, against DOSBox'\''s UART: one byte each 9/8 byte time + 10 us | %.0f B/s | %.0f B/s | %.2f\n",
                   what, rate, bound, rate / bound
        }
    }'
}

row 32 "core=normal,cycles=max" "core=normal cycles=max (the DOS cases' settings)" ceiling
row 16 "core=normal,cycles=auto" "cycles=auto (DOSBox's default: 3,000 cycles a millisecond in real mode)"
row 16 "core=dynamic,cycles=max" "core=dynamic cycles=max"
row 16 "core=normal,cycles=fixed 400000" "core=normal cycles=fixed 400000"
