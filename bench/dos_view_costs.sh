#!/usr/bin/env bash
# What the hosted DOS view costs a file: stat calls (strace) and heap
# allocations (valgrind) of a whole talverin-sim run over a tree of 900
# small files in 30 directories, each figure per file.
# Usage: bench/dos_view_costs.sh [BUILD-DIR]   (needs strace and valgrind)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
for tool in strace valgrind; do
    command -v "$tool" >/dev/null || { echo "dos_view_costs: needs $tool (apt-get install $tool)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for d in $(seq 1 30); do
    mkdir -p "$work/SRC/D$d"
    for f in $(seq 1 30); do echo "data $d $f" >"$work/SRC/D$d/F$f.TXT"; done
done
files=$(find "$work/SRC" -type f | wc -l)
run=("$build/talverin-sim" --drive "C=$work" -- 'C:\SRC')
stats=$(strace -f -c -e trace=stat,newfstatat,lstat,statx,fstat "${run[@]}" 2>&1 >/dev/null |
    awk '$NF == "total" { print $4 }')
allocs=$(valgrind --leak-check=no "${run[@]}" 2>&1 >/dev/null |
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' | tr -d ,)
awk -v files="$files" -v stats="$stats" -v allocs="$allocs" 'BEGIN {
    printf "tree: %d files\n", files
    printf "stat calls per file   %6.2f  (%d in all)\n", stats / files, stats
    printf "allocations per file  %6.2f  (%d in all, the run included)\n", allocs / files, allocs
}'
