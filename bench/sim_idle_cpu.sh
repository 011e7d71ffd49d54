#!/usr/bin/env bash
# What a talverin-sim run that nobody answers costs the host: the share of
# a core it takes (user + system time over wall time, from /proc) over a
# stretch that starts once the silence notice is out, for a machine with no
# device on its ports and for a device that stops taking bytes. Prints
# table rows for bench/run.
# Usage: bench/sim_idle_cpu.sh [BUILD-DIR] [SECONDS]   (default 5 s)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
seconds=${2:-5}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sim=$build/talverin-sim
[[ -x $sim ]] || { echo "sim_idle_cpu: no $sim" >&2; exit 1; }
ticks_per_second=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now_ns() { date +%s%N; }

share() {
    local what=$1
    shift
    "$sim" --silence-notice 0.5 "$@" --drive "C=$source_dir" -- 'C:\EXAMPLES' >/dev/null 2>&1 &
    local pid=$!
    # The notice is due after half a second; the stretch starts after it.
    sleep 1
    local ticks_before wall_before ticks_after wall_after
    ticks_before=$(cpu_ticks "$pid")
    wall_before=$(now_ns)
    sleep "$seconds"
    ticks_after=$(cpu_ticks "$pid")
    wall_after=$(now_ns)
    kill -INT "$pid"
    wait "$pid" || true
    awk -v what="$what" -v ticks=$((ticks_after - ticks_before)) -v hz="$ticks_per_second" \
        -v wall=$((wall_after - wall_before)) -v seconds="$seconds" 'BEGIN {
        printf "talverin-sim, %s, CPU over %d s after the notice | %.1f%% of a core | | (goal <= 5)\n",
               what, seconds, 100 * ticks / hz / (wall / 1e9), seconds
    }'
}

share "--device none" --device none
share "a device that stops" --stall-after-bytes 1000
