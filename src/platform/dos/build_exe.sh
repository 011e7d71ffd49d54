#!/usr/bin/env bash
# Builds TALVERIN.EXE from the program's own sources (the same files the
# Linux programs build) and the DOS platform: clang in 16-bit mode for a
# 386, GNU ld for the flat MZ file.
#
# Usage: src/platform/dos/build_exe.sh OUT_DIR
# Writes OUT_DIR/TALVERIN.EXE, OUT_DIR/talverin_exe.elf (the same, linked
# with its symbols) and OUT_DIR/talverin_exe.map.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
OUT_DIR=${1:?usage: build_exe.sh OUT_DIR}
mkdir -p "$OUT_DIR/obj"
OUT_DIR=$(cd "$OUT_DIR" && pwd)
JOBS=${JOBS:-4}
CXX=${CXX_DOS:-clang++}

# Real-mode code for a 386 (without -march=i386 the code gets cmov), no
# library, no exceptions or RTTI; -m16 is PIC by default here. The 32-bit
# C++ headers are declarations only; linux-libc-dev's asm/ is found beside
# the 64-bit ones.
FLAGS=(-std=c++20 -m16 -march=i386 -Os -fno-pic -fno-pie -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-stack-protector -fno-common
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion
    -I"$SOURCE_DIR/src" -I"$SOURCE_DIR/src/platform/dos" -idirafter /usr/include/x86_64-linux-gnu)

# A ninja file, so a build after a change compiles only what it touched.
cd "$SOURCE_DIR/src"
sources=(control/*.cpp run/*.cpp cmdline/*.cpp image/*.cpp transfer/*.cpp link/*.cpp platform/dos/*.cpp)
{
    printf 'cxx = %s\nflags =' "$CXX"
    printf ' %q' "${FLAGS[@]}"
    printf '\nsrc = %s\n' "$SOURCE_DIR/src"
    cat <<'NINJA'
rule cxx
  command = $cxx $flags -MD -MF $out.d -c $in -o $out
  depfile = $out.d
  deps = gcc
  description = CXX $in
rule as
  command = $cxx -m16 -march=i386 -c $in -o $out
  description = AS $in
rule link
  command = ld -m elf_i386 -T $src/platform/dos/talverin_exe.ld --gc-sections -Map=$map -o $out $in
  description = LD $out
rule exe
  command = objcopy -O binary $in $out
  description = MZ $out
NINJA
    objects=(obj/start.o)
    printf 'build obj/start.o: as $src/platform/dos/start.S\n'
    for source in "${sources[@]}"; do
        object=obj/${source//\//_}.o
        objects+=("$object")
        printf 'build %s: cxx $src/%s\n' "$object" "$source"
    done
    printf 'build talverin_exe.elf: link %s | $src/platform/dos/talverin_exe.ld\n  map = talverin_exe.map\n' "${objects[*]}"
    printf 'build TALVERIN.EXE: exe talverin_exe.elf\n'
} >"$OUT_DIR/build.ninja"
ninja -C "$OUT_DIR" -j "$JOBS" --quiet TALVERIN.EXE
