#!/usr/bin/env bash
# talverin and talverin-ports with COM1 on rfc2217:// against serial servers
# that misbehave (build/hostile_server, the tests' fake server with one of
# its scripts), each case RUNS times: how the run ends (exit status, the
# completion message), the seconds from SIGINT to the exit, and the peak
# RSS (VmHWM). Prints table rows for bench/run.
# Usage: bench/rfc2217_hostile_figures.sh [BUILD-DIR] [RUNS]   (default 5)
set -uo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
runs=${2:-5}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
for program in talverin talverin-ports hostile_server; do
    [[ -x $build/$program ]] || { echo "rfc2217_hostile_figures: no $build/$program: run ./build.sh bench first" >&2; exit 1; }
done
# Only COM1 is the remote port; no other slot may reach the machine's ports.
export TALVERIN_COM2=none TALVERIN_COM3=none TALVERIN_COM4=none
export TALVERIN_LPT1=none TALVERIN_LPT2=none TALVERIN_LPT3=none TALVERIN_LPT4=none
export TALVERIN_PROGRESS=off

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until FILE holds TEXT; false after SECONDS (default 20).
wait_for() {
    local file=$1 text=$2 tries=0 limit=$((${3:-20} * 100))
    until grep -q -- "$text" "$file" 2>/dev/null; do
        ((++tries < limit)) || return 1
        sleep 0.01
    done
}

# Starts hostile_server with ARGS: sets server_pid and url.
start_server() {
    rm -f "$work/server.out"
    "$build/hostile_server" "$@" >"$work/server.out" &
    server_pid=$!
    pids+=("$server_pid")
    wait_for "$work/server.out" "listening on" || { echo "rfc2217_hostile_figures: no server" >&2; exit 1; }
    url=rfc2217://127.0.0.1:$(sed -n 's/listening on //p' "$work/server.out")
}

stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
}

hwm_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null; }

# talverin sending examples/ with SWITCHES to $url in the background: sets pc.
start_talverin() {
    env -C "$source_dir" TALVERIN_COM1="$url" "$build/talverin" examples "$@" >"$work/pc.out" 2>"$work/pc.err" &
    pc=$!
    pids+=("$pc")
}

