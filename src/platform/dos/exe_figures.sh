#!/usr/bin/env bash
# TALVERIN.EXE's figures, from the linked ELF's symbols (the same link as
# the EXE): the file's size, its code and data, and the conventional memory
# the program keeps once it has resized its block (the PSP, the code and
# data segments with the stack, and the 64 KB file buffer's segment).
#
# Usage: src/platform/dos/exe_figures.sh OUT_DIR
set -euo pipefail
dir=${1:?usage: exe_figures.sh OUT_DIR}
elf=$dir/talverin_exe.elf
symbol() { printf '%d' "0x$(nm "$elf" | awk -v name="$1" '$3 == name { print $1 }')"; }
exe_bytes=$(stat -c %s "$dir/TALVERIN.EXE")
code=$(symbol __code_bytes)
data_file=$(symbol __data_file_bytes)
stack_top=$(symbol __stack_top)
bss_start=$(symbol __bss_start)
program=$(printf '%d' "0x$(nm -S "$elf" | awk '$4 ~ /program_spaceE$/ { print $2 }')")
kept=$(((16 + $(symbol __code_paragraphs) + $(symbol __data_paragraphs) + 0x1000) * 16))
printf 'TALVERIN.EXE: %d bytes (goal: at most 32,768)\n' "$exe_bytes"
printf '  code segment:  %6d bytes\n' "$code"
printf '  data segment:  %6d bytes in the file (constants and data), %d more zeroed at start-up\n' \
    "$data_file" "$((stack_top - bss_start))"
printf '                 (the Program %d bytes, the stack %d), %d of 65,536 in all\n' "$program" "$(symbol STACK_BYTES)" "$stack_top"
printf '  file buffer:   65,536 bytes in a segment of its own\n'
printf '  memory kept after the resize: %d bytes, %d KB (goal: at most 160 KB)\n' "$kept" "$((kept / 1024))"
