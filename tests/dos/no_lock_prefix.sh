#!/usr/bin/env bash
# TALVERIN.EXE holds no LOCK prefix (F0): DOSBox runs one as an instruction
# of its own, dropping the prefixes before it, and on one CPU it buys
# nothing. The code segment is found from the MZ header (it runs from the
# end of the header to the data segment, whose paragraph the header gives
# as SS) and disassembled as 16-bit code, so an F0 byte among the data is
# no prefix and an F0 inside an instruction's operands is none either.
#
# Usage: tests/dos/no_lock_prefix.sh TALVERIN.EXE
set -euo pipefail
exe=${1:?usage: no_lock_prefix.sh TALVERIN.EXE}
command -v objdump >/dev/null || { echo "skipped: no objdump (binutils)"; exit 77; }
word_at() { od -An -tu2 -j "$1" -N2 "$exe" | tr -d ' '; }
[[ $(od -An -c -N2 "$exe" | tr -d ' ') == MZ ]] || { echo "$exe: no MZ header" >&2; exit 1; }
code_start=$(($(word_at 8) * 16))
code_end=$((code_start + $(word_at 14) * 16))
((code_end > code_start)) || { echo "$exe: no code segment in the header" >&2; exit 1; }
listing=$(objdump -D -b binary -mi386 -Maddr16,data16 --start-address="$code_start" \
    --stop-address="$code_end" "$exe")
instructions=$(grep -cP '^\s+[0-9a-f]+:\t' <<<"$listing" || true)
((instructions > 1000)) || { echo "$exe: only $instructions instructions disassembled" >&2; exit 1; }
if locked=$(grep -P '\tlock\b|\tf0 ' <<<"$listing"); then
    echo "$exe: LOCK prefixes in the code:" >&2
    printf '%s\n' "$locked" | head -20 >&2
    exit 1
fi
echo "$exe: no LOCK prefix in $((code_end - code_start)) bytes of code ($instructions instructions)"
