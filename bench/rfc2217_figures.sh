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
# SIGINT to its exit then. Over loopback also the system calls of a whole
# card, by call, per byte on the wire, and what each byte more costs:
# counted by perf where it can (root, tracepoints), else by strace -f -c,
# which slows talverin so that an ACK is more often there before it waits;
# and the heap allocations each byte more costs (valgrind). Each of those
# cards is checked against talverin-sim's, wire and image.
# Prints table rows for bench/run.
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

# What counts the calls: "perf", "strace" or nothing.
counter=
if perf stat -x, -e raw_syscalls:sys_enter -o "$work/perf.probe" -- true 2>/dev/null &&
    grep -q '^[0-9]' "$work/perf.probe"; then
    counter=perf
elif command -v strace >/dev/null; then
    counter=strace
fi
# Counted each on its own; the rest together.
counted_calls=(sendto ppoll recvfrom ioctl getsockopt clock_nanosleep)

# Sends DRIVE/DIR over loopback with talverin under HOW (perf, strace or
# valgrind) into FILE: "NAME COUNT" lines ("total" among them), or the
# heap allocations; the bytes on the wire into FILE.bytes. The card
# writer's wire and image must be talverin-sim's for the same tree.
send_counted() {
    local how=$1 drive=$2 dir=$3 file=$4
    start_server loopback
    # valgrind in env's place, as it follows no exec.
    local status=0 run=(env -C "$drive" TALVERIN_COM1="$url")
    case $how in
    perf)
        local events=raw_syscalls:sys_enter call
        for call in "${counted_calls[@]}"; do events+=",syscalls:sys_enter_$call"; done
        perf stat -x, -e "$events" -o "$work/counted.raw" -- "${run[@]}" "$build/talverin" "$dir" \
            >/dev/null 2>"$work/pc.err" || status=$?
        awk -F, '$1 ~ /^[0-9]+$/ {
            name = $3
            sub(/^.*:sys_enter_?/, "", name)
            print (name == "" ? "total" : name), $1
        }' "$work/counted.raw" >"$file"
        ;;
    strace)
        strace -f -c -o "$work/counted.raw" "${run[@]}" "$build/talverin" "$dir" \
            >/dev/null 2>"$work/pc.err" || status=$?
        # % time, seconds, usecs/call, calls, [errors], syscall
        awk '$4 ~ /^[0-9]+$/ { print $NF, $4 }' "$work/counted.raw" >"$file"
        ;;
    valgrind)
        "${run[@]}" valgrind --leak-check=no --log-file="$work/counted.raw" "$build/talverin" "$dir" \
            >/dev/null 2>"$work/pc.err" || status=$?
        sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/counted.raw" | tr -d , >"$file"
        ;;
    esac
    wait "$device_pid" || status=$?
    if ((status != 0)); then
        echo "rfc2217_figures: the card did not go through under $how" >&2
        cat "$work/pc.err" "$work/device.err" >&2
        exit 1
    fi
    local upper
    upper=$(tr '[:lower:]' '[:upper:]' <<<"$dir")
    "$build/talverin-sim" --lpt none --com 1 --device com1 --wire "$work/sim.wire" --card "$work/sim.card" \
        --drive "C=$drive" -- "C:\\$upper" >/dev/null
    if ! cmp -s "$work/wire" "$work/sim.wire" || ! cmp -s "$work/card" "$work/sim.card"; then
        echo "rfc2217_figures: the card through the remote port is not talverin-sim's ($drive/$dir, $how)" >&2
        exit 1
    fi
    stat -c %s "$work/wire" >"$file.bytes"
}

# The calls of COUNTED per byte of its card, or, after BASE, of the
# difference per byte of the difference: "3.00 (sendto 1.00, ppoll 1.00,
# ...)", calls under 0.005 a byte in "other".
calls_per_byte() {
    local counted=$1 base=${2:-/dev/null} base_bytes=0
    [[ $base == /dev/null ]] || base_bytes=$(cat "$base.bytes")
    awk -v names="${counted_calls[*]}" -v bytes=$(($(cat "$counted.bytes") - base_bytes)) '
        FILENAME == ARGV[1] { before[$1] = $2; next }
        { now[$1] = $2 }
        END {
            n = split(names, name, " ")
            all = now["total"] - before["total"]
            rest = all
            text = ""
            for (i = 1; i <= n; ++i) {
                count = now[name[i]] - before[name[i]]
                if (count / bytes < 0.005) continue
                rest -= count
                text = text sprintf("%s%s %.2f", text == "" ? "" : ", ", name[i], count / bytes)
            }
            other = rest / bytes
            if (other > -0.005 && other < 0.005) other = 0
            printf "%.2f (%s, other %.2f)", all / bytes, text, other
        }' "$base" "$counted"
}

# Over loopback, the example tree and the same with its one big file 32 KiB
# of 0xFF longer (each sent as IAC IAC): the same units, so what the second
# costs more is what its bytes cost.
call_rows() {
    local what="talverin over RFC 2217, loopback" at="$work/counted"
    mkdir -p "$at/base" "$at/more"
    cp -r "$source_dir/examples" "$at/base/"
    cp -r "$source_dir/examples" "$at/more/"
    head -c 32768 /dev/zero | tr '\0' '\377' >>"$at/more/examples/DOCS/FILLER.DAT"
    if [[ -z $counter ]]; then
        echo "$what, system calls per byte | no perf or strace (Debian: linux-perf, strace) | |"
    else
        send_counted "$counter" "$at/base" examples "$at/base.calls"
        send_counted "$counter" "$at/more" examples "$at/more.calls"
        local bytes whole each
        bytes=$(cat "$at/base.calls.bytes")
        whole=$(calls_per_byte "$at/base.calls")
        each=$(calls_per_byte "$at/more.calls" "$at/base.calls")
        local floor="send, wait, receive: 3"
        printf '%s, examples/ (%d bytes on the wire), system calls per byte, whole card (%s) | %s | %s | %.2f\n' \
            "$what" "$bytes" "$counter" "$whole" "$floor" "$(awk -v t="${whole%% *}" 'BEGIN { print t / 3 }')"
        printf '%s, each byte more (the same tree with 32 KiB of 0xFF more), system calls (%s) | %s | %s | %.2f\n' \
            "$what" "$counter" "$each" "$floor" "$(awk -v t="${each%% *}" 'BEGIN { print t / 3 }')"
    fi
    if ! command -v valgrind >/dev/null; then
        echo "$what, heap allocations per byte | no valgrind (Debian: valgrind) | |"
        return
    fi
    send_counted valgrind "$at/base" examples "$at/base.allocations"
    send_counted valgrind "$at/more" examples "$at/more.allocations"
    awk -v base="$(cat "$at/base.allocations")" -v more="$(cat "$at/more.allocations")" \
        -v bytes=$(($(cat "$at/more.allocations.bytes") - $(cat "$at/base.allocations.bytes"))) -v what="$what" 'BEGIN {
        printf "%s, each byte more (the same trees), heap allocations (valgrind) | %.3f " \
               "(%d for the card of examples/, %d with 32 KiB more) | none | -\n",
               what, (more - base) / bytes, base, more
    }'
}

card_rows loopback "$source_dir" examples "examples/"
call_rows
card_rows 1 "$source_dir" examples "examples/"
card_rows 5 "$source_dir" examples "examples/"
card_rows 5 "$work/small" t "a tree of one file"
card_rows 20 "$work/small" t "a tree of one file"
for ms in loopback 1 5 20; do
    wait_rows "$ms" stopped
    wait_rows "$ms" running
done
