#!/usr/bin/env bash
# talverin with COM1 on rfc2217:// against talverin-device --listen
# rfc2217:, over loopback and through a relay that holds every chunk 1, 5
# or 20 ms each way. For a whole card: bytes per second against the line's
# 1,920 B/s (38400 baud, a byte and its ACK), and the run's time against the
# bound a remote port cannot beat, one round trip a byte: the wire's bytes
# times twice the delay, and times the round trip an echo measures on the
# same relay; the run's time is all of it, connecting, the opening requests
# and the closing included. talverin's CPU (user + system over wall time)
# while it sends, and over a stretch while it waits on a server that takes
# no more bytes, stopped (SIGSTOP) or still running, and the time from
# SIGINT to its exit then. Prints table rows for bench/run.
# Usage: bench/rfc2217_figures.sh [BUILD-DIR] [SECONDS]   (wait stretch, default 5 s)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
seconds=${2:-5}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
for program in talverin talverin-device delay_relay; do
    [[ -x $build/$program ]] || { echo "rfc2217_figures: no $build/$program: run ./build.sh bench first" >&2; exit 1; }
done
# Only COM1 is the remote port; no other slot may reach the machine's ports.
export TALVERIN_COM2=none TALVERIN_COM3=none TALVERIN_COM4=none
export TALVERIN_LPT1=none TALVERIN_LPT2=none TALVERIN_LPT3=none TALVERIN_LPT4=none

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A tree of one small file, for the longest delay.
mkdir -p "$work/small/t"
printf 'remote\r\n' >"$work/small/t/a.txt"

# Waits until FILE holds TEXT; fails after 20 s.
wait_for() {
    local file=$1 text=$2 tries=0
    until grep -q -- "$text" "$file" 2>/dev/null; do
        ((++tries < 2000)) || { echo "rfc2217_figures: no '$text' in $file" >&2; cat "$file" >&2; exit 1; }
        sleep 0.01
    done
}

# Starts the device and, for a delay, the relay in front of it: sets
# device_pid and url.
start_server() {
    local ms=$1
    shift
    rm -f "$work/card" "$work/wire" "$work/device.err" "$work/relay.out"
    "$build/talverin-device" --listen rfc2217:127.0.0.1:0 --card "$work/card" --wire "$work/wire" "$@" \
        2>"$work/device.err" &
    device_pid=$!
    pids+=("$device_pid")
    wait_for "$work/device.err" "listening on rfc2217:127.0.0.1:"
    local port
    port=$(sed -n 's/.*listening on rfc2217:127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/device.err")
    if [[ $ms == loopback ]]; then
        url=rfc2217://127.0.0.1:$port
        return
    fi
    "$build/delay_relay" "$port" "$ms" >"$work/relay.out" &
    pids+=("$!")
    wait_for "$work/relay.out" "listening on"
    url=rfc2217://127.0.0.1:$(sed -n 's/listening on //p' "$work/relay.out")
}

network_of() { [[ $1 == loopback ]] && echo "loopback" || echo "$1 ms each way"; }

card_rows() {
    local ms=$1 drive=$2 dir=$3 tree=$4
    start_server "$ms"
    local timing status=0
    # env runs talverin in its own process: the time is talverin's.
    timing=$({ TIMEFORMAT='%3R %3U %3S'; time env -C "$drive" TALVERIN_COM1="$url" "$build/talverin" "$dir" \
        >/dev/null 2>"$work/pc.err"; } 2>&1) || status=$?
    wait "$device_pid" || status=$?
    if ((status != 0)); then
        echo "rfc2217_figures: the card did not go through at $ms" >&2
        cat "$work/pc.err" "$work/device.err" >&2
        exit 1
    fi
    local bytes rtt_us=0
    bytes=$(stat -c %s "$work/wire")
    # This network's own round trip for one byte and its answer, measured
    # with an echo in place of the device: the floor for a peer like ours.
    [[ $ms == loopback ]] || rtt_us=$("$build/delay_relay" --round-trip "$ms" $((2000 / (2 * ms))))
    read -r real user sys <<<"$timing"
    awk -v net="$(network_of "$ms")" -v tree="$tree" -v bytes="$bytes" -v ms="$ms" -v rtt="$rtt_us" \
        -v real="$real" -v user="$user" -v sys="$sys" 'BEGIN {
        what = sprintf("talverin over RFC 2217, %s, %s (%d bytes on the wire)", net, tree, bytes)
        rate = bytes / real
        printf "%s, whole card | %.0f B/s (%.2f s) | line 1,920 B/s | %.3f\n", what, rate, real, rate / 1920
        if (ms != "loopback") {
            nominal = bytes * 2 * ms / 1000
            measured = bytes * rtt / 1e6
            printf "%s, against one byte a round trip of %g ms | %.2f s | %d x %g ms = %.2f s | %.1f%%\n",
                   what, 2 * ms, real, bytes, 2 * ms, nominal, 100 * nominal / real
            printf "%s, against one byte a round trip as measured with an echo | %.2f s | %d x %.3f ms = %.2f s | %.1f%%\n",
                   what, real, bytes, rtt / 1000, measured, 100 * measured / real
        }
        printf "%s, talverin CPU while sending | %.1f%% of a core (%.3f s) | |\n",
               what, 100 * (user + sys) / real, user + sys
    }'
}

