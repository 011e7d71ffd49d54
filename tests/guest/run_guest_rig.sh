#!/usr/bin/env bash
# The guest rig: the statically linked program in a small Linux guest under
# QEMU, on the guest kernel's own 8250, ftdi_sio and parport drivers, against
# the card writer on the host (serial, USB) or in the guest behind the
# parport driver (parallel). In the remote (rfc2217) cases the program is
# the host's own build (BUILD/talverin) on a remote port: ser2net in the
# guest serves ttyS1 over RFC 2217 (tests/guest/ser2net.yaml, the
# configuration that works), and the host reaches it through QEMU's user
# network. One boot a case, several guests at once; a PASS or FAIL
# line with the case's figures each, then a summary. Any FAIL, QEMU that
# cannot run at all included, makes the exit status 1.
#
# Usage: tests/guest/run_guest_rig.sh [CASE...]     (default: every case)
#
# It needs qemu-system-x86, busybox-static, cpio, xz-utils, make, gcc-12,
# libelf1 and libssl3 (./build.sh test-guest installs them), the host
# programs in BUILD (talverin, talverin-sim and the card writer), and the
# Debian archive: the guest kernel, its headers and kbuild, and ser2net with
# the libraries it needs, are fetched with apt-get download and unpacked
# into build-guest/cache, never installed.
#
# Environment:
#   TALVERIN_HOST_BUILD      where the host programs are (default: build)
#   TALVERIN_GUEST_DEVICE    the host card writer (default: BUILD/talverin-device)
#   TALVERIN_GUEST_ACCEL     kvm or tcg, instead of probing
#   TALVERIN_GUEST_TIMEOUT   seconds one boot may take (default: 300)
#   JOBS                     guests at once (default: nproc)
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$SOURCE_DIR"

GUEST_BUILD=$SOURCE_DIR/build-guest
CACHE=$GUEST_BUILD/cache
HOST_BUILD=${TALVERIN_HOST_BUILD:-$SOURCE_DIR/build}
[[ $HOST_BUILD == /* ]] || HOST_BUILD=$SOURCE_DIR/$HOST_BUILD
# The card writer on the host. It listens on unix:PATH before QEMU starts,
# serves one connection, exits 0 once the card is complete (4 when it is
# faulty or incomplete, and on SIGTERM, with what it has), and writes the
# card image and every byte received after the link opened.
HOST_DEVICE=${TALVERIN_GUEST_DEVICE:-$HOST_BUILD/talverin-device}
BOOT_TIMEOUT=${TALVERIN_GUEST_TIMEOUT:-300}
[[ $BOOT_TIMEOUT =~ ^[1-9][0-9]*$ ]] || { echo "guest rig: TALVERIN_GUEST_TIMEOUT is a number of seconds" >&2; exit 2; }
# The guest stops a run that is still going after this long; the boot's own
# time-out is the host's last word.
PROGRAM_DEADLINE_MS=$(((BOOT_TIMEOUT - 60) * 1000))
((PROGRAM_DEADLINE_MS >= 30000)) || PROGRAM_DEADLINE_MS=30000
# SIGINT goes in once this many bytes have left the guest's UART: inside
# the 70,000-byte file's data.
BREAK_AT_BYTES=30000
# The USB cases stall the card writer or pull the adapter out once this many
# bytes have gone: inside the examples' second unit.
USB_BREAK_AT_BYTES=2000
BIG_FILE_BYTES=70000
# The card writer on the parallel cable stops answering after this many
# bytes in parallel-break: inside the examples' card, and an even count, so
# the port is left quiet from STROBE set.
STALL_AT_BYTES=2000

# name|kind|tree|switch (- none). A serial case has the host device on
# ttyS1, a usb one on QEMU's FT232 (ttyUSB0 through ftdi_sio), a silent one
# a line whose far end only records; a parallel case has QEMU's printer
# port with the card writer in the guest on its cable
# (tests/guest/parallel_cable), and ttyS1 carries the card and the wire out;
# a silent parallel one has the printer port alone, which never answers;
# a remote one has the host device on ttyS1, served by ser2net in the guest
# to the host's program on COM1.
CASES=(
    "serial-examples-forced|serial|examples|/C2"
    "serial-examples-detected|serial|examples|-"
    "serial-big-forced|serial|big|/C2"
    "serial-big-detected|serial|big|-"
    "serial-trigger-14|serial|examples|/C2"
    "serial-trigger-held|serial|examples|/C2"
    "serial-break|serial|big|/C2"
    "serial-no-answer|silent|examples|/C2"
    "usb-forced|usb|examples|/C2"
    "usb-detected|usb|examples|-"
    "usb-break|usb|examples|/C2"
    "usb-unplugged|usb|examples|/C2"
    "parallel-forced|parallel|big|/P1"
    "parallel-detected|parallel|examples|-"
    "parallel-break|parallel|examples|/P1"
    "parallel-no-answer|parallel-silent|examples|-"
    "rfc2217-forced|remote|examples|/C1"
    "rfc2217-detected|remote|examples|-"
    "rfc2217-all-bytes|remote|bytes|/C1"
)

# The image package's modules the guest loads, in the order it loads them.
GUEST_MODULES=(parport parport_pc ppdev usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio e1000)
# The rig's own modules, built with the guest kernel's kbuild.
RIG_MODULES=(cable_lines ftdi_cable parallel_cable)
# Where ser2net listens in the guest, as tests/guest/ser2net.yaml has it.
SER2NET_PORT=2217

say() { printf 'guest rig: %s\n' "$*" >&2; }

# A setup that fails fails every case: the rig never passes by doing nothing.
setup_failed() {
    say "$*"
    printf 'FAIL setup: %s\n' "$*"
    printf 'guest: 0 passed, %d failed\n' "${#SELECTED[@]}"
    exit 1
}

select_cases() {
    SELECTED=()
    if (($# == 0)); then
        SELECTED=("${CASES[@]}")
        return
    fi
    local wanted entry found
    for wanted in "$@"; do
        found=
        for entry in "${CASES[@]}"; do
            if [[ ${entry%%|*} == "$wanted" ]]; then
                SELECTED+=("$entry")
                found=1
            fi
        done
        if [[ -z $found ]]; then
            say "no such case: $wanted; the cases are:"
            for entry in "${CASES[@]}"; do say "  ${entry%%|*}"; done
            exit 2
        fi
    done
}

check_tools() {
    local missing=() tool
    for tool in qemu-system-x86_64 cpio xz gzip tar make g++ cmake ninja apt-get apt-cache dpkg-deb readelf \
        strip timeout; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [[ -x /bin/busybox ]] || missing+=(/bin/busybox)
    ((${#missing[@]} == 0)) || setup_failed "missing: ${missing[*]} (./build.sh test-guest installs what it needs)"
    local headers
    headers=$(readelf -l /bin/busybox 2>/dev/null || true)
    [[ $headers != *'Requesting program interpreter'* ]] ||
        setup_failed "/bin/busybox is not statically linked: install busybox-static"
    qemu-system-x86_64 --version >/dev/null 2>&1 || setup_failed "QEMU cannot run: qemu-system-x86_64 --version fails"
    [[ -x $HOST_BUILD/talverin-sim ]] || setup_failed "no $HOST_BUILD/talverin-sim: build the programs (./build.sh build)"
}

as_root() {
    if [[ $(id -u) == 0 ]]; then
        "$@"
    else
        command -v sudo >/dev/null || return 1
        sudo "$@"
    fi
}

# depends_on PACKAGE PATTERN: the first dependency of PACKAGE matching PATTERN.
depends_on() {
    { apt-cache depends "$1" 2>/dev/null || true; } | sed -n "s/^ *Depends: \\($2\\)\$/\\1/p" | head -n 1
}

# Sets KERNEL_RELEASE (6.1.0-59-amd64) and KERNEL_DIR, fetching and
# unpacking on the first run and reusing the cache after.
prepare_kernel() {
    local image
    image=$(depends_on linux-image-amd64 'linux-image-[^ ]*')
    if [[ -z $image ]]; then
        local cached
        cached=$(find "$CACHE" -mindepth 2 -maxdepth 2 -path "$CACHE/kernel-*/ready" | sort -V | tail -n 1)
        if [[ -n $cached && $(cat "$cached") == "${GUEST_MODULES[*]}" ]]; then
            KERNEL_DIR=${cached%/ready}
            KERNEL_RELEASE=${KERNEL_DIR##*/kernel-}
            say "the package lists name no kernel; using the cached $KERNEL_RELEASE"
            return
        fi
        say "the package lists name no kernel: running apt-get update"
        as_root apt-get update >&2 || setup_failed "apt-get update failed"
        image=$(depends_on linux-image-amd64 'linux-image-[^ ]*')
        [[ -n $image ]] || setup_failed "apt-cache names no kernel for linux-image-amd64"
    fi
    KERNEL_RELEASE=${image#linux-image-}
    KERNEL_DIR=$CACHE/kernel-$KERNEL_RELEASE
    if [[ -f $KERNEL_DIR/ready && $(cat "$KERNEL_DIR/ready") == "${GUEST_MODULES[*]}" ]]; then
        say "kernel $KERNEL_RELEASE from the cache"
        return
    fi

    local headers=linux-headers-$KERNEL_RELEASE common kbuild
    common=$(depends_on "$headers" 'linux-headers-[^ ]*-common')
    kbuild=$(depends_on "$headers" 'linux-kbuild-[^ ]*')
    [[ -n $common && -n $kbuild ]] || setup_failed "apt-cache names no -common or kbuild package for $headers"
    say "fetching $image $headers $common $kbuild into $KERNEL_DIR"
    rm -rf "$KERNEL_DIR"
    mkdir -p "$KERNEL_DIR"
    local debs
    debs=$(mktemp -d "$CACHE/debs.XXXXXX")
    (cd "$debs" && apt-get download "$image" "$headers" "$common" "$kbuild" >&2) ||
        setup_failed "apt-get download failed"
    local deb unpacked=$KERNEL_DIR/unpacked
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$unpacked" || setup_failed "dpkg-deb -x $deb failed"
    done
    rm -rf "$debs"

    # The guest needs the kernel and these modules of the image package.
    local module found
    mkdir -p "$KERNEL_DIR/modules"
    for module in "${GUEST_MODULES[@]}"; do
        found=$(find "$unpacked/lib/modules/$KERNEL_RELEASE" -name "$module.ko*" | head -n 1)
        [[ -n $found ]] || setup_failed "the kernel package has no $module module"
        case $found in
            *.ko) cp "$found" "$KERNEL_DIR/modules/$module.ko" ;;
            *.ko.xz) xz -dc "$found" >"$KERNEL_DIR/modules/$module.ko" ;;
            *.ko.zst) zstd -dcq "$found" >"$KERNEL_DIR/modules/$module.ko" ;;
            *.ko.gz) gzip -dc "$found" >"$KERNEL_DIR/modules/$module.ko" ;;
            *) setup_failed "cannot unpack $found" ;;
        esac
    done
    cp "$unpacked/boot/vmlinuz-$KERNEL_RELEASE" "$KERNEL_DIR/vmlinuz"
    cp "$unpacked/boot/config-$KERNEL_RELEASE" "$KERNEL_DIR/config"
    rm -rf "${unpacked:?}/lib" "${unpacked:?}/boot"
    extract_vmlinux "$KERNEL_DIR/vmlinuz" "$KERNEL_DIR/vmlinux" ||
        say "no uncompressed kernel with a PVH entry in the bzImage: the guest boots the bzImage (slower)"

    # The headers package includes its -common part by an absolute path.
    local makefile=$unpacked/usr/src/linux-headers-$KERNEL_RELEASE/Makefile
    [[ -f $makefile ]] || setup_failed "no $makefile"
    sed -i "s|/usr/src/|$unpacked/usr/src/|g" "$makefile"
    # Other versions of the kernel are not needed any more.
    find "$CACHE" -mindepth 1 -maxdepth 1 -name 'kernel-*' ! -path "$KERNEL_DIR" -exec rm -rf {} +
    # What the cache holds: a new module list fetches again.
    printf '%s\n' "${GUEST_MODULES[*]}" >"$KERNEL_DIR/ready"
}

