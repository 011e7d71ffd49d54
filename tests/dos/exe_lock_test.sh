#!/usr/bin/env bash
# TALVERIN.EXE, built from this tree, holds no LOCK prefix. Skipped (77)
# where the 16-bit toolchain is not installed (./build.sh dos installs it).
#
# Usage: tests/dos/exe_lock_test.sh SOURCE_DIR OUT_DIR
set -euo pipefail
source_dir=$1 out_dir=$2
probe=$(mktemp -d "${TMPDIR:-/tmp}/talverin-dos-probe.XXXXXX")
trap 'rm -rf "$probe"' EXIT
printf '#include <array>\n#include <functional>\n' >"$probe/probe.cpp"
if ! command -v ld >/dev/null || ! command -v ninja >/dev/null ||
    ! clang++ -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -idirafter /usr/include/x86_64-linux-gnu \
        -c "$probe/probe.cpp" -o "$probe/probe.o" 2>/dev/null; then
    echo "skipped: no clang -m16 with the 32-bit C++ headers (./build.sh dos installs them)"
    exit 77
fi
JOBS=2 bash "$source_dir/src/platform/dos/build_exe.sh" "$out_dir"
bash "$source_dir/tests/dos/no_lock_prefix.sh" "$out_dir/TALVERIN.EXE"