# The time a process has been on a CPU, in nanoseconds: finer than the
# clock ticks of /proc/PID/stat, of which a quiet wait takes one or two.
cpu_ns() { cut -d ' ' -f 1 "/proc/$1/schedstat"; }

# A server that stops answering bytes after 100 of them and, when `held`
# is "stopped", then stops altogether (SIGSTOP): no answer to anything,
# while the network still takes bytes. talverin's CPU over a stretch of the
# wait, then the time from SIGINT to its exit.
wait_rows() {
    local ms=$1 held=$2
    start_server "$ms" --stall-after-bytes 100
    env -C "$source_dir" TALVERIN_COM1="$url" "$build/talverin" examples >/dev/null 2>"$work/pc.err" &
    local pc=$!
    pids+=("$pc")
    wait_for "$work/device.err" "stalled after 100 bytes"
    [[ $held == running ]] || kill -STOP "$device_pid"
    # Settled into the wait for the byte the server will not answer.
    sleep 1
    local cpu_before wall_before cpu_after wall_after
    cpu_before=$(cpu_ns "$pc")
    wall_before=$EPOCHREALTIME
    sleep "$seconds"
    cpu_after=$(cpu_ns "$pc")
    wall_after=$EPOCHREALTIME
    local sent=$EPOCHREALTIME status=0
    kill -INT "$pc"
    wait "$pc" || status=$?
    local ended=$EPOCHREALTIME
    [[ $held == running ]] || kill -CONT "$device_pid"
    wait "$device_pid" || true
    awk -v net="$(network_of "$ms")" -v cpu=$((cpu_after - cpu_before)) \
        -v wall="$(awk -v a="$wall_before" -v b="$wall_after" 'BEGIN { print b - a }')" \
        -v took="$(awk -v a="$sent" -v b="$ended" 'BEGIN { print (b - a) * 1000 }')" -v status="$status" \
        -v seconds="$seconds" -v held="$held" 'BEGIN {
        if (held == "running") {
            what = sprintf("talverin over RFC 2217, %s, server running but taking no bytes", net)
        } else {
            what = sprintf("talverin over RFC 2217, %s, server stopped (SIGSTOP) mid-card", net)
        }
        printf "%s, talverin CPU over %d s of waiting | %.2f%% of a core | |\n", what, seconds, 100 * cpu / 1e9 / wall
        printf "%s, SIGINT to exit | %.0f ms (exit %d) | |\n", what, took, status
    }'
}

card_rows loopback "$source_dir" examples "examples/"
card_rows 1 "$source_dir" examples "examples/"
card_rows 5 "$source_dir" examples "examples/"
card_rows 5 "$work/small" t "a tree of one file"
card_rows 20 "$work/small" t "a tree of one file"
for ms in loopback 1 5 20; do
    wait_rows "$ms" stopped
    wait_rows "$ms" running
done
