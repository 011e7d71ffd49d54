#!/usr/bin/env bash
# The same card written twice on the virtual PC, in one run: from its tree
# (talverin-sim C:\SOURCE) and from the image cardimg build made of that
# tree (talverin-sim --image), each the median of REPS runs (default 5)
# taken in turns, so that a change in the machine's load falls on both,
# as a ratio; then
# the peak memory of the --image run that writes the card, against the
# image's size (the card writer's copy is the only whole one). Checks on
# the way that both runs give the card writer the same wire. Prints table
# rows for bench/run.
# Usage: [REPS=N] bench/image_vs_tree.sh BUILD-DIR TREE-ROOT SOURCE
#   e.g. bench/image_vs_tree.sh build /tmp/work/TREE SRC
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
source=$3
for program in talverin-sim cardimg; do
    [[ -x $build/$program ]] || { echo "image_vs_tree: no $build/$program" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/cardimg" build "$root/$source" "$work/card.img" >/dev/null
ports=(--lpt 1 --com none --device lpt1)
"$build/talverin-sim" "${ports[@]}" --drive "C=$root" --wire "$work/tree.wire" -- "C:\\$source" >/dev/null
"$build/talverin-sim" "${ports[@]}" --image "$work/card.img" --wire "$work/image.wire" --card "$work/sent.img" >/dev/null
cmp -s "$work/tree.wire" "$work/image.wire" || { echo "image_vs_tree: the wires differ" >&2; exit 1; }
cmp -s "$work/card.img" "$work/sent.img" || { echo "image_vs_tree: the card is not the image" >&2; exit 1; }
rm -f "$work/tree.wire" "$work/image.wire" "$work/sent.img"

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ms_of() {
    local start
    start=$(now)
    "$@" >/dev/null
    echo $((($(now) - start) / 1000000))
}

files=$(find "$root/$source" -type f | wc -l)
image_bytes=$(stat -c %s "$work/card.img")
tree_times=() image_times=()
for _ in $(seq 1 "${REPS:-5}"); do
    tree_times+=("$(ms_of "$build/talverin-sim" "${ports[@]}" --drive "C=$root" -- "C:\\$source")")
    image_times+=("$(ms_of "$build/talverin-sim" "${ports[@]}" --image "$work/card.img")")
done
tree_ms=$(median "${tree_times[@]}")
image_ms=$(median "${image_times[@]}")
((tree_ms > 0)) || tree_ms=1
awk -v image="$image_ms" -v tree="$tree_ms" -v files="$files" -v bytes="$image_bytes" 'BEGIN {
    printf "talverin-sim --image against the tree, parallel link, %d files, %.1f MiB | %d ms | tree %d ms | %.2f\n",
           files, bytes / 1048576, image, tree, image / tree
}'

if [[ -x /usr/bin/time ]]; then
    peak_kib=$(/usr/bin/time -f %M "$build/talverin-sim" "${ports[@]}" --image "$work/card.img" \
        --card "$work/sent.img" 2>&1 >/dev/null | tail -n 1)
    awk -v peak="$peak_kib" -v image="$image_bytes" 'BEGIN {
        printf "talverin-sim --image --card, peak memory | %.1f MiB | image %.1f MiB | %.2f (goal <= 1.2)\n",
               peak / 1024, image / 1048576, peak * 1024 / image
    }'
else
    echo "talverin-sim --image --card, peak memory | no /usr/bin/time (Debian: time) | |"
fi
