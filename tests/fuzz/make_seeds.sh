#!/usr/bin/env bash
# Writes the seed corpus of each fuzz target into tests/fuzz/corpus/: a few
# meaningful inputs each. The card images and unit streams are what
# talverin-sim's device receives for examples/, copied with a fixed stamp so
# that the seeds come out the same on every checkout. Inputs kept from
# crashes live beside the seeds and are left alone.
#
# Usage: tests/fuzz/make_seeds.sh [BUILD-DIR]   (default build/, which must
# hold talverin-sim)
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build}
sim=$build/talverin-sim
[[ -x $sim ]] || {
    echo "make_seeds.sh: no $sim; build it first (./build.sh build)" >&2
    exit 1
}
corpus=tests/fuzz/corpus
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT

# seed TARGET NAME: the seed's bytes from stdin.
seed() {
    mkdir -p "$corpus/$1"
    cat >"$corpus/$1/$2"
}

# Command tails as DOS hands them over: a leading blank, no CR.
printf ' /T:1 /Y:512K C:\\SRC' | seed switches common-card
printf ' /A:1 /D:2K /Q:4 C:\\SRC' | seed switches attribute-card
printf ' /C2 /S:B SRC' | seed switches serial-port
printf ' /P1 /t : 3 /y:2m' | seed switches parallel-port-lower-case
printf ' /T:1 /Y:512 /A:8' | seed switches capacity-then-blank
printf ' /G:12' | seed switches g-switch
printf ' C:\\%s' "$(printf 'LONGNAME\\%.0s' {1..8})" | seed switches long-path
printf '' | seed switches empty

# The four texts the builder writes: a placement record's (offset 0 of the
# scratch segment 0x2000, 8 bytes), a file's, the directory table's (at
# 0x1000:0x0020, 224 bytes) and the image totals' (0x1000:0x0012, 6 bytes).
printf '/U/I/M:\x00\x00\x00\x20\x08\x00\x00\x00\r\r' | seed transfer_request placement
printf '/U/I   C:\\SRC\\DOCS\\FILLER.DAT\r' | seed transfer_request file
printf '/U/M:\x20\x00\x00\x10\xE0\x00\x00\x00\r\r' | seed transfer_request directory-table
printf '/U/M:\x12\x00\x00\x10\x06\x00\x00\x00\r\r' | seed transfer_request image-totals
printf '/U/I   C:\\%s\r' "$(printf 'D%.0s' {1..61})" | seed transfer_request file-longest-path

# examples/ as sent with no switch (a reserved area of 16 bytes), and its
# DOCS/ as sent for an attribute card (no reserved area); and a small tree
# of nested and empty subdirectories whose files hold a few bytes, so that
# most of its bytes are table.
cp -r examples "$work/examples"
mkdir -p "$work/nested/D1/D2" "$work/nested/D1/D3" "$work/nested/E"
printf 'ten bytes\n' >"$work/nested/F1"
printf 'twenty bytes, or so\n' >"$work/nested/D1/F2.TXT"
printf 'three\n' >"$work/nested/D1/D3/F3.DAT"
find "$work/examples" "$work/nested" -exec touch -h -d '2024-05-06 07:08:10' {} +
"$sim" --card "$work/examples.img" --wire "$work/examples.wire" -- "$work/examples" >/dev/null
"$sim" --card "$work/docs.img" --wire "$work/docs.wire" -- /A:1 /D:2K "$work/examples/DOCS" >/dev/null
"$sim" --card "$work/nested.img" --wire "$work/nested.wire" -- "$work/nested" >/dev/null
for card in examples docs nested; do
    name=$card
    [[ $card != docs ]] || name=docs-no-reserved-area
    seed cardimg "$name.img" <"$work/$card.img"
    seed unit_stream "$name.wire" <"$work/$card.wire"
done

# unit TERMINATOR BYTE...: one transfer unit as the PC sends it: the
# length, the data bytes, their 16-bit sum, the terminator.
unit() {
    local terminator=$1 sum=0 byte bytes
    shift
    bytes=$(printf '\\x%02x' $(($# & 0xFF)) $(($# >> 8 & 0xFF)) 0 0)
    for byte in "$@"; do
        sum=$(((sum + byte) & 0xFFFF))
        bytes+=$(printf '\\x%02x' "$byte")
    done
    bytes+=$(printf '\\x%02x' $((sum & 0xFF)) $((sum >> 8)) "$terminator")
    printf "$bytes"
}
ETB=0x17 EOT=0x04
# A card with one file of 3 bytes at 96, behind a table at 48 of the
# length given, then the totals as given: each seed but the first breaks one
# rule of the totals, or sends one more unit after them.
small_card() {
    local table_length=$1
    shift
    unit $ETB 0x60 0 0 0 3 0 0 0
    unit $ETB 0x61 0x62 0x63
    unit $ETB 0x30 0 0 0 "$table_length" 0 0 0
    # shellcheck disable=SC2046  # one word a byte
    unit $EOT $(for ((i = 0; i < table_length; ++i)); do echo 0; done)
    unit $EOT "$@"
}
small_card 48 0x60 0 0x63 0 0 0 | seed unit_stream small-card
small_card 48 0x58 0 0x63 0 0 0 | seed unit_stream data-start-not-the-table-end
small_card 64 0x70 0 0x63 0 0 0 | seed unit_stream first-file-not-at-data-start
small_card 48 0x60 0 0x64 0 0 0 | seed unit_stream image-end-not-the-data-end
{
    small_card 48 0x60 0 0x63 0 0 0
    unit $ETB 0x63 0 0 0 1 0 0 0
} | seed unit_stream unit-after-the-totals

# One directory's host names, split at "/" (or NUL).
printf 'README.TXT/readme.txt/ReadMe.Txt/README~1.TXT/read.me.txt' | seed dos_alias case-and-clashes
printf 'longfilename.txt/longfilename2.txt/LONGFI~1.TXT/longfile name.text/.bashrc/.profile/..hidden.tar.gz' |
    seed dos_alias long-names
for n in {1..12}; do printf 'Program Files %s/' "$n"; done | seed dos_alias many-of-one-basis
{
    printf ' /./../.../. ./a..b/a b c.d e f/x.y.z.w/~/~1/[x]+=;,.txt/tab\there/'
    printf 'caf\xc3\xa9.txt/na\xc3\xafve file.tar.gz\0nul\0separated'
} | seed dos_alias odd-names
# Characters of two, three and four bytes, combining marks, bytes that are
# no UTF-8, and a wide basis cut at its sixth character.
printf 'caf\xc3\xa9.txt/caf\xe9.txt/\xe2\x82\xac100/a\xf0\x9f\x98\x80b.txt/cafe\xcc\x81.txt/ab\xe2\x82.txt/' |
    seed dos_alias utf8-names
printf 'Gr\xc3\xb6\xc3\x9fenliste.txt/notes.t\xc3\xa4xt/\xed\xa0\x80x/\xff\xfe' | seed dos_alias utf8-wide-basis
printf '%s.extension' "$(printf 'n%.0s' {1..245})" | seed dos_alias longest-name

echo "make_seeds.sh: seeds written under $corpus/"
