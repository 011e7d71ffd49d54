#!/usr/bin/env bash
# Times `cardimg list` on a card image of about 63.5 MiB against `mdir -/`
# on a FAT image of the same tree, in the same run, and prints both medians
# and their ratio.
#
#   bench/cardimg_list_vs_mdir.sh [BUILD-DIR]   (default: build/ of this tree)
#
# REPS (default 15) sets the number of timed runs of each command. Needs the
# built talverin-sim and cardimg; installs mtools and dosfstools with apt-get
# when they are missing. Takes a minute or so: the sim alone needs 10-20 s
# to assemble the 64 MiB card.

set -euo pipefail

BUILD_DIR=${1:-$(dirname "${BASH_SOURCE[0]}")/../build}
REPS=${REPS:-15}
FILES_PER_DIR=250
DIRS=4
# 63.5 MiB over 1,000 files, so the image stays below the 64 MiB card.
TOTAL_BYTES=$((127 * 512 * 1024))
FAT_IMAGE_KIB=$((80 * 1024))

SIM="$BUILD_DIR/talverin-sim"
CARDIMG="$BUILD_DIR/cardimg"
for program in "$SIM" "$CARDIMG"; do
    if [[ ! -x $program ]]; then
        echo "$program not found: build first (cmake --build $BUILD_DIR)" >&2
        exit 1
    fi
done
SIM=$(realpath "$SIM")
CARDIMG=$(realpath "$CARDIMG")

missing=()
for package in mtools dosfstools; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} > 0)); then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    echo "+ ${sudo[*]:+${sudo[*]} }apt-get update"
    "${sudo[@]}" apt-get update
    echo "+ ${sudo[*]:+${sudo[*]} }apt-get install -y --no-install-recommends ${missing[*]}"
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
MKFS_FAT=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
# The FAT image is made here, not by a formatter that mtools knows of.
export MTOOLS_SKIP_CHECK=1

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "making $((DIRS * FILES_PER_DIR)) files, $TOTAL_BYTES bytes, in $WORK/SRC"
file_size=$((TOTAL_BYTES / (DIRS * FILES_PER_DIR)))
head -c "$((file_size * FILES_PER_DIR))" /dev/urandom >"$WORK/blob"
for ((d = 1; d <= DIRS; d++)); do
    dir="$WORK/SRC/D$d"
    mkdir -p "$dir"
    for ((f = 0; f < FILES_PER_DIR; f++)); do
        # Upper-case 8.3 names: both tools show them as they are.
        dd if="$WORK/blob" of="$(printf '%s/F%04d.DAT' "$dir" "$f")" bs="$file_size" skip="$f" count=1 status=none
    done
done
rm "$WORK/blob"

echo "building the card image with talverin-sim"
start=$(date +%s%N)
"$SIM" --lpt 1 --com none --device lpt1 --drive "C=$WORK" --card "$WORK/card.img" -- 'C:\SRC' \
    </dev/null >"$WORK/sim.log"
echo "  $(((($(date +%s%N) - start) / 1000000))) ms, $(stat -c %s "$WORK/card.img") bytes"
"$CARDIMG" check "$WORK/card.img"

echo "building the FAT image with mkfs.fat and mcopy"
"$MKFS_FAT" -C "$WORK/fat.img" "$FAT_IMAGE_KIB" >/dev/null
mcopy -s -i "$WORK/fat.img" "$WORK"/SRC/* ::

cardimg_command=("$CARDIMG" list "$WORK/card.img")
mdir_command=(mdir -/ -i "$WORK/fat.img" ::)
# The same tree on both: the file counts must agree.
card_files=$("${cardimg_command[@]}" | grep -c 'F[0-9]*\.DAT$')
fat_files=$("${mdir_command[@]}" | grep -c '^F[0-9]* *DAT ')
echo "files listed: cardimg $card_files, mdir $fat_files"

median_ms_loop() {
    local times=() start end
    "$@" >/dev/null  # warm-up
    for ((i = 0; i < REPS; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR] = $1} END {
        m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "%.3f\n", m / 1e6 }'
}

median_ms_hyperfine() {
    local json="$WORK/hyperfine.json" command
    # Without a shell: the 2-3 ms that mdir takes would drown in its start-up.
    printf -v command '%q ' "$@"
    hyperfine --shell=none --style none --warmup 2 --runs "$REPS" --export-json "$json" "$command" >/dev/null
    grep -o '"median": *[0-9.e+-]*' "$json" | head -1 | awk -F: '{printf "%.3f\n", $2 * 1000}'
}

if command -v hyperfine >/dev/null; then
    timer=median_ms_hyperfine
    echo "timing with hyperfine, $REPS runs each"
else
    timer=median_ms_loop
    echo "timing with a shell loop (date +%s%N), $REPS runs each"
fi
cardimg_ms=$($timer "${cardimg_command[@]}")
mdir_ms=$($timer "${mdir_command[@]}")

echo "cardimg list: median $cardimg_ms ms"
echo "mdir -/:      median $mdir_ms ms"
awk -v c="$cardimg_ms" -v m="$mdir_ms" 'BEGIN { printf "ratio cardimg / mdir: %.2f\n", c / m }'