is_elf() {
    cmp -s -n 4 <(printf '\177ELF') "$1"
}

# The uncompressed kernel boots with PVH in a third of the bzImage's time.
# As the kernel's extract-vmlinux does: find a compressed stream that
# decompresses to an ELF file.
extract_vmlinux() {
    local in=$1 out=$2 magic tool offset
    for magic in 'xz:\xfd7zXZ\x00' 'gzip:\x1f\x8b\x08' 'zstd:\x28\xb5\x2f\xfd'; do
        tool=${magic%%:*}
        command -v "$tool" >/dev/null || continue
        # shellcheck disable=SC2013 # one number a line
        for offset in $(LC_ALL=C grep -obUaP "${magic#*:}" "$in" | cut -d: -f1); do
            case $tool in
                xz) tail -c +$((offset + 1)) "$in" | xz -dcq --single-stream >"$out" 2>/dev/null || true ;;
                gzip) tail -c +$((offset + 1)) "$in" | gzip -dcq >"$out" 2>/dev/null || true ;;
                zstd) tail -c +$((offset + 1)) "$in" | zstd -dcq >"$out" 2>/dev/null || true ;;
            esac
            is_elf "$out" || continue
            # XEN_ELFNOTE_PHYS32_ENTRY, 18: the PVH entry point.
            local notes
            notes=$(readelf -n "$out" 2>/dev/null || true)
            [[ $notes != *'(0x00000012)'* ]] || return 0
        done
    done
    rm -f "$out"
    return 1
}

# ser2net for the remote cases, and all it loads: the program, the gensio
# plugins its configuration names (SER2NET_PLUGINS: tcp is net's, telnet
# carries RFC 2217, serialdev opens the tty) and the libraries they need,
# found as the guest's loader would, by their DT_NEEDED, each in the
# dependencies of the package that needs it. The packages are fetched with
# apt-get download and unpacked into build-guest/cache, never installed;
# the guest gets only the files the walk found, under SER2NET_DIR/root.
SER2NET_PLUGINS=(net telnet serialdev)
# Where the guest's loader looks, in its order; nothing here has a RUNPATH.
LIBRARY_DIRS=(/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib /usr/lib)