# SIGINT to PID, then the milliseconds to its end, to within a few (or
# "killed" after 10 s)
# and its status: sets took and status.
interrupt() {
    local pid=$1 sent ended
    sent=$EPOCHREALTIME
    kill -INT "$pid"
    local waited=0
    while kill -0 "$pid" 2>/dev/null && ((waited < 5000)); do
        sleep 0.002
        ((++waited))
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        took=killed
        status=killed
        return
    fi
    wait "$pid"
    status=$?
    ended=$EPOCHREALTIME
    took=$(awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
}

# The card's bytes on the wire, from a server that serves.
start_server none bytes 0
start_talverin
wait "$pc" || { echo "rfc2217_hostile_figures: the card did not go through" >&2; cat "$work/pc.err" >&2; exit 1; }
wait_for "$work/server.out" "^wire " 5 || true
wire=$(sed -n 's/^wire //p' "$work/server.out")
stop_server

# 1. The credit for the last byte, then the connection closed: before the
# byte comes, or once it has come, unread.
for misdeed in credits-then-closes credits-then-closes-unread; do
    completed=0 exited_zero=0 held=0
    for ((i = 0; i < runs; i++)); do
        start_server "$misdeed" bytes $((wire - 1))
        start_talverin
        sleep 3
        if kill -0 "$pc" 2>/dev/null; then
            ((++held))
            interrupt "$pc"
        else
            wait "$pc" && ((++exited_zero))
        fi
        grep -q "Transfer Completed!" "$work/pc.out" && ((++completed))
        stop_server
    done
    echo "talverin, server $misdeed after the last-but-one byte | $completed of $runs 'Transfer Completed!', $exited_zero exit 0, $held still waiting after 3 s | |"
done

# 2. Mid-card, a stream the run must not be stuck in: SIGINT to exit, and
# the peak RSS after 3 s of it.
for misdeed in stops-reading floods-data floods-options floods-modem-states floods-nops endless-sub; do
    times=() peak=0 statuses=()
    for ((i = 0; i < runs; i++)); do
        start_server "$misdeed" bytes 1000
        start_talverin
        wait_for "$work/server.out" misbehaving || true
        sleep 3
        hwm=$(hwm_kib "$pc")
        ((${hwm:-0} > peak)) && peak=$hwm
        interrupt "$pc"
        times+=("$took")
        statuses+=("$status")
        stop_server
    done
    echo "talverin, server $misdeed mid-card, SIGINT to exit | ${times[*]} ms (exit ${statuses[*]}) | peak RSS $((peak / 1024)) MiB |"
done

# 3. SIGINT while a slow server holds the opening (every answer 1.5 s late).
outcomes=()
for ((i = 0; i < runs; i++)); do
    start_server none bytes 0 serves 1500
    start_talverin /C1
    wait_for "$work/server.out" accepted || true
    sleep 0.5
    interrupt "$pc"
    tail_text=$(tail -c 6 "$work/pc.out" | tr -d '\r\n')
    outcomes+=("$status:${tail_text:-none}:${took}ms")
    stop_server
done
echo "talverin /C1, SIGINT during a slow opening | ${outcomes[*]} (status:console end:time) | |"

# 4. A server that refuses BINARY.
start_server none bytes 0 refuses-binary
start_talverin /C1
sleep 4
if kill -0 "$pc" 2>/dev/null; then interrupt "$pc"; else wait "$pc"; status=$?; fi
stop_server
wait_for "$work/server.out" "^wire " 2 || true
echo "talverin /C1, server refuses BINARY | exit $status, $(sed -n 's/^wire //p' "$work/server.out") card bytes sent | |"

# 5. A name that does not resolve, a scope that does not exist, a bad literal.
for url in rfc2217://no-such-host.invalid:2217 "rfc2217://[fe80::1%nosuchif]:2217" "rfc2217://[zz::1]:2217"; do
    env -C "$source_dir" TALVERIN_COM1="$url" "$build/talverin" examples /C1 >"$work/pc.out" 2>"$work/pc.err" &
    pc=$!
    pids+=("$pc")
    sleep 2
    if kill -0 "$pc" 2>/dev/null; then interrupt "$pc"; verdict="waits; SIGINT: exit $status"; else
        wait "$pc"
        verdict="exit $?"
    fi
    ports=$(env TALVERIN_COM1="$url" "$build/talverin-ports" | sed -n '2p' | sed 's/^ *//')
    echo "talverin /C1 and talverin-ports, COM1 $url | $verdict | talverin-ports: $ports |"
done

# 6. A server that starts listening 3 s after the run began.
start_server none bytes 0 serves 0 3000
start_talverin /C1
waited=0
while kill -0 "$pc" 2>/dev/null && ((waited < 2000)); do sleep 0.01; ((++waited)); done
if kill -0 "$pc" 2>/dev/null; then interrupt "$pc"; verdict="still waiting after 20 s; SIGINT: exit $status"; else
    wait "$pc"
    verdict="exit $?"
fi
grep -q "Transfer Completed!" "$work/pc.out" && verdict="$verdict, Transfer Completed!"
stop_server
echo "talverin /C1, server listening only 3 s later | $verdict | $(head -1 "$work/pc.err") |"

# 7. talverin-ports against a server that floods data from the connection on.
peak=0
for ((i = 0; i < runs; i++)); do
    start_server floods-data accept 0
    TALVERIN_COM1="$url" "$build/talverin-ports" >/dev/null 2>&1 &
    ports_pid=$!
    pids+=("$ports_pid")
    while kill -0 "$ports_pid" 2>/dev/null; do
        hwm=$(hwm_kib "$ports_pid")
        ((${hwm:-0} > peak)) && peak=$hwm
        sleep 0.05
    done
    wait "$ports_pid" 2>/dev/null
    stop_server
done
echo "talverin-ports, server floods data from the start | peak RSS $((peak / 1024)) MiB | |"
