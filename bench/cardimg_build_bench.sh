#!/usr/bin/env bash
# Times `cardimg build` against `genromfs -d` and against `mkfs.fat -C` +
# `mcopy -s` on the same tree, `cardimg diff` against `diff -r` of that
# tree and a copy extracted from the card (`cardimg extract`), and `cardimg
# extract` against `mcopy -s` out of the FAT image, all in one run; prints
# each command's median wall time and the ratios, and the peak memory of
# diff and extract beside their baselines' and beside `cardimg list` of the
# same card (the program and the table, which every command holds).
#
#   bench/cardimg_build_bench.sh [BUILD-DIR]   (default: build/ of this tree)
#
# The tree: 945 files in 30 directories below the root, 63.5 MiB, so that
# the table holds 975 entries and the image stays below the 64 MiB card.
# REPS (default 15) sets the number of timed runs of each command; the
# commands take turns, so a change in the machine's load falls on all of
# them. ROWS=1 prints the diff and extract figures as rows of bench/run's
# table instead, and nothing else on stdout. Needs the built cardimg;
# installs genromfs, dosfstools and mtools with apt-get when they are
# missing, printing the command first.

set -euo pipefail

BUILD_DIR=${1:-$(dirname "${BASH_SOURCE[0]}")/../build}
REPS=${REPS:-15}
ROWS=${ROWS:-0}
# With ROWS=1 what the script says on the way goes to stderr.
if ((ROWS)); then exec 3>&1 1>&2; else exec 3>&1; fi
TOTAL_BYTES=$((127 * 512 * 1024))
FILES=945
FAT_IMAGE_KIB=$((80 * 1024))

CARDIMG="$BUILD_DIR/cardimg"
if [[ ! -x $CARDIMG ]]; then
    echo "$CARDIMG not found: build first (cmake --build $BUILD_DIR)" >&2
    exit 1
fi
CARDIMG=$(realpath "$CARDIMG")

missing=()
for package in genromfs dosfstools mtools time; do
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
GENROMFS=$(command -v genromfs || echo /usr/bin/genromfs)
MKFS_FAT=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
# The FAT image is made here, not by a formatter that mtools knows of.
export MTOOLS_SKIP_CHECK=1

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TREE=$WORK/SRC

# The root holds 15 files and 5 directories of 5 subdirectories each; each
# of the 30 holds 31 files. Sizes from 4 KiB to 68 KiB, every 21st file
# about 700 KB, the last one what makes up 63.5 MiB.
echo "making $FILES files, $TOTAL_BYTES bytes, in 30 directories in $TREE"
head -c $((8 << 20)) /dev/urandom >"$WORK/pool"
dirs=("")
for a in 1 2 3 4 5; do
    dirs+=("DIR$a")
    for b in 1 2 3 4 5; do dirs+=("DIR$a/SUB$b"); done
done
awk -v files="$FILES" -v total="$TOTAL_BYTES" 'BEGIN {
    for (i = 1; i <= files; i++) {
        if (i < files) { s = (i % 21 == 0) ? 700000 + (i * 4099) % 65536 : 4096 + (i * 7919) % 65536; t += s }
        else s = total - t
        printf "%d %d %d\n", i, s, (i <= 15) ? 0 : 1 + int((i - 16) / 31)
    } }' | while read -r i size d; do
    dir=${dirs[$d]}
    path=$TREE/${dir:+$dir/}$(printf 'FILE%04d.DAT' "$i")
    mkdir -p "${path%/*}"
    dd if="$WORK/pool" of="$path" bs=64K iflag=skip_bytes,count_bytes status=none \
        skip=$(((i * 7717) % ((8 << 20) - size))) count="$size"
done
rm "$WORK/pool"

CARD=$WORK/card.img
ROMFS=$WORK/rom.img
FAT=$WORK/fat.img
EXTRACTED=$WORK/extracted
EXTRACT_OUT=$WORK/extract-out
MCOPY_OUT=$WORK/mcopy-out