prepare_ser2net() {
    local version
    version=$(apt-cache policy ser2net 2>/dev/null | sed -n 's/^ *Candidate: //p')
    if [[ -z $version || $version == '(none)' ]]; then
        local cached
        cached=$(find "$CACHE" -mindepth 2 -maxdepth 2 -path "$CACHE/ser2net-*/ready" | sort -V | tail -n 1)
        if [[ -n $cached && $(cat "$cached") == "${SER2NET_PLUGINS[*]}" ]]; then
            SER2NET_DIR=${cached%/ready}
            say "the package lists name no ser2net; using the cached ${SER2NET_DIR##*/}"
            return
        fi
        say "the package lists name no ser2net: running apt-get update"
        as_root apt-get update >&2 || setup_failed "apt-get update failed"
        version=$(apt-cache policy ser2net 2>/dev/null | sed -n 's/^ *Candidate: //p')
        [[ -n $version && $version != '(none)' ]] || setup_failed "apt-cache knows no ser2net"
    fi
    SER2NET_DIR=$CACHE/ser2net-${version//[^A-Za-z0-9.+~-]/_}
    if [[ -f $SER2NET_DIR/ready && $(cat "$SER2NET_DIR/ready") == "${SER2NET_PLUGINS[*]}" ]]; then
        say "ser2net $version from the cache"
        return
    fi
    say "fetching ser2net $version and the libraries it needs into $SER2NET_DIR"
    rm -rf "$SER2NET_DIR"
    mkdir -p "$SER2NET_DIR"/{debs,lists,sysroot,root}
    SYSROOT=$SER2NET_DIR/sysroot
    FETCHED=' '
    fetch_package ser2net

    local queue=(/usr/sbin/ser2net) plugin found
    for plugin in "${SER2NET_PLUGINS[@]}"; do
        found=$(find_in_sysroot usr/libexec "libgensio_$plugin.so")
        if [[ -z $found ]]; then
            # The plugins are libgensio's: the walk has not fetched it yet.
            fetch_dependency_having ser2net "libgensio_$plugin.so" usr/libexec
            found=$(find_in_sysroot usr/libexec "libgensio_$plugin.so")
        fi
        [[ -n $found ]] || setup_failed "no gensio plugin $plugin (libgensio_$plugin.so) in ser2net's dependencies"
        queue+=("/$found")
    done

    local object real soname path seen=' ' count=0
    while ((${#queue[@]} > 0)); do
        object=${queue[0]}
        queue=("${queue[@]:1}")
        real=$(sysroot_resolve "$object")
        [[ -f $SYSROOT$real ]] || setup_failed "$object is not in the packages fetched"
        install -D -m 0755 "$SYSROOT$real" "$SER2NET_DIR/root$object"
        count=$((count + 1))
        for soname in $(readelf -d "$SYSROOT$real" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
            [[ $seen != *" $soname "* ]] || continue
            seen+="$soname "
            path=$(find_library "$soname")
            if [[ -z $path ]]; then
                fetch_dependency_having "$(owner_of "$real")" "$soname" lib
                path=$(find_library "$soname")
                [[ -n $path ]] || setup_failed "no dependency of $(owner_of "$real") has $soname, which $object needs"
            fi
            queue+=("$path")
        done
    done
    # The loader the program names, at that path.
    local loader
    loader=$(readelf -l "$SYSROOT/usr/sbin/ser2net" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
    [[ -n $loader && -f $SYSROOT$(sysroot_resolve "$loader") ]] || setup_failed "no loader ${loader:-named} for ser2net"
    install -D -m 0755 "$SYSROOT$(sysroot_resolve "$loader")" "$SER2NET_DIR/root$loader"
    rm -rf "$SER2NET_DIR/debs" "$SYSROOT"
    printf '%s\n' "$version: $count files from:$FETCHED" >"$SER2NET_DIR/packages"
    say "ser2net $version: $count files and the loader from$FETCHED"
    printf '%s\n' "${SER2NET_PLUGINS[*]}" >"$SER2NET_DIR/ready"
}

# fetch_package PACKAGE: downloaded and unpacked into SYSROOT, once; its
# file list kept to tell which package a file is from.
fetch_package() {
    local package=$1
    [[ $FETCHED != *" $package "* ]] || return 0
    FETCHED+="$package "
    (cd "$SER2NET_DIR/debs" && apt-get download "$package" >/dev/null 2>"$SER2NET_DIR/debs/$package.log") ||
        setup_failed "apt-get download $package failed: $(tail -n 1 "$SER2NET_DIR/debs/$package.log")"
    local deb
    deb=$(find "$SER2NET_DIR/debs" -name "${package}_*.deb" | head -n 1)
    [[ -n $deb ]] || setup_failed "apt-get download $package left no .deb"
    dpkg-deb -x "$deb" "$SYSROOT" || setup_failed "dpkg-deb -x $deb failed"
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' >"$SER2NET_DIR/lists/$package"
}

# owner_of PATH: the package fetched that holds PATH.
owner_of() {
    local list
    list=$(grep -lxF -- "$1" "$SER2NET_DIR"/lists/* | head -n 1)
    printf '%s' "${list##*/}"
}

# fetch_dependency_having PACKAGE NAME WHERE: fetches PACKAGE's dependencies
# until one has a file NAME under WHERE (lib: the loader's directories),
# trying first the one Debian would name after it (libfoo.so.1: libfoo1,
# libfoo-2.so.0: libfoo-2-0).
fetch_dependency_having() {
    local package=$1 name=$2 where=$3 base number guess dependency dependencies
    base=${name%%.so*}
    number=${name#*.so}
    number=${number#.}
    number=${number%%.*}
    guess=${base//_/-}
    [[ $base == *[0-9] && -n $number ]] && guess+=-
    guess+=$number
    guess=${guess,,}
    dependencies=$({ apt-cache depends "$package" 2>/dev/null || true; } |
        sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: \([^<][^ ]*\)$/\2/p')
    for dependency in "$guess" $dependencies; do
        [[ $FETCHED != *" $dependency "* ]] || continue
        [[ $dependency != "$guess" || $'\n'"$dependencies"$'\n' == *$'\n'"$guess"$'\n'* ]] || continue
        fetch_package "$dependency"
        if [[ $where == lib ]]; then
            [[ -z $(find_library "$name") ]] || return 0
        elif [[ -n $(find_in_sysroot "$where" "$name") ]]; then
            return 0
        fi
    done
}

# find_in_sysroot DIR NAME: the first file NAME under DIR, as a path in the guest.
find_in_sysroot() {
    [[ -d $SYSROOT/$1 ]] || return 0
    (cd "$SYSROOT" && find "$1" -name "$2" \( -type f -o -type l \) | sort | head -n 1)
}

# find_library SONAME: where the guest's loader would find it, or nothing.
find_library() {
    local dir
    for dir in "${LIBRARY_DIRS[@]}"; do
        if [[ -e $SYSROOT$dir/$1 || -L $SYSROOT$dir/$1 ]] && [[ -f $SYSROOT$(sysroot_resolve "$dir/$1") ]]; then
            printf '%s' "$dir/$1"
            return 0
        fi
    done
}

# sysroot_resolve PATH: PATH with its symbolic links followed inside
# SYSROOT (the packages' links are absolute as installed, or relative).
sysroot_resolve() {
    local path=$1 target hops=0
    while [[ -L $SYSROOT$path ]] && ((hops++ < 20)); do
        target=$(readlink "$SYSROOT$path")
        [[ $target == /* ]] || target=${path%/*}/$target
        path=$(realpath -m -s "$target")
    done
    printf '%s' "$path"
}

build_programs() {
    local jobs=$1 dir=$GUEST_BUILD/talverin
    # The project's default build type, as build/ has it; stripped for the guest.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF \
        -DCMAKE_EXE_LINKER_FLAGS=-static >"$GUEST_BUILD/talverin-configure.log" 2>&1 ||
        { cat "$GUEST_BUILD/talverin-configure.log" >&2; setup_failed "configuring the static build failed"; }
    cmake --build "$dir" -j "$jobs" --target talverin >"$GUEST_BUILD/talverin-build.log" 2>&1 ||
        { cat "$GUEST_BUILD/talverin-build.log" >&2; setup_failed "building the static talverin failed"; }
    # glibc's notices that NSS look-ups in a static program need its shared
    # libraries at run time are the linker's; the compiler's warnings are errors.
    grep -i 'warning' "$GUEST_BUILD/talverin-build.log" | grep -v "in statically linked applications requires at runtime" >&2 || true
    g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion -static \
        -o "$GUEST_BUILD/guest_probe" tests/guest/guest_probe.cpp || setup_failed "building guest_probe failed"
    # The card writer at the guest's end of the parallel cable: the device model alone.
    g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion -static \
        -Isrc -Itests/guest -o "$GUEST_BUILD/parallel_far_end" tests/guest/parallel_far_end.cpp \
        src/device/card_writer.cpp src/device/card_assembler.cpp || setup_failed "building parallel_far_end failed"
}

# build_module NAME: tests/guest/NAME/ into GUEST_BUILD/NAME/NAME.ko.
build_module() {
    local name=$1
    local out=$GUEST_BUILD/$name headers=$KERNEL_DIR/unpacked/usr/src/linux-headers-$KERNEL_RELEASE
    # The compiler the kernel was built with, as its headers name it.
    local compiler
    compiler=$(sed -n 's/^CC = .*)\(gcc-[0-9]*\)$/\1/p' "$headers/.kernelvariables")
    [[ -z $compiler ]] || command -v "$compiler" >/dev/null ||
        setup_failed "the kernel's headers want $compiler to build a module: install it"
    rm -rf "$out"
    mkdir -p "$out"
    cp tests/guest/"$name"/Kbuild tests/guest/"$name"/*.[ch] "$out/"
    # No BTF for the module: that needs the kernel's own vmlinux and pahole.
    make -C "$headers" M="$out" CONFIG_DEBUG_INFO_BTF_MODULES= modules >"$out/build.log" 2>&1 ||
        { cat "$out/build.log" >&2; setup_failed "building the $name module failed"; }
    [[ -f $out/$name.ko ]] || setup_failed "no $name.ko after its build"
}

# The trees the guest sends, with fixed times so the host's copy gives the
# same image; and what talverin-sim sends for each.
# expect_from_sim NAME STAGE TREE SWITCH SIM-OPTION...: what talverin-sim
# sends for the staged TREE with SWITCH (- none), as expected/NAME.wire,
# .img and .console.
expect_from_sim() {
    local name=$1 stage=$2 tree=$3 switch=$4
    shift 4
    local words=("$stage/cases/$tree") out=$GUEST_BUILD/expected/$name
    [[ $switch == - ]] || words+=("$switch")
    TZ=UTC "$HOST_BUILD/talverin-sim" "$@" --wire "$out.wire" --card "$out.img" -- "${words[@]}" >"$out.console" 2>&1 ||
        setup_failed "talverin-sim $* failed on $tree $switch: $(tail -n 3 "$out.console")"
}

prepare_trees() {
    local stage=$GUEST_BUILD/stage
    rm -rf "$stage"
    mkdir -p "$stage/cases/big"
    cp -a examples "$stage/cases/examples"
    "$GUEST_BUILD/guest_probe" pattern "$BIG_FILE_BYTES" 12 >"$stage/cases/big/BIG.DAT"
    printf 'A file of %d bytes, more than one 64 KB buffer.\r\n' "$BIG_FILE_BYTES" >"$stage/cases/big/README.TXT"
    touch -d '2001-02-03 04:05:06 UTC' "$stage/cases/big/BIG.DAT" "$stage/cases/big/README.TXT" "$stage/cases/big"
    # Every byte value, and a run of 0xFF, Telnet's IAC, which goes doubled
    # through a remote port: small, as a remote port is slow here.
    mkdir -p "$stage/cases/bytes"
    local value
    {
        for value in $(seq 0 255) $(seq 16 | sed 's/.*/255/') $(seq 255 -1 0); do printf "\\$(printf %03o "$value")"; done
    } >"$stage/cases/bytes/ALL.BIN"
    touch -d '2001-02-03 04:05:06 UTC' "$stage/cases/bytes/ALL.BIN" "$stage/cases/bytes"

    local tree switch
    mkdir -p "$GUEST_BUILD/expected"
    for tree in examples big; do
        for switch in /C2 -; do
            expect_from_sim "$tree${switch//\//-}" "$stage" "$tree" "$switch" --device com2 --com 2 --lpt none
        done
        for switch in /P1 -; do
            expect_from_sim "$tree-lpt${switch//\//-}" "$stage" "$tree" "$switch" --device lpt1 --lpt 1 --com none
        done
    done
    # The host's program on a remote COM1, the only slot.
    for tree in examples bytes; do
        for switch in /C1 -; do
            expect_from_sim "$tree-com1${switch//\//-}" "$stage" "$tree" "$switch" --device com1 --com 1 --lpt none
        done
    done
}

make_initramfs() {
    local root=$GUEST_BUILD/initramfs
    rm -rf "$root"
    mkdir -p "$root"/{bin,lib/modules,proc,sys,dev,tmp}
    cp /bin/busybox "$root/bin/busybox"
    cp tests/guest/guest_init.sh "$root/init"
    chmod 0755 "$root/init"
    strip -o "$root/bin/talverin" "$GUEST_BUILD/talverin/talverin"
    strip -o "$root/bin/guest_probe" "$GUEST_BUILD/guest_probe"
    local module
    for module in "${RIG_MODULES[@]}"; do cp "$GUEST_BUILD/$module/$module.ko" "$root/lib/modules/"; done
    cp "$KERNEL_DIR"/modules/*.ko "$root/lib/modules/"
    strip -o "$root/bin/parallel_far_end" "$GUEST_BUILD/parallel_far_end"
    cp -a "$GUEST_BUILD/stage/cases" "$root/cases"
    (cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) | gzip -1 \
        >"$GUEST_BUILD/initramfs.cpio.gz"

    # The remote cases' guest has ser2net too: a second archive after the
    # first, which the kernel unpacks over it, so the other cases' boots
    # do not carry ser2net's 9 MB.
    [[ -n ${SER2NET_DIR:-} ]] || return 0
    local extra=$GUEST_BUILD/initramfs-ser2net
    rm -rf "$extra"
    mkdir -p "$extra/etc/ser2net"
    cp -a "$SER2NET_DIR/root/." "$extra/"
    cp tests/guest/ser2net.yaml "$extra/etc/ser2net/ser2net.yaml"
    { cat "$GUEST_BUILD/initramfs.cpio.gz"
      (cd "$extra" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) | gzip -1; } \
        >"$GUEST_BUILD/initramfs-remote.cpio.gz"
}

# qemu_command ACCEL CASE DIR [INITRAMFS]: into QEMU_ARGS.
qemu_command() {
    local accel=$1 name=$2 dir=$3 initramfs=${4:-$GUEST_BUILD/initramfs.cpio.gz} kernel=$KERNEL_DIR/vmlinux
    [[ -f $kernel ]] || kernel=$KERNEL_DIR/vmlinuz
    QEMU_ARGS=(qemu-system-x86_64 -accel "$accel" -machine pc -m 256 -smp 1
        -nodefaults -no-user-config -display none -monitor none -no-reboot
        -kernel "$kernel" -initrd "$initramfs"
        -append "console=ttyS0 panic=-1 quiet rig.case=$name rig.deadline_ms=$PROGRAM_DEADLINE_MS rig.break_at=$BREAK_AT_BYTES rig.usb_break_at=$USB_BREAK_AT_BYTES rig.stall_at=$STALL_AT_BYTES"
        -serial "file:$dir/console.log")
    [[ $accel != kvm ]] || QEMU_ARGS+=(-cpu host)
}

# A boot that only says it is alive: which accelerator works, and what a
# boot costs.
probe_boot() {
    local accel=$1 limit=$2 dir=$RUN_DIR/probe-$1 started ended
    mkdir -p "$dir"
    qemu_command "$accel" alive "$dir"
    started=$EPOCHREALTIME
    timeout -k 2 "$limit" "${QEMU_ARGS[@]}" >"$dir/qemu.log" 2>&1 || true
    ended=$EPOCHREALTIME
    if grep -qa '^RIG end ' "$dir/console.log" 2>/dev/null; then
        echo "$started $ended" >"$dir/took"
    fi
}

choose_accel() {
    local forced=${TALVERIN_GUEST_ACCEL:-}
    if [[ -n $forced ]]; then
        [[ $forced == kvm || $forced == tcg ]] || setup_failed "TALVERIN_GUEST_ACCEL is kvm or tcg, not $forced"
    fi
    # Where KVM once failed to boot the guest it is not tried again on the
    # same host kernel and QEMU: a failed try costs its whole time-out.
    local memo=$CACHE/kvm-probe key try_kvm=
    key="host $(uname -r), $(qemu-system-x86_64 --version | sed -n 1p)"
    if [[ $forced != tcg && -r /dev/kvm && -w /dev/kvm ]]; then
        try_kvm=1
        if [[ -z $forced && -f $memo && $(sed -n 1p "$memo") == "$key" && $(sed -n 2p "$memo") == no ]]; then
            try_kvm=
            say "KVM did not boot the guest on this host before: TCG (remove $memo to try it again)"
        fi
    fi
    if [[ -n $try_kvm ]]; then probe_boot kvm 10 & fi
    [[ $forced == kvm ]] || probe_boot tcg 60 &
    wait
    if [[ -n $try_kvm ]]; then
        local worked=no
        [[ ! -f $RUN_DIR/probe-kvm/took ]] || worked=yes
        printf '%s\n%s\n' "$key" "$worked" >"$memo"
    fi
    ACCEL=
    local accel
    for accel in kvm tcg; do
        [[ -z $forced || $forced == "$accel" ]] || continue
        if [[ -f $RUN_DIR/probe-$accel/took ]]; then
            ACCEL=$accel
            local started ended
            read -r started ended <"$RUN_DIR/probe-$accel/took"
            BOOT_SECONDS=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
            break
        fi
    done
    if [[ -z $ACCEL ]]; then
        local log
        for log in "$RUN_DIR"/probe-*/qemu.log; do
            [[ -f $log ]] && sed "s|^|  ${log%/qemu.log}: |" "$log" >&2
        done
        setup_failed "QEMU cannot boot the guest with ${forced:-kvm or tcg} (its messages above)"
    fi
    if [[ $ACCEL == tcg && -n $try_kvm ]]; then
        say "KVM did not boot the guest within 10 s: TCG it is"
    fi
    say "accelerator $ACCEL; a boot to poweroff takes $BOOT_SECONDS s"
}

# ---- one case ----------------------------------------------------------

# fact KEY: the value of the first "RIG KEY VALUE" line of the console.
fact() {
    sed -n "s/^RIG $1 //p" "$CASE_DIR/console.txt" | sed -n 1p
}
facts() {
    sed -n "s/^RIG $1 //p" "$CASE_DIR/console.txt"
}
# field LINE NAME: NAME=VALUE's value in LINE.
field() {
    local word words
    read -ra words <<<"$1"
    for word in "${words[@]}"; do
        if [[ $word == "$2="* ]]; then
            printf '%s' "${word#*=}"
            return 0
        fi
    done
    return 0
}

problem() { PROBLEMS+=("$*"); }

wait_bounded() {
    local pid=$1 tenths=$2
    while ((tenths-- > 0)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# Ends the host device once the guest is gone, and gives its exit status:
# a device still waiting 3 s after the guest went is told with SIGTERM to
# end with what it has.
stop_device() {
    local pid=$1 status=0 how=
    if ! wait_bounded "$pid" 30; then
        how='after SIGTERM'
        # A card writer the case stalled is let go on first.
        kill -CONT "$pid" 2>/dev/null || true
        kill -TERM "$pid" 2>/dev/null || true
        if ! wait_bounded "$pid" 50; then
            kill -KILL "$pid" 2>/dev/null || true
            problem "the host device did not end within 5 s of SIGTERM"
        fi
    fi
    wait "$pid" || status=$?
    DEVICE_STATUS=$status
    DEVICE_ENDED=${how:-by itself}
}

# Carries out what the guest asks on its console, each once: stop the card
# writer (SIGSTOP) and let it go again, pull the adapter out (device_del)
# and plug a new one in on the same chardev. Ends when killed.
follow_guest() {
    local device_pid=$1 log=$CASE_DIR/console.log monitor=$CASE_DIR/monitor.in done=' '
    local request
    while sleep 0.05; do
        [[ -f $log ]] || continue
        for request in stall-now stall-over pull-now plug-now; do
            [[ $done != *" $request "* ]] || continue
            grep -qa "^RIG $request" "$log" || continue
            done+="$request "
            case $request in
                stall-now) ((device_pid <= 0)) || kill -STOP "$device_pid" 2>/dev/null || true ;;
                stall-over) ((device_pid <= 0)) || kill -CONT "$device_pid" 2>/dev/null || true ;;
                pull-now) printf 'device_del adapter\n' >"$monitor" ;;
                plug-now) printf 'device_add usb-serial,id=again,bus=usb.0,chardev=cable,always-plugged=on\n' >"$monitor" ;;
            esac
            printf '%s %s\n' "$EPOCHREALTIME" "$request" >>"$CASE_DIR/host-actions"
        done
    done
}

# The remote cases' host side. Once QEMU's monitor has named the host port
# it forwards to ser2net and the guest has said ser2net listens, the host's
# program sends the card on COM1, its only slot, to its end. The guest then
# ends by itself, once the connection has gone and ser2net has let ttyS1
# go; the monitor's quit ends one that does not.
drive_remote() {
    local qemu_pid=$1 tree=$2 switch=$3 monitor port='' tenths=100
    # Read and write, so that opening the pipe never waits for QEMU.
    exec {monitor}<>"$CASE_DIR/monitor.in"
    printf 'info usernet\n' >&"$monitor"
    while [[ -z $port ]] && ((tenths-- > 0)) && kill -0 "$qemu_pid" 2>/dev/null; do
        sleep 0.1
        port=$(tr -d '\r' <"$CASE_DIR/monitor.log" |
            sed -n 's/^ *TCP\[HOST_FORWARD\] *[0-9]* *127\.0\.0\.1 *\([0-9][0-9]*\) .*/\1/p' | head -n 1)
    done
    if [[ -z $port ]]; then
        problem "QEMU's monitor named no forwarded host port: $(tr -d '\r' <"$CASE_DIR/monitor.log" | tail -n 2 | tr '\n' '|')"
        quit_guest "$qemu_pid" "$monitor"
        exec {monitor}>&-
        return
    fi
    printf '%s\n' "$port" >"$CASE_DIR/host-port"
    # The guest says so, or ends without ser2net (its set-up line says why).
    while ! grep -qa -e '^RIG ser2net-up ' -e '^RIG end ' "$CASE_DIR/console.log" 2>/dev/null &&
        kill -0 "$qemu_pid" 2>/dev/null; do
        sleep 0.1
    done
    if ! grep -qa '^RIG ser2net-up ' "$CASE_DIR/console.log" 2>/dev/null; then
        exec {monitor}>&-
        return
    fi

    local words=("$GUEST_BUILD/stage/cases/$tree") code=0 TIMEFORMAT='real=%3R user=%3U sys=%3S'
    [[ $switch == - ]] || words+=("$switch")
    printf '%s\n' "${words[*]}" >"$CASE_DIR/program.words"
    {
        time TZ=UTC TALVERIN_COM1="rfc2217://127.0.0.1:$port" TALVERIN_COM2=none TALVERIN_COM3=none \
            TALVERIN_COM4=none TALVERIN_LPT1=none TALVERIN_LPT2=none TALVERIN_LPT3=none TALVERIN_LPT4=none \
            timeout -s INT -k 5 "$((PROGRAM_DEADLINE_MS / 1000))" "$HOST_BUILD/talverin" "${words[@]}" \
            </dev/null >"$CASE_DIR/program.console" 2>"$CASE_DIR/program.stderr"
    } 2>"$CASE_DIR/program.times" || code=$?
    printf '%s\n' "$code" >"$CASE_DIR/program.exit"
    printf '%s\n' "$EPOCHREALTIME" >"$CASE_DIR/program.ended"

    if ! wait_bounded "$qemu_pid" 600; then
        problem "the guest did not end within 60 s of the host's program"
        quit_guest "$qemu_pid" "$monitor"
    fi
    exec {monitor}>&-
}

# quit_guest QEMU-PID MONITOR-FD: QEMU told to quit, as the guest will not end.
quit_guest() {
    printf 'quit\n' >&"$2" || true
    wait_bounded "$1" 100 || kill "$1" 2>/dev/null || true
}

run_case() {
    local entry=$1 name kind tree switch
    IFS='|' read -r name kind tree switch <<<"$entry"
    CASE_DIR=$RUN_DIR/$name
    mkdir -p "$CASE_DIR"
    PROBLEMS=()
    DEVICE_STATUS=
    local device_pid='' socket=$SOCKET_DIR/$name.sock
    if [[ $kind == remote ]]; then
        qemu_command "$ACCEL" "$name" "$CASE_DIR" "$GUEST_BUILD/initramfs-remote.cpio.gz"
    else
        qemu_command "$ACCEL" "$name" "$CASE_DIR"
    fi
    if [[ $kind == serial || $kind == usb || $kind == remote ]]; then
        if [[ ! -x $HOST_DEVICE ]]; then
            problem "no host card writer at $HOST_DEVICE"
        else
            "$HOST_DEVICE" --listen "unix:$socket" --card "$CASE_DIR/card.img" --wire "$CASE_DIR/wire" \
                >"$CASE_DIR/device.log" 2>&1 &
            device_pid=$!
            local tenths=100
            while [[ ! -S $socket ]] && ((tenths-- > 0)) && kill -0 "$device_pid" 2>/dev/null; do sleep 0.1; done
            [[ -S $socket ]] || problem "the host device made no socket within 10 s: $(tail -n 3 "$CASE_DIR/device.log")"
        fi
        QEMU_ARGS+=(-chardev "socket,id=cable,path=$socket,server=off")
        if [[ $kind == serial ]]; then
            QEMU_ARGS+=(-device "isa-serial,index=1,chardev=cable")
        elif [[ $kind == remote ]]; then
            # ser2net's port, forwarded from a host port the host's kernel
            # picks (port 0), so that guests at once never collide; the
            # monitor says which. restrict: the guest reaches nothing.
            # Without autonegotiation the link is up 2 s sooner.
            QEMU_ARGS+=(-device "isa-serial,index=1,chardev=cable"
                -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:0-10.0.2.15:$SER2NET_PORT"
                -device "e1000,netdev=net,autonegotiation=off")
            [[ -x $HOST_BUILD/talverin ]] || problem "no host program at $HOST_BUILD/talverin"
        else
            # Plugged for good: the card writer closing its end once the card
            # is complete is no unplugging. Only the monitor pulls it out.
            QEMU_ARGS+=(-device "qemu-xhci,id=usb" -device "usb-serial,id=adapter,bus=usb.0,chardev=cable,always-plugged=on")
        fi
    elif [[ $kind == silent ]]; then
        QEMU_ARGS+=(-chardev "file,id=cable,path=$CASE_DIR/line.out" -device "isa-serial,index=1,chardev=cable")
    else
        QEMU_ARGS+=(-chardev "file,id=printer,path=$CASE_DIR/printer.out" -device "isa-parallel,index=0,chardev=printer")
        [[ $kind != parallel ]] || QEMU_ARGS+=(-chardev "file,id=out,path=$CASE_DIR/out.tar" -device "isa-serial,index=1,chardev=out")
    fi

    # The guest's requests to the host (a stalled card writer, an adapter
    # pulled out and plugged back) go through QEMU's monitor on a pipe; a
    # remote case asks it which host port it forwards.
    local follower='' drain=''
    if [[ $kind == usb || $kind == remote ]] && ((${#PROBLEMS[@]} == 0)); then
        mkfifo "$CASE_DIR/monitor.in" "$CASE_DIR/monitor.out"
        QEMU_ARGS+=(-chardev "pipe,id=monitor,path=$CASE_DIR/monitor" -mon "chardev=monitor,mode=readline")
        timeout "$((BOOT_TIMEOUT + 10))" cat "$CASE_DIR/monitor.out" >"$CASE_DIR/monitor.log" 2>/dev/null &
        drain=$!
        if [[ $kind == usb ]]; then
            follow_guest "${device_pid:-0}" &
            follower=$!
        fi
    fi

    local started ended qemu_status=0
    started=$EPOCHREALTIME
    if ((${#PROBLEMS[@]} == 0)); then
        if [[ $kind == remote ]]; then
            timeout -k 5 "$BOOT_TIMEOUT" "${QEMU_ARGS[@]}" >"$CASE_DIR/qemu.log" 2>&1 &
            local qemu_pid=$!
            drive_remote "$qemu_pid" "$tree" "$switch"
            wait "$qemu_pid" || qemu_status=$?
        else
            timeout -k 5 "$BOOT_TIMEOUT" "${QEMU_ARGS[@]}" >"$CASE_DIR/qemu.log" 2>&1 || qemu_status=$?
        fi
    fi
    ended=$EPOCHREALTIME
    if [[ -n $follower ]]; then
        kill "$follower" 2>/dev/null || true
        wait "$follower" 2>/dev/null || true
    fi
    if [[ -n $drain ]]; then
        kill "$drain" 2>/dev/null || true
        wait "$drain" 2>/dev/null || true
    fi
    [[ -z $device_pid ]] || stop_device "$device_pid"
    # The guest's tty ends its lines with CR LF.
    touch "$CASE_DIR/console.log"
    tr -d '\r' <"$CASE_DIR/console.log" >"$CASE_DIR/console.txt"
    local boot_took
    boot_took=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')

    FIGURES=()
    if ((${#PROBLEMS[@]} == 0)); then
        if [[ -z $(fact init) ]]; then
            problem "the guest did not boot (QEMU exit $qemu_status): $(tail -n 3 "$CASE_DIR/qemu.log" | tr '\n' ' ')"
        elif [[ -z $(fact end) ]]; then
            problem "the guest did not finish its case within ${BOOT_TIMEOUT} s (QEMU exit $qemu_status)"
        fi
        ((qemu_status == 0)) || problem "QEMU exit status $qemu_status"
        [[ -z $(fact setup) ]] || problem "guest set-up: $(fact setup)"
        local insmod
        while IFS= read -r insmod; do
            [[ $insmod == *" exit=0 "* || $insmod == *" exit=0" ]] || problem "insmod $insmod"
        done < <(facts insmod)
        # A guest that did not get through its case leaves nothing to judge.
        if [[ -n $(fact end) ]]; then
            case $kind in
                serial | silent) judge_serial "$name" "$kind" "$tree" "$switch" ;;
                usb) judge_usb "$name" "$tree" "$switch" ;;
                parallel) judge_parallel "$name" "$tree" "$switch" ;;
                parallel-silent) judge_parallel_silent ;;
                remote) judge_remote "$tree" "$switch" ;;
            esac
        fi
    fi
    FIGURES+=("boot+case=${boot_took}s")

    local verdict=PASS
    ((${#PROBLEMS[@]} == 0)) || verdict=FAIL
    {
        printf '%s %s: %s\n' "$verdict" "$name" "${FIGURES[*]}"
        local each
        for each in "${PROBLEMS[@]}"; do printf '    %s\n' "$each"; done
        if [[ $verdict == FAIL ]]; then printf '    logs: %s\n' "$CASE_DIR"; fi
    } >"$CASE_DIR/verdict"
}

without_lines() {
    printf '%s' "${1%% ; lines=*}"
}

# judge_common_program CODE EXPECTED-CODE [EXPECTED-STDERR]
judge_common_program() {
    local code=$1 expected=$2 expected_stderr=${3:-}
    [[ $code == "$expected" ]] || problem "exit code $code, expected $expected"
    local stderr
    stderr=$(facts stderr)
    [[ $stderr == "$expected_stderr" ]] ||
        problem "stderr: [$(printf '%s' "$stderr" | tr '\n' '|')], expected [$expected_stderr]"
    local deadline
    deadline=$(facts watch | sed -n '/^deadline/{p;q}')
    [[ -z $deadline ]] || problem "the run did not end by itself: $deadline"
}

judge_serial() {
    local name=$1 kind=$2 tree=$3 switch=$4
    local expected_name=$tree${switch//\//-} code wall
    local expected_wire=$GUEST_BUILD/expected/$expected_name.wire
    code=$(fact exit)
    wall=$(fact wall)
    local mode=complete
    [[ $name != serial-break ]] || mode='break'
    [[ $kind != silent ]] || mode=silent

    # The FIFO trigger: as found before, 1 while the port is held, as found
    # after. Held read-only, it stays and the program says so, once.
    local before after seen trigger_wanted=8 expected_stderr=
    [[ $name != serial-trigger-14 ]] || trigger_wanted=14
    before=$(fact trig-before)
    after=$(fact trig-after)
    seen=$(facts watch | sed -n 's/^trig \([^ ]*\) at=.*/\1/p' | tr '\n' '>' )
    seen=${seen%>}
    [[ $before == "$trigger_wanted" ]] || problem "rx_trig_bytes before the run $before, expected $trigger_wanted"
    if [[ $name == serial-trigger-held ]]; then
        [[ $seen == "$before" ]] || problem "rx_trig_bytes changed although held read-only (seen: $seen)"
        expected_stderr="talverin: COM2 /dev/ttyS1: cannot set the receive FIFO trigger from $before bytes to 1 byte (Read-only file system); the link will be slow"
    else
        [[ ">$seen>" == *">1>"* ]] || problem "rx_trig_bytes never read 1 during the run (seen: $seen)"
    fi
    [[ $after == "$before" ]] || problem "rx_trig_bytes after the run $after, before $before"

    # termios, serial flags and exclusive flag put back; the run's own state.
    local tty_before tty_after
    tty_before=$(fact tty-before)
    tty_after=$(fact tty-after)
    [[ -n $tty_before ]] || problem "no tty state before the run"
    [[ $(without_lines "$tty_after") == "$(without_lines "$tty_before")" ]] ||
        problem "the tty was not put back: before [$tty_before] after [$tty_after]"
    judge_held_tty
    local queue
    queue=$(facts watch | sed -n '/^during-queue/{p;q}')

    # The modem lines the detection saw: DSR follows RTS.
    local lines_seen
    lines_seen=$(facts watch | sed -n 's/^lines \([^ ]*\) at=.*/\1/p' | tr '\n' '>')
    lines_seen=${lines_seen%>}

    if [[ $mode == silent ]]; then
        judge_silent_line "$code" "$wall"
        FIGURES+=("trig=${before}[$seen]$after" "outq=$(field "$queue" outq)" "lines=$lines_seen")
        return
    fi

    # The wire the host device recorded.
    local wire_figures="" wire_bytes=0
    if [[ -f $CASE_DIR/wire ]]; then
        wire_figures=$("$GUEST_BUILD/guest_probe" wire-figures "$CASE_DIR/wire")
        wire_bytes=$(field "$wire_figures" bytes)
    else
        problem "the host device wrote no wire"
    fi
    local expected_bytes
    expected_bytes=$(stat -c %s "$expected_wire")
    if [[ $mode == break ]]; then
        judge_common_program "$code" 1
        grep -qx 'RIG console .*\^C' "$CASE_DIR/console.txt" || problem "no ^C on the console"
        local break_line
        break_line=$(facts watch | sed -n '/^break tx=/{p;q}')
        [[ -n $break_line ]] || problem "SIGINT was never sent"
        if [[ -f $CASE_DIR/wire ]]; then
            ((wire_bytes > 0 && wire_bytes < expected_bytes)) ||
                problem "wire of $wire_bytes bytes, expected fewer than the whole card's $expected_bytes"
            cmp -s -n "$wire_bytes" "$CASE_DIR/wire" "$expected_wire" ||
                problem "the wire is not the start of what talverin-sim sends: $(cmp -n "$wire_bytes" "$CASE_DIR/wire" "$expected_wire" 2>&1 | head -n 1)"
            [[ $(field "$wire_figures" partial) == 1 ]] || problem "the wire ends on a unit's boundary, not inside a unit"
        fi
        [[ $DEVICE_STATUS != 0 ]] || problem "the host device called an interrupted card complete (exit 0)"
        FIGURES+=("break-at=$(field "$break_line" tx)")
    else
        judge_common_program "$code" 0 "$expected_stderr"
        grep -qx 'RIG console Transfer Completed!' "$CASE_DIR/console.txt" || problem "no \"Transfer Completed!\" on the console"
        if [[ -f $CASE_DIR/wire ]] && ! cmp -s "$CASE_DIR/wire" "$expected_wire"; then
            problem "the wire differs from what talverin-sim sends ($wire_bytes bytes, expected $expected_bytes): $(cmp "$CASE_DIR/wire" "$expected_wire" 2>&1 | head -n 1)"
        fi
        [[ $DEVICE_STATUS == 0 ]] || problem "the host device's exit status $DEVICE_STATUS: $(tail -n 2 "$CASE_DIR/device.log" | tr '\n' ' ')"
        judge_card "$GUEST_BUILD/expected/$expected_name.img"
    fi
    local units sums
    units=$(field "$wire_figures" units)
    sums=$(field "$wire_figures" sums-ok)
    FIGURES=("bytes=$wire_bytes/$expected_bytes" "units=${units:-?}" "sums=${sums:-?}/${units:-?}" "exit=${code:-?}"
        "wall=${wall:-?}s" "${FIGURES[@]}")
    if [[ -n $wall && $wire_bytes -gt 0 ]]; then
        FIGURES+=("per-byte=$(awk -v w="$wall" -v n="$wire_bytes" 'BEGIN { printf "%.3f", w * 1000 / n }')ms")
    fi
    FIGURES+=("trig=${before}[$seen]$after" "device=${DEVICE_STATUS:-none}(${DEVICE_ENDED:-})" "outq=$(field "$queue" outq)"
        "lines=$lines_seen")
}

# judge_rest WHEN USAGE: a program resting on a lost line sleeps: at most 20
# wake-ups a second. Its share of a core is a figure of the emulation (under
# TCG each wake-up costs what it would not on hardware, more under load), so
# only a busy program (5%) fails on it.
# The tty as the guest saw it mid-run: low latency, held exclusively, at
# 38400 baud.
judge_held_tty() {
    local during
    during=$(facts watch | sed -n '/^during tx=/{p;q}')
    if [[ -z $during ]]; then
        problem "the tty was not seen during the run"
    else
        [[ $(field "$during" low-latency) == 1 ]] || problem "low-latency flag not set during the run: $during"
        [[ $(field "$during" exclusive) == 1 ]] || problem "not held exclusively during the run: $during"
        [[ $(field "$during" ospeed) == 38400 ]] || problem "not at 38400 baud during the run: $during"
    fi
}

# at_most FIGURE LIMIT WHAT: a rate the program must keep to. The limits
# are the program's own (20 a second in any wait) plus a tenth for the
# edges of the window it is measured over; a loaded host only lowers them.
at_most() {
    local figure=$1 limit=$2 what=$3
    awk -v f="$figure" -v l="$limit" 'BEGIN { exit !(f != "" && f + 0 <= l * 1.1) }' ||
        problem "$what: $figure a second, more than $limit"
}

judge_rest() {
    local when=$1 usage=$2
    [[ -n $usage ]] || return 0
    awk -v w="$(field "$usage" wakeups-per-s)" 'BEGIN { exit !(w + 0 <= 20) }' ||
        problem "the program woke $(field "$usage" wakeups-per-s) times a second $when"
    awk -v c="$(field "$usage" cpu)" 'BEGIN { exit !(c + 0 < 5) }' ||
        problem "the program used $(field "$usage" cpu) of a core $when"
}

# The card through QEMU's FT232 and ftdi_sio: the wire and card as on the
# 8250, the latency timer at 1 ms while held and put back, the tty put back;
# what the adapter's control requests and the waiting program cost.
judge_usb() {
    local name=$1 tree=$2 switch=$3
    local expected_name=$tree${switch//\//-} code wall mode=complete
    local expected_wire=$GUEST_BUILD/expected/$expected_name.wire
    code=$(fact exit)
    wall=$(fact wall)
    case $name in
        usb-break) mode=stall ;;
        usb-unplugged) mode=pull ;;
    esac
    local trouble
    trouble=$(fact kernel-trouble)
    [[ $trouble == 0 ]] || problem "the guest kernel logged $trouble oops, warning or hung-task lines"

    # The latency timer: as found, 1 ms while held, as found after.
    local before after seen
    before=$(fact latency-before)
    after=$(fact latency-after)
    seen=$(facts watch | sed -n 's/^latency \([^ ]*\) at=.*/\1/p' | tr '\n' '>')
    seen=${seen%>}
    [[ $before =~ ^[0-9]+$ ]] || problem "no latency timer before the run: [$before]"
    [[ ">$seen>" == *">1>"* ]] || problem "the latency timer never read 1 ms during the run (seen: $seen)"
    local tty_before tty_after
    tty_before=$(fact tty-before)
    tty_after=$(fact tty-after)
    [[ -n $tty_before ]] || problem "no tty state before the run"
    if [[ $mode == pull ]]; then
        [[ $after == gone ]] || problem "the adapter was still there after it was pulled out: latency timer [$after]"
    else
        [[ $after == "$before" ]] || problem "latency timer after the run $after ms, before $before ms"
        [[ $(without_lines "$tty_after") == "$(without_lines "$tty_before")" ]] ||
            problem "the tty was not put back: before [$tty_before] after [$tty_after]"
    fi
    judge_held_tty

    local wire_figures="" wire_bytes=0 expected_bytes
    if [[ -f $CASE_DIR/wire ]]; then
        wire_figures=$("$GUEST_BUILD/guest_probe" wire-figures "$CASE_DIR/wire")
        wire_bytes=$(field "$wire_figures" bytes)
    else
        problem "the host device wrote no wire"
    fi
    expected_bytes=$(stat -c %s "$expected_wire")
    local sending stall gone replugged plugged extra=()
    sending=$(facts watch | sed -n 's/^sending //p' | head -n 1)
    if [[ $mode == complete ]]; then
        judge_common_program "$code" 0
        grep -qx 'RIG console Transfer Completed!' "$CASE_DIR/console.txt" || problem "no \"Transfer Completed!\" on the console"
        if [[ -f $CASE_DIR/wire ]] && ! cmp -s "$CASE_DIR/wire" "$expected_wire"; then
            problem "the wire differs from what talverin-sim sends ($wire_bytes bytes, expected $expected_bytes): $(cmp "$CASE_DIR/wire" "$expected_wire" 2>&1 | head -n 1)"
        fi
        [[ $DEVICE_STATUS == 0 ]] || problem "the host device's exit status $DEVICE_STATUS: $(tail -n 2 "$CASE_DIR/device.log" | tr '\n' ' ')"
        judge_card "$GUEST_BUILD/expected/$expected_name.img"
    else
        local label=COM2 expected_stderr=
        [[ $mode != pull ]] || expected_stderr="talverin: $label /dev/ttyUSB0: the device is gone"
        judge_common_program "$code" 1 "$expected_stderr"
        grep -qx 'RIG console .*\^C' "$CASE_DIR/console.txt" || problem "no ^C on the console"
        [[ -n $(facts watch | sed -n '/^break tx=/p') ]] || problem "SIGINT was never sent"
        if [[ -f $CASE_DIR/wire ]]; then
            ((wire_bytes > 0 && wire_bytes < expected_bytes)) ||
                problem "wire of $wire_bytes bytes, expected fewer than the whole card's $expected_bytes"
            cmp -s -n "$wire_bytes" "$CASE_DIR/wire" "$expected_wire" ||
                problem "the wire is not the start of what talverin-sim sends: $(cmp -n "$wire_bytes" "$CASE_DIR/wire" "$expected_wire" 2>&1 | head -n 1)"
        fi
        [[ $DEVICE_STATUS != 0 ]] || problem "the host device called an interrupted card complete (exit 0)"
    fi
    if [[ $mode == complete ]]; then
        local waiting
        waiting=$(facts watch | sed -n 's/^waiting //p' | head -n 1)
        [[ -n $waiting ]] || problem "the wait for a switched-off card writer was not measured"
        at_most "$(field "$waiting" requests-per-s)" 20 "USB control requests while waiting for the lines"
        at_most "$(field "$waiting" wakeups-per-s)" 20 "wake-ups while waiting for the lines"
        extra+=("wait:requests/s=$(field "$waiting" requests-per-s)" "wait:queries/s=$(field "$waiting" queries-per-s)"
            "wait:cpu=$(field "$waiting" cpu)" "wait:wakeups/s=$(field "$waiting" wakeups-per-s)")
    fi
    if [[ $mode == stall ]]; then
        stall=$(facts watch | sed -n 's/^stall //p' | head -n 1)
        [[ -n $stall ]] || problem "the card writer was never seen stalled"
        [[ $(field "$stall" tx) == 0 ]] || problem "bytes went out while the card writer was stalled: $stall"
        at_most "$(field "$stall" requests-per-s)" 20 "USB control requests while the card writer is stalled"
        at_most "$(field "$stall" wakeups-per-s)" 20 "wake-ups while the card writer is stalled"
        extra+=("stall:requests/s=$(field "$stall" requests-per-s)" "stall:queries/s=$(field "$stall" queries-per-s)"
            "stall:cpu=$(field "$stall" cpu)" "stall:wakeups/s=$(field "$stall" wakeups-per-s)")
    fi
    if [[ $mode == pull ]]; then
        local pulled
        pulled=$(facts watch | sed -n 's/^pulled //p' | head -n 1)
        gone=$(facts watch | sed -n 's/^gone-rest //p' | head -n 1)
        replugged=$(facts watch | sed -n 's/^replugged //p' | head -n 1)
        plugged=$(facts watch | sed -n 's/^plugged-rest //p' | head -n 1)
        [[ -n $pulled && $(field "$pulled" after) != -1* ]] || problem "the adapter never went from the guest: [$pulled]"
        [[ -n $gone ]] || problem "no rest measured after the adapter went"
        [[ -n $replugged && $(field "$replugged" name) != none ]] || problem "no new adapter after plugging one back: [$replugged]"
        judge_rest "with its adapter gone" "$gone"
        judge_rest "after a new adapter came" "$plugged"
        extra+=("gone:cpu=$(field "$gone" cpu)" "gone:wakeups/s=$(field "$gone" wakeups-per-s)"
            "replugged=$(field "$replugged" name)" "replugged:cpu=$(field "$plugged" cpu)"
            "replugged:wakeups/s=$(field "$plugged" wakeups-per-s)" "ports-after=$(fact usb-ports-after | tr -s ' ' ',')")
    fi
    local units sums sent_bytes requests per_byte="?" query_per_byte="?"
    units=$(field "$wire_figures" units)
    sums=$(field "$wire_figures" sums-ok)
    sent_bytes=$(field "$sending" tx)
    requests=$(field "$sending" requests)
    if [[ $sent_bytes =~ ^[1-9][0-9]*$ && $requests =~ ^[0-9]+$ ]]; then
        per_byte=$(awk -v r="$requests" -v n="$sent_bytes" 'BEGIN { printf "%.3f", r / n }')
        query_per_byte=$(awk -v r="$(field "$sending" queries)" -v n="$sent_bytes" 'BEGIN { printf "%.3f", r / n }')
    else
        problem "no control requests counted while sending: [$sending]"
    fi
    FIGURES=("bytes=$wire_bytes/$expected_bytes" "units=${units:-?}" "sums=${sums:-?}/${units:-?}" "exit=${code:-?}"
        "wall=${wall:-?}s" "${FIGURES[@]}" "latency=${before}[$seen]$after" "requests/byte=$per_byte"
        "queries/byte=$query_per_byte" "${extra[@]}" "device=${DEVICE_STATUS:-none}(${DEVICE_ENDED:-})")
}

# A whole card from the host's program through ser2net in the guest to the
# host's card writer, equal to talverin-sim's with the card writer on COM1,
# the only slot; what ser2net did with ttyS1 is shown, not judged.
judge_remote() {
    local tree=$1 switch=$2 expected_name=$1-com1${2//\//-}
    local expected_wire=$GUEST_BUILD/expected/$expected_name.wire code times wall
    code=$(cat "$CASE_DIR/program.exit" 2>/dev/null || true)
    times=$(cat "$CASE_DIR/program.times" 2>/dev/null || true)
    wall=$(field "$times" real)
    [[ -n $(fact ser2net-up) ]] || return 0  # the set-up line says why
    [[ $code == 0 ]] || problem "the host program's exit code ${code:-none}, expected 0"
    [[ $code != 124 ]] || problem "the host program did not end within $((PROGRAM_DEADLINE_MS / 1000)) s"
    [[ ! -s $CASE_DIR/program.stderr ]] ||
        problem "the host program's stderr: [$(head -n 3 "$CASE_DIR/program.stderr" | tr '\n' '|')], expected nothing"
    tr -d '\r' <"$CASE_DIR/program.console" 2>/dev/null | grep -qx 'Transfer Completed!' ||
        problem "no \"Transfer Completed!\" on the host program's console"
    local deadline
    deadline=$(facts watch | sed -n '/^deadline/{p;q}')
    [[ -z $deadline ]] || problem "the guest's wait for the connection to end did not end by itself: $deadline"
    [[ -n $(fact client-opened) ]] || problem "ser2net never opened ttyS1 for the host's program"
    [[ -n $(fact client-closed) ]] || problem "ser2net never let ttyS1 go"
    [[ $(fact ser2net-alive) == yes ]] || problem "ser2net was gone before the case ended"

    local wire_figures="" wire_bytes=0 expected_bytes
    expected_bytes=$(stat -c %s "$expected_wire")
    if [[ -f $CASE_DIR/wire ]]; then
        wire_figures=$("$GUEST_BUILD/guest_probe" wire-figures "$CASE_DIR/wire")
        wire_bytes=$(field "$wire_figures" bytes)
        cmp -s "$CASE_DIR/wire" "$expected_wire" ||
            problem "the wire differs from what talverin-sim sends ($wire_bytes bytes, expected $expected_bytes): $(cmp "$CASE_DIR/wire" "$expected_wire" 2>&1 | head -n 1)"
    else
        problem "the host device wrote no wire"
    fi
    [[ $DEVICE_STATUS == 0 ]] || problem "the host device's exit status $DEVICE_STATUS: $(tail -n 2 "$CASE_DIR/device.log" | tr '\n' ' ')"
    judge_card "$GUEST_BUILD/expected/$expected_name.img"

    # The lines ttyS1 showed while ser2net drove it for the host's program.
    local lines_seen during tty_before tty_after tty=put-back
    lines_seen=$(facts watch | sed -n 's/^lines \([^ ]*\) at=.*/\1/p' | tr '\n' '>')
    lines_seen=${lines_seen%>}
    during=$(facts watch | sed -n '/^during tx=/{p;q}')
    tty_before=$(fact tty-before)
    tty_after=$(fact tty-after)
    [[ $(without_lines "$tty_after") == "$(without_lines "$tty_before")" ]] || tty=changed
    # The line's pace: from the ENQ to the last byte on ttyS1, each byte
    # waiting for the answer to the one before.
    local units sums moved sent per_byte='?' rate='?'
    units=$(field "$wire_figures" units)
    sums=$(field "$wire_figures" sums-ok)
    moved=$(facts watch | sed -n 's/^tx-moved //p' | head -n 1)
    sent=$(field "$(facts watch | sed -n '/^watched /{p;q}')" tx)
    if [[ -n $moved && $sent =~ ^[0-9]+$ ]] && ((sent > 1)); then
        per_byte=$(awk -v a="$(field "$moved" first)" -v b="$(field "$moved" last)" -v n="$sent" \
            'BEGIN { printf "%.3f", (b - a) * 1000 / (n - 1) }')
        rate=$(awk -v a="$(field "$moved" first)" -v b="$(field "$moved" last)" -v n="$sent" \
            'BEGIN { if (b > a) printf "%.0f", (n - 1) / (b - a); else printf "?" }')
    fi
    FIGURES=("bytes=$wire_bytes/$expected_bytes" "units=${units:-?}" "sums=${sums:-?}/${units:-?}" "exit=${code:-?}"
        "wall=${wall:-?}s" "${FIGURES[@]}" "per-byte=${per_byte}ms" "bytes/s=$rate"
        "cpu=$(field "$times" user)+$(field "$times" sys)s" "port=$(cat "$CASE_DIR/host-port" 2>/dev/null)"
        "ser2net-listening=$(field "$(fact ser2net-up)" listening-after)s" "ser2net-up=$(field "$(fact ser2net-up)" after)s"
        "ping=$(fact ping | tr ' ' '-')" "device=${DEVICE_STATUS:-none}(${DEVICE_ENDED:-})" "trig=$(fact trig-before)"
        "lines=$lines_seen" "ttyS1:low-latency=$(field "$during" low-latency),exclusive=$(field "$during" exclusive),ospeed=$(field "$during" ospeed)"
        "ttyS1-after=$tty")
}

# A line whose far end never answers: the link opening sends ENQ after ENQ
# until Ctrl-C.
judge_silent_line() {
    local code=$1 wall=$2
    judge_common_program "$code" 1
    grep -qx 'RIG console .*\^C' "$CASE_DIR/console.txt" || problem "no ^C on the console"
    local break_line
    break_line=$(facts watch | sed -n '/^break waited=/{p;q}')
    [[ -n $break_line ]] || problem "SIGINT was never sent"
    local sent=0 enqs=0
    if [[ -f $CASE_DIR/line.out ]]; then
        sent=$(stat -c %s "$CASE_DIR/line.out")
        enqs=$(tr -cd '\005' <"$CASE_DIR/line.out" | wc -c)
    fi
    ((sent > 0 && enqs == sent)) || problem "the line carried $sent bytes, $enqs of them ENQ: expected ENQs only"
    local waited
    waited=$(field "$break_line" waited)
    FIGURES=("sent=$sent" "enq=$enqs" "exit=${code:-?}" "wall=${wall:-?}s" "break-after=${waited:-?}s")
    if ((enqs > 1)) && [[ -n $waited ]]; then
        FIGURES+=("enq-every=$(awk -v w="$waited" -v n="$enqs" 'BEGIN { printf "%.2f", w / n }')s")
    fi
}

judge_card() {
    local expected=$1
    if [[ -s $CASE_DIR/card.img ]]; then
        if cmp -s "$CASE_DIR/card.img" "$expected"; then
            FIGURES+=("card=same")
        else
            problem "the card image differs from talverin-sim's: $(cmp "$CASE_DIR/card.img" "$expected" 2>&1 | head -n 1)"
        fi
    elif [[ -n ${TALVERIN_GUEST_DEVICE:-} ]]; then
        # Another device, one that may assemble no card: said, not judged.
        FIGURES+=("card=not-written")
    else
        problem "the host device wrote no card image"
    fi
}

# The port operations the program asked of the cable between two of its
# count lines: each is one ppdev ioctl (PPRSTATUS, PPWDATA, PPWCONTROL,
# PPDATADIR, PPRCONTROL, PPRDATA).
cable_operations() {
    local line=$1 total=0 name
    for name in reads data-writes control-writes direction-changes control-reads data-reads; do
        total=$((total + $(field "$line" "$name")))
    done
    printf '%s' "$total"
}

# A whole card through ppdev to the card writer in the guest, equal to
# talverin-sim's on LPT1; in parallel-break the card writer stops answering
# mid-card and Ctrl-C ends the wait.
judge_parallel() {
    local name=$1 tree=$2 switch=$3 code wall
    local expected_name=$tree-lpt${switch//\//-}
    local expected_wire=$GUEST_BUILD/expected/$expected_name.wire
    code=$(fact exit)
    wall=$(fact wall)
    local mode=complete
    [[ $name != parallel-break ]] || mode='break'

    # What the card writer in the guest received, and what it said.
    local got=$CASE_DIR/cable
    mkdir -p "$got"
    if [[ ! -s $CASE_DIR/out.tar ]] || ! tar -xf "$CASE_DIR/out.tar" -C "$got" card.img wire 2>"$CASE_DIR/tar.log"; then
        problem "no card and wire from the guest: $(head -n 2 "$CASE_DIR/tar.log" 2>/dev/null | tr '\n' ' ')"
    fi
    local summary violations far_exit
    summary=$(facts far-end | sed -n 's/^summary //p' | sed -n 1p)
    violations=$(facts far-end | sed -n 's/^violation //p')
    far_exit=$(fact far-end-exit)
    [[ -n $summary ]] || problem "the card writer in the guest said nothing: $(facts far-end | head -n 3 | tr '\n' ' ')"
    [[ $far_exit == 0 ]] || problem "the card writer in the guest ended with ${far_exit:-nothing}: $(facts far-end | tr '\n' '|')"
    [[ -z $violations ]] || problem "the card writer saw: $(printf '%s' "$violations" | head -n 3 | tr '\n' '|')"
    [[ $(field "$summary" out-of-order) == 0 ]] || problem "the cable's records came out of order: $summary"
    local counts_before counts_after
    counts_before=$(fact cable-before)
    counts_after=$(fact cable-after)
    [[ -n $counts_before && -n $counts_after ]] || problem "no cable counts before or after the run"
    [[ $(field "$counts_after" late) == 0 && $(field "$counts_after" dropped) == 0 ]] ||
        problem "the cable went on without its card writer's answers: $counts_after"

    local wire_figures="" wire_bytes=0 expected_bytes
    expected_bytes=$(stat -c %s "$expected_wire")
    if [[ -f $got/wire ]]; then
        wire_figures=$("$GUEST_BUILD/guest_probe" wire-figures "$got/wire")
        wire_bytes=$(field "$wire_figures" bytes)
    fi
    local extra=()
    if [[ $mode == break ]]; then
        judge_common_program "$code" 1
        grep -qx 'RIG console .*\^C' "$CASE_DIR/console.txt" || problem "no ^C on the console"
        local break_line waiting
        break_line=$(facts watch | sed -n '/^break stalled-for=/{p;q}')
        waiting=$(facts watch | sed -n '/^waiting for=/{p;q}')
        [[ -n $break_line ]] || problem "SIGINT was never sent"
        ((wire_bytes == STALL_AT_BYTES)) ||
            problem "wire of $wire_bytes bytes, expected the $STALL_AT_BYTES the card writer took before it stopped answering"
        cmp -s -n "$wire_bytes" "$got/wire" "$expected_wire" ||
            problem "the wire is not the start of what talverin-sim sends: $(cmp -n "$wire_bytes" "$got/wire" "$expected_wire" 2>&1 | head -n 1)"
        [[ $(field "$summary" complete) == 0 ]] || problem "the card writer called an interrupted card complete"
        extra+=("break-after-stall=$(field "$break_line" stalled-for)s")
        local steady_for steady_ops
        steady_for=$(field "$waiting" steady-for)
        steady_ops=$(field "$waiting" steady-operations)
        if [[ -n $steady_for && $steady_for != 0.000 ]]; then
            local per_second
            per_second=$(awk -v n="$steady_ops" -v t="$steady_for" 'BEGIN { printf "%.0f", n / t }')
            at_most "$per_second" 20 "ppdev ioctls while the card writer is stalled"
            extra+=("waiting-ioctls/s=$per_second")
        fi
        extra+=("waiting-ioctls=$(field "$waiting" operations)/$(field "$waiting" for)s")
    else
        judge_common_program "$code" 0
        grep -qx 'RIG console Transfer Completed!' "$CASE_DIR/console.txt" || problem "no \"Transfer Completed!\" on the console"
        if [[ -f $got/wire ]] && ! cmp -s "$got/wire" "$expected_wire"; then
            problem "the wire differs from what talverin-sim sends ($wire_bytes bytes, expected $expected_bytes): $(cmp "$got/wire" "$expected_wire" 2>&1 | head -n 1)"
        fi
        [[ $(field "$summary" complete) == 1 ]] || problem "the card writer has no complete card: $(facts far-end | sed -n 's/^missing //p')"
        if [[ -s $got/card.img ]] && cmp -s "$got/card.img" "$GUEST_BUILD/expected/$expected_name.img"; then
            extra+=("card=same")
        else
            problem "the card image differs from talverin-sim's: $(cmp "$got/card.img" "$GUEST_BUILD/expected/$expected_name.img" 2>&1 | head -n 1)"
        fi
    fi

    # The port: claimed through ppdev for the run only, and left quiet
    # (0xEC: STROBE clear, data lines released). Through ppdev the program
    # drives the control lines (bits 0-3) and the data direction (bit 5);
    # the interrupt enable (bit 4) is the kernel's.
    local before after control_seen active_seen active_before active_after driven=0x2F want found_bits
    before=$(fact lpt-before)
    after=$(fact lpt-after)
    [[ -n $before && -n $after ]] || problem "no registers before or after the run"
    want=$((0xEC & driven))
    found_bits=$(($(field "$after" control) & driven))
    ((found_bits == want)) || problem "$(printf 'control lines and direction after the run %#04x, expected %#04x: before [%s] after [%s]' \
        "$found_bits" "$want" "$before" "$after")"
    control_seen=$(facts watch | sed -n 's/^control \([^ ]*\) at=.*/\1/p' | sed -n '1,4p' | tr '\n' '>')
    control_seen=${control_seen%>}
    active_before=$(fact active-before)
    active_after=$(fact active-after)
    active_seen=$(facts watch | sed -n 's/^active \([^ ]*\) at=.*/\1/p' | tr '\n' '>')
    active_seen=${active_seen%>}
    [[ $active_before == none ]] || problem "the port was claimed before the run: $active_before"
    [[ ">$active_seen>" == *">ppdev"* ]] || problem "the port was never seen claimed (PPCLAIM): $active_seen"
    [[ $active_after == none ]] || problem "the port was not released: $active_after"

    # ppdev ioctls per byte: what the run asked of the port, over the bytes
    # the card writer took; the time per byte is the card writer's,
    # from the link's opening to its last byte, in this emulated guest.
    local operations reads printer_bytes=0
    operations=$(($(cable_operations "$counts_after") - $(cable_operations "$counts_before")))
    reads=$(($(field "$counts_after" reads) - $(field "$counts_before" reads)))
    # Those of the wait before SIGINT, status reads all, are its own figure.
    if [[ $mode == break ]]; then
        local waited
        waited=$(field "$(facts watch | sed -n '/^waiting for=/{p;q}')" operations)
        operations=$((operations - ${waited:-0}))
        reads=$((reads - ${waited:-0}))
    fi
    [[ ! -f $CASE_DIR/printer.out ]] || printer_bytes=$(stat -c %s "$CASE_DIR/printer.out")
    local units sums
    units=$(field "$wire_figures" units)
    sums=$(field "$wire_figures" sums-ok)
    FIGURES=("bytes=$wire_bytes/$expected_bytes" "units=${units:-?}" "sums=${sums:-?}/${units:-?}" "exit=${code:-?}"
        "wall=${wall:-?}s" "per-byte=$(field "$summary" per-byte-us)us")
    if ((wire_bytes > 0)); then
        FIGURES+=("ioctls/byte=$(awk -v n="$operations" -v b="$wire_bytes" 'BEGIN { printf "%.2f", n / b }')"
            "status-reads/byte=$(awk -v n="$reads" -v b="$wire_bytes" 'BEGIN { printf "%.2f", n / b }')")
    fi
    FIGURES+=("${extra[@]}" "control=$(field "$before" control)[${control_seen}...]$(field "$after" control)"
        "claimed=${active_before}[$active_seen]$active_after" "printer-got=$printer_bytes")
}

# QEMU's printer port alone never answers (status 0xD8): detection polls
# until SIGINT, and writes the control lines back as found.
judge_parallel_silent() {
    local code wall
    code=$(fact exit)
    wall=$(fact wall)
    judge_common_program "$code" 1
    grep -qx 'RIG console .*\^C' "$CASE_DIR/console.txt" || problem "no ^C on the console"
    ! grep -q '^RIG console .*TRANSMITTING' "$CASE_DIR/console.txt" || problem "it found a device where there is none"
    local polled
    polled=$(facts watch | sed -n 's/^break polled-for=\([^ ]*\) .*/\1/p' | head -n 1)
    [[ -n $polled ]] || problem "the program never drove the port's control register, or SIGINT was never sent"

    local before after control_seen active_seen active_before active_after
    before=$(fact lpt-before)
    after=$(fact lpt-after)
    [[ -n $before && -n $after ]] || problem "no registers before or after the run"
    # Through ppdev the program drives the control lines (bits 0-3) and the
    # data direction (bit 5); the interrupt enable (bit 4) is the kernel's,
    # set from ppdev's state when it claims the port. A detection that is
    # broken off writes back what it found.
    local driven=0x2F want found_bits
    want=$(($(field "$before" control) & driven))
    found_bits=$(($(field "$after" control) & driven))
    ((found_bits == want)) || problem "$(printf 'control lines and direction after the run %#04x, expected %#04x: before [%s] after [%s]' \
        "$found_bits" "$want" "$before" "$after")"
    control_seen=$(facts watch | sed -n 's/^control \([^ ]*\) at=.*/\1/p' | tr '\n' '>')
    control_seen=${control_seen%>}
    active_before=$(fact active-before)
    active_after=$(fact active-after)
    active_seen=$(facts watch | sed -n 's/^active \([^ ]*\) at=.*/\1/p' | tr '\n' '>')
    active_seen=${active_seen%>}
    [[ $active_before == none ]] || problem "the port was claimed before the run: $active_before"
    [[ ">$active_seen>" == *">ppdev"* ]] || problem "the port was never seen claimed (PPCLAIM): $active_seen"
    [[ $active_after == none ]] || problem "the port was not released: $active_after"
    local printer_bytes=0
    [[ ! -f $CASE_DIR/printer.out ]] || printer_bytes=$(stat -c %s "$CASE_DIR/printer.out")
    FIGURES=("exit=${code:-?}" "wall=${wall:-?}s" "polled=${polled:-?}s" "status=$(field "$before" status)"
        "control=$(field "$before" control)[${control_seen}]$(field "$after" control)"
        "data=$(field "$before" data)>$(field "$after" data)" "claimed=${active_before}[$active_seen]$active_after"
        "strobed-bytes=$printer_bytes")
}

# ---- the run -------------------------------------------------------------

select_cases "$@"
check_tools
mkdir -p "$CACHE"
JOBS=${JOBS:-$(nproc)}
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || setup_failed "JOBS must be a positive number, not '$JOBS'"

rig_started=$EPOCHREALTIME
prepare_kernel
for entry in "${SELECTED[@]}"; do
    if [[ $entry == *'|remote|'* ]]; then
        prepare_ser2net
        break
    fi
done
build_programs "$JOBS"
for module in "${RIG_MODULES[@]}"; do build_module "$module"; done
prepare_trees
make_initramfs
say "kernel $KERNEL_RELEASE ($([[ -f $KERNEL_DIR/vmlinux ]] && echo 'vmlinux, PVH' || echo bzImage)), initramfs $(stat -c %s "$GUEST_BUILD/initramfs.cpio.gz") bytes$([[ -z ${SER2NET_DIR:-} ]] || echo ", with ser2net $(stat -c %s "$GUEST_BUILD/initramfs-remote.cpio.gz")")"

# The logs of the last run stay for a look; sockets live in a private
# directory of their own, short enough for a socket's path.
rm -rf "$GUEST_BUILD/runs"
mkdir -p "$GUEST_BUILD/runs"
RUN_DIR=$(mktemp -d "$GUEST_BUILD/runs/run.XXXXXX")
SOCKET_DIR=$(mktemp -d "${TMPDIR:-/tmp}/talverin-guest.XXXXXX")
chmod 0700 "$RUN_DIR" "$SOCKET_DIR"
trap 'rm -rf "$SOCKET_DIR"' EXIT

choose_accel
[[ -x $HOST_DEVICE ]] || say "no host card writer at $HOST_DEVICE: the serial cases fail"

running=0
for entry in "${SELECTED[@]}"; do
    if ((running >= JOBS)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_case "$entry" &
    running=$((running + 1))
done
wait

passed=0
failed=0
for entry in "${SELECTED[@]}"; do
    name=${entry%%|*}
    if [[ -f $RUN_DIR/$name/verdict ]]; then
        cat "$RUN_DIR/$name/verdict"
        if [[ $(head -c 4 "$RUN_DIR/$name/verdict") == PASS ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    else
        printf 'FAIL %s: the case gave no verdict (logs: %s)\n' "$name" "$RUN_DIR/$name"
        failed=$((failed + 1))
    fi
done
say "kernel $KERNEL_RELEASE, accelerator $ACCEL, boot $BOOT_SECONDS s, whole rig $(awk -v a="$rig_started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
printf 'guest: %d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