run_cardimg_build() { "$CARDIMG" build "$TREE" "$CARD" >/dev/null; }
run_genromfs() { "$GENROMFS" -d "$TREE" -f "$ROMFS"; }
run_fat() {
    "$MKFS_FAT" -C "$FAT" "$FAT_IMAGE_KIB" >/dev/null
    mcopy -s -i "$FAT" "$TREE"/* ::
}
run_cardimg_diff() { "$CARDIMG" diff "$CARD" "$TREE" >/dev/null; }
run_diff_r() { diff -r "$TREE" "$EXTRACTED" >/dev/null; }
run_cardimg_extract() { "$CARDIMG" extract "$CARD" "$EXTRACT_OUT" >/dev/null; }
# Times kept, as extract keeps them.
run_mcopy_out() { mkdir "$MCOPY_OUT" && mcopy -s -m -i "$FAT" '::/*' "$MCOPY_OUT/"; }

# Each output is removed before, not inside, its timed run.
clear_outputs() { rm -rf "$CARD" "$ROMFS" "$FAT" "$EXTRACT_OUT" "$MCOPY_OUT"; }

echo "checking the commands once"
clear_outputs
run_cardimg_build
run_genromfs
run_fat
"$CARDIMG" check "$CARD"
"$CARDIMG" extract "$CARD" "$EXTRACTED" >/dev/null
run_cardimg_diff || { echo "cardimg diff finds the card unlike its tree" >&2; exit 1; }
run_diff_r || { echo "diff -r finds the extracted copy unlike the tree" >&2; exit 1; }
run_mcopy_out
diff -r "$TREE" "$MCOPY_OUT" >/dev/null || { echo "mcopy's copy is unlike the tree" >&2; exit 1; }
echo "  card image $(stat -c %s "$CARD") bytes, romfs $(stat -c %s "$ROMFS"), FAT $(stat -c %s "$FAT")"

# name -> nanoseconds of each run, one line per run.
declare -A times
time_once() {
    local name=$1 start end
    shift
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    times[$name]+="$((end - start)) "
}

echo "timing $REPS rounds, the commands taking turns"
for ((round = 0; round < REPS; round++)); do
    clear_outputs
    time_once build run_cardimg_build
    time_once genromfs run_genromfs
    time_once fat run_fat
    time_once diff run_cardimg_diff
    time_once diff_r run_diff_r
    # Which of the two writes first alternates: the first finds the
    # system's writeback of what the round wrote before at its start.
    if ((round % 2)); then
        time_once extract run_cardimg_extract
        time_once mcopy_out run_mcopy_out
    else
        time_once mcopy_out run_mcopy_out
        time_once extract run_cardimg_extract
    fi
done

# Peak memory (maximum resident set, KiB) of one run each, the outputs
# cleared first.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
rm -rf "$EXTRACT_OUT" "$MCOPY_OUT"
list_kib=$(peak_kib "$CARDIMG" list "$CARD")
diff_kib=$(peak_kib "$CARDIMG" diff "$CARD" "$TREE")
diff_r_kib=$(peak_kib diff -r "$TREE" "$EXTRACTED")
extract_kib=$(peak_kib "$CARDIMG" extract "$CARD" "$EXTRACT_OUT")
mkdir "$MCOPY_OUT"
mcopy_kib=$(peak_kib mcopy -s -m -i "$FAT" '::/*' "$MCOPY_OUT/")

median_ms() {
    printf '%s\n' ${times[$1]} | sort -n | awk '{t[NR] = $1} END {
        m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "%.1f\n", m / 1e6 }'
}
build_ms=$(median_ms build)
genromfs_ms=$(median_ms genromfs)
fat_ms=$(median_ms fat)
diff_ms=$(median_ms diff)
diff_r_ms=$(median_ms diff_r)
extract_ms=$(median_ms extract)
mcopy_out_ms=$(median_ms mcopy_out)

if ((ROWS)); then
    awk -v d="$diff_ms" -v r="$diff_r_ms" -v e="$extract_ms" -v m="$mcopy_out_ms" -v reps="$REPS" \
        -v dk="$diff_kib" -v rk="$diff_r_kib" -v ek="$extract_kib" -v mk="$mcopy_kib" -v lk="$list_kib" 'BEGIN {
        printf "cardimg diff, 945 files, 63.5 MiB (median of %d) | %.1f ms | diff -r (extracted copy) %.1f ms | %.2f (goal <= 1.0)\n", reps, d, r, d / r
        printf "cardimg extract (median of %d) | %.1f ms | mcopy -s -m from a FAT image %.1f ms | %.2f (goal <= 1.0)\n", reps, e, m, e / m
        printf "cardimg diff, peak memory | %.1f MiB | diff -r %.1f MiB | %.2f; %+.1f MiB over cardimg list (goal <= 4)\n", dk / 1024, rk / 1024, dk / rk, (dk - lk) / 1024
        printf "cardimg extract, peak memory | %.1f MiB | mcopy %.1f MiB | %.2f; %+.1f MiB over cardimg list (goal <= 4)\n", ek / 1024, mk / 1024, ek / mk, (ek - lk) / 1024
    }' >&3
    exit 0
fi

printf '%-26s median %8s ms\n' "cardimg build" "$build_ms" "genromfs -d" "$genromfs_ms" \
    "mkfs.fat -C + mcopy -s" "$fat_ms" "cardimg diff" "$diff_ms" "diff -r (extracted copy)" "$diff_r_ms" \
    "cardimg extract" "$extract_ms" "mcopy -s -m (out of FAT)" "$mcopy_out_ms"
awk -v b="$build_ms" -v g="$genromfs_ms" -v f="$fat_ms" -v d="$diff_ms" -v r="$diff_r_ms" \
    -v e="$extract_ms" -v m="$mcopy_out_ms" 'BEGIN {
    printf "ratio cardimg build / genromfs:        %.2f\n", b / g
    printf "ratio cardimg build / mkfs.fat+mcopy:  %.2f\n", b / f
    printf "ratio cardimg diff / diff -r:          %.2f\n", d / r
    printf "ratio cardimg extract / mcopy:         %.2f\n", e / m }'
printf '%-26s peak %8s KiB\n' "cardimg list" "$list_kib" "cardimg diff" "$diff_kib" "diff -r" "$diff_r_kib" \
    "cardimg extract" "$extract_kib" "mcopy -s -m" "$mcopy_kib"
