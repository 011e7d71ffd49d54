#!/usr/bin/env bash
# Builds TALVERIN, sends examples/ through the emulated card writer, runs every
# test. Each step first installs the Debian packages it needs.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: ./build.sh STEP

  run             build the programs, send examples/ through talverin-sim to
                  the emulated card writer and list the card image (card.img
                  in the source tree, wherever build.sh is started from)
  test            build and run every test: in build/, then under ASan and
                  UBSan in build-asan/ (Debug), then in build-release/ (Release);
                  a stage that fails does not stop the others, and the
                  skipped tests with the reason each gives, and the failed
                  stages and their failing tests, are listed at the end
  fuzz            build the fuzz targets with clang under ASan and UBSan in
                  build-fuzz/ and run each with libFuzzer for FUZZ_SECONDS
                  (default 30) over a copy of its corpus (tests/fuzz/corpus/);
                  fails on any crash, whose input is kept in build-fuzz/crashes/
  test-guest      build the programs, then run the statically linked talverin
                  in a small Linux guest under QEMU, on the guest kernel's own
                  serial and parallel port drivers, against the card writer on
                  the host (serial) or in the guest behind parport (parallel),
                  and the host's talverin on a remote port that ser2net in the
                  guest serves (tests/guest/run_guest_rig.sh; work in
                  build-guest/)
  dos             build TALVERIN.EXE, the program on DOS, from the same core
                  with clang in 16-bit mode for a 386 and GNU ld
                  (src/platform/dos/build_exe.sh; work and the EXE in
                  build-dos/), and print its size and the memory it keeps
  test-dos        build the programs and TALVERIN.EXE, check the EXE holds no
                  LOCK prefix, run it under Unicorn on the virtual PC's
                  devices against talverin-sim (console, exit code, card,
                  wire and every port's registers; the GoogleTest suite
                  test_dos_on_virtual_pc in build/), then in DOSBox against
                  talverin-sim on the same trees and command lines: console
                  bytes, exit codes, Ctrl-Break, and the break state, vectors
                  and UART registers each run puts back; whole cards over
                  DOSBox's nullmodem line to talverin-device, whose card and
                  wire must be talverin-sim's (tests/dos/run_dos_cases.sh)
  build           build the programs: build/talverin, build/talverin-sim,
                  build/talverin-device, build/cardimg, build/talverin-ports
  install [PREFIX]
                  build the programs and install them with cmake --install,
                  under PREFIX (default /usr/local); through sudo when PREFIX
                  is not writable, the list cmake writes in build/ given back
                  to the user after. DESTDIR is honoured, through sudo too.
                  TALVERIN.EXE goes to PREFIX/share/talverin/dos/ when
                  ./build.sh dos has built it.
  bench           build and run the benchmarks in build/
  package         build the Debian package build-package/talverin_VERSION_ARCH.deb
                  from a Release build (packaging/build_deb.sh): the programs,
                  TALVERIN.EXE (/usr/share/talverin/dos/), their manual
                  pages, bash completions, README and licence, the
                  dependencies computed by dpkg-shlibdeps; lintian checks it,
                  and any error it finds fails the step
  clean           remove build/, build-asan/, build-release/, build-fuzz/,
                  build-guest/, build-dos/ and build-package/
  -h, --help      this text

Build directories. build/ is the one the programs are run from. run, build
and install reuse it as it is configured; a new one is configured with the
tests and benchmarks left out, so no GoogleTest is needed and only the five
programs are built. test turns the tests and benchmarks on in it (once; run
then still builds only the programs), bench turns the benchmarks on.

Packages. Before anything else each step checks with dpkg-query that the
Debian packages it needs are installed:
  run, build, install   cmake ninja-build g++ libcli11-dev nlohmann-json3-dev
  test                  those and libgtest-dev libgmock-dev libbenchmark-dev
                        groff-base (to check the manual pages render),
                        bash-completion (the completions are tried),
                        python3-serial (pyserial's RFC 2217 client, a peer
                        that is not ours) and those of package (the package
                        is built and tried)
  bench                 those of run and dos, libbenchmark-dev, time, dosbox
                        and nasm (TALVERIN.EXE is timed in DOSBox), mtools
                        dosfstools genromfs (what cardimg is timed against)
  fuzz                  those of run and clang libclang-rt-dev (libFuzzer)
  package               those of run and dos, and dpkg-dev lintian (the
                        package carries TALVERIN.EXE)
  test-guest            those of run and qemu-system-x86 busybox-static cpio
                        xz-utils make gcc-12 libelf1 libssl3; the guest's
                        kernel, its headers and kbuild, and ser2net with the
                        libraries it needs, are fetched with apt-get download
                        into build-guest/cache, not installed
  dos                   clang binutils ninja-build lib32stdc++-12-dev
                        libc6-dev-i386 linux-libc-dev (the 32-bit C++ headers,
                        declarations only: no library is linked)
  test-dos              those of run and dos, and dosbox nasm python3 mtools
                        libunicorn-dev libgtest-dev libgmock-dev
Missing ones are installed from the distribution's archive with
  apt-get update && apt-get install -y --no-install-recommends PACKAGE...
(the command is printed first), as root directly, otherwise through sudo.
apt-get update runs every time something is to be installed, since a fresh
machine's package lists are empty or stale; nothing is run when all is there.

Environment:
  TALVERIN_NO_INSTALL=1   install nothing: name what is missing and fail; on a
                          system without dpkg-query, skip the check
  JOBS=N                  parallel compile and test jobs (default: nproc)
  FUZZ_SECONDS=N          how long fuzz runs each target (default 30)
EOF
}

RUN_PACKAGES=(cmake ninja-build g++ libcli11-dev nlohmann-json3-dev)
# dpkg-shlibdeps, dpkg-gencontrol and dpkg-buildflags are dpkg-dev's.
PACKAGE_PACKAGES=("${RUN_PACKAGES[@]}" dpkg-dev lintian)
# python3-serial: pyserial's RFC 2217 client, a peer that is not ours.
TEST_PACKAGES=("${RUN_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev groff-base bash-completion dpkg-dev lintian
    python3-serial)
# DOS_PACKAGES and DOS_BENCH_PACKAGES are added below, once defined.
# mtools, dosfstools and genromfs: what cardimg is timed against.
BENCH_PACKAGES=("${RUN_PACKAGES[@]}" libbenchmark-dev time mtools dosfstools genromfs)
# clang's default version and the runtime that holds its libFuzzer.
FUZZ_PACKAGES=("${RUN_PACKAGES[@]}" clang libclang-rt-dev)
# QEMU and a static busybox for the guest, cpio and xz to make its initramfs
# and unpack its kernel; make, the kernel's compiler and kbuild's libraries
# to build its module.
GUEST_PACKAGES=("${RUN_PACKAGES[@]}" qemu-system-x86 busybox-static cpio xz-utils make gcc-12 libelf1 libssl3)

# clang for 16-bit code, GNU ld and objcopy; the 32-bit C++ headers and
# the kernel's asm/ headers they reach.
DOS_PACKAGES=(clang binutils ninja-build lib32stdc++-12-dev libc6-dev-i386 linux-libc-dev)
# DOSBox runs the EXE; nasm assembles the test-only DOS programs; python3
# reads the JSON reports; mtools writes the FAT image with DOS attributes;
# Unicorn runs the EXE on the virtual PC's devices, in a GoogleTest suite.
DOS_TEST_PACKAGES=("${RUN_PACKAGES[@]}" "${DOS_PACKAGES[@]}" dosbox nasm python3 mtools libunicorn-dev
    libgtest-dev libgmock-dev)
# The bench times TALVERIN.EXE in DOSBox; the package carries the EXE, and
# the test step builds the package.
BENCH_PACKAGES+=("${DOS_PACKAGES[@]}" dosbox nasm)
PACKAGE_PACKAGES+=("${DOS_PACKAGES[@]}")
TEST_PACKAGES+=("${DOS_PACKAGES[@]}")

PROGRAMS=(talverin talverin-sim talverin-device cardimg talverin-ports)
BUILD_DIR=build
SANITIZE_DIR=build-asan
RELEASE_DIR=build-release
FUZZ_DIR=build-fuzz
GUEST_DIR=build-guest
PACKAGE_DIR=build-package
DOS_DIR=build-dos

say() { printf 'build.sh: %s\n' "$*" >&2; }
die() {
    say "$@"
    exit 1
}

# Up to the package check only bash itself is needed: a machine without the
# packages may lack much else.
START_DIR=$PWD
SCRIPT_DIR=${BASH_SOURCE[0]%/*}
[[ $SCRIPT_DIR == "${BASH_SOURCE[0]}" ]] && SCRIPT_DIR=.
cd "$SCRIPT_DIR"

is_installed() {
    local status
    status=$(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null) || return 1
    # One line per architecture the package is known for.
    [[ $'\n'"$status"$'\n' == *$'\n''install ok installed'$'\n'* ]]
}

# need_packages STEP PACKAGE...
need_packages() {
    local step=$1 packages=() package listed=" "
    shift
    # The lists share some packages (ninja-build): each is named once.
    for package in "$@"; do
        [[ $listed != *" $package "* ]] || continue
        listed+="$package "
        packages+=("$package")
    done
    set -- "${packages[@]}"
    if ! command -v dpkg-query >/dev/null; then
        if [[ ${TALVERIN_NO_INSTALL:-} == 1 ]]; then
            say "no dpkg-query, so no package check; the $step step needs (Debian names): $*"
            return 0
        fi
        say "the $step step needs these Debian packages: $*"
        die "no dpkg-query here, so not a Debian-like system: install their equivalents, then run again with TALVERIN_NO_INSTALL=1"
    fi

    local missing=() package
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]} > 0)) || return 0

    say "the $step step needs: ${missing[*]}"
    local install=(apt-get install -y --no-install-recommends "${missing[@]}")
    if [[ ${TALVERIN_NO_INSTALL:-} == 1 ]]; then
        die "TALVERIN_NO_INSTALL=1, so nothing is installed; install them with: apt-get update && ${install[*]}"
    fi
    local as=()
    if [[ $(id -u) != 0 ]]; then
        command -v sudo >/dev/null || die "not root and no sudo: as root, run: apt-get update && ${install[*]}"
        as=(sudo)
    fi
    local prefix=${as[*]:+${as[*]} }
    say "running: ${prefix}apt-get update && ${prefix}${install[*]}"
    "${as[@]}" apt-get update || die "apt-get update failed"
    "${as[@]}" "${install[@]}" || die "apt-get install failed"

    local still=()
    for package in "${missing[@]}"; do
        is_installed "$package" || still+=("$package")
    done
    ((${#still[@]} == 0)) || die "still not installed: ${still[*]}"
}

JOB_COUNT=
count_jobs() {
    [[ -z $JOB_COUNT ]] || return 0
    JOB_COUNT=${JOBS:-$(nproc)}
    [[ $JOB_COUNT =~ ^[1-9][0-9]*$ ]] || die "JOBS must be a positive number, not '$JOB_COUNT'"
}

# configure DIR OPTION...: unless DIR's cache already holds every OPTION
# (-DNAME=VALUE), and its build files are there.
configure() {
    local dir=$1
    shift
    if [[ -f $dir/CMakeCache.txt && -f $dir/build.ninja ]] && cache_holds "$dir" "$@"; then
        return 0
    fi
    cmake -S . -B "$dir" -G Ninja "$@"
}

cache_holds() {
    local dir=$1 option name value
    shift
    for option in "$@"; do
        name=${option#-D}
        value=${name#*=}
        name=${name%%=*}
        grep -qE "^${name}:[A-Z]+=${value}\$" "$dir/CMakeCache.txt" || return 1
    done
}

build_programs() {
    need_packages "$1" "${RUN_PACKAGES[@]}"
    count_jobs
    local options=()
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || options=(-DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF)
    configure "$BUILD_DIR" "${options[@]}"
    cmake --build "$BUILD_DIR" -j "$JOB_COUNT" --target "${PROGRAMS[@]}"
}

step_run() {
    build_programs run
    "$BUILD_DIR/talverin-sim" --card card.img -- examples
    # The card lies in the source tree beside build/, wherever build.sh was
    # started from: named so that it is found from there.
    local card=card.img
    [[ $START_DIR == "$PWD" ]] || card=$PWD/card.img
    printf '\n\ncard image written to %s:\n' "$card"
    "$BUILD_DIR/cardimg" list card.img
}

# What failed in the test step: one line per stage, and the stage's failing
# tests as ctest names them; and the tests each stage skipped, with why.
FAILED_STAGES=()
FAILED_TESTS=()
SKIPPED_TESTS=()

# skip_reason LOG NAME: why the test NAME skipped, from its output in
# ctest's LastTest.log: a GoogleTest skip's message (the line after
# "FILE:LINE: Skipped"), or a script's "skipped: REASON" line.
skip_reason() {
    [[ -f $1 ]] || {
        echo "(no reason given)"
        return 0
    }
    awk -v name="$2" '
        !found && index($0, " Testing: ") && substr($0, index($0, " Testing: ") + 10) == name { found = 1; next }
        !found { next }
        !output && $0 == "Output:" { output = 1; getline; next }
        !output { next }
        $0 == "<end of output>" { exit }
        /: Skipped$/ { after_skipped = 1; next }
        after_skipped && $0 != "" { if (reason == "") reason = $0; after_skipped = 0; next }
        /^skipped: / { reason = substr($0, 10) }
        END { print reason == "" ? "(no reason given)" : reason }
    ' "$1"
}

# note_skipped STAGE DIR CONSOLE-LOG: each test ctest says it skipped, with
# its reason.
note_skipped() {
    local stage=$1 dir=$2 line name
    [[ -f $3 ]] || return 0
    # The lines after "The following tests did not run:", each "N - NAME (Skipped)".
    while IFS= read -r line; do
        [[ $line =~ ^[[:space:]]*[0-9]+\ -\ (.*)\ \(Skipped\)$ ]] || continue
        name=${BASH_REMATCH[1]}
        SKIPPED_TESTS+=("$stage: $name: $(skip_reason "$dir/Testing/Temporary/LastTest.log" "$name")")
    done < <(sed -n '/^The following tests did not run:/,/^$/p' "$3")
}

# build_and_test STAGE DIR CTEST-OPTIONS... -- CMAKE-OPTIONS...: a stage that
# fails is noted, and the next one runs all the same.
build_and_test() {
    local stage=$1 dir=$2 ctest_options=()
    shift 2
    while [[ $1 != -- ]]; do
        ctest_options+=("$1")
        shift
    done
    shift
    say "test: the $stage stage, in $dir/"
    if ! configure "$dir" -DTALVERIN_TESTS=ON "$@" || ! cmake --build "$dir" -j "$JOB_COUNT"; then
        FAILED_STAGES+=("$stage ($dir/): the build failed")
        return 0
    fi
    # ctest leaves the list from an earlier run when every test passes.
    local failed_log=$dir/Testing/Temporary/LastTestsFailed.log status=0
    # What ctest prints, kept for the tests it names as skipped.
    local console_log=$dir/ctest-console.log
    rm -f "$failed_log" "$console_log"
    ctest --test-dir "$dir" --output-on-failure -j "$JOB_COUNT" "${ctest_options[@]}" --output-log "$console_log" ||
        status=$?
    note_skipped "$stage" "$dir" "$console_log"
    ((status != 0)) || return 0
    local lines=() line
    [[ ! -f $failed_log ]] || mapfile -t lines <"$failed_log"
    if ((${#lines[@]} == 0)); then
        FAILED_STAGES+=("$stage ($dir/): ctest failed with status $status")
        return 0
    fi
    FAILED_STAGES+=("$stage ($dir/): ${#lines[@]} of its tests failed")
    # Each line is NUMBER:NAME.
    for line in "${lines[@]}"; do
        FAILED_TESTS+=("$stage: ${line#*:}")
    done
}

step_test() {
    need_packages test "${TEST_PACKAGES[@]}"
    count_jobs
    # Ctrl-C stops the step, not only the stage it is in.
    trap 'say "test: interrupted"; exit 130' INT
    build_and_test default "$BUILD_DIR" -- -DTALVERIN_BENCHMARKS=ON
    # build.sh's own tests build a copy of the tree: once is enough.
    build_and_test ASan+UBSan "$SANITIZE_DIR" --label-exclude build_script -- \
        -DCMAKE_BUILD_TYPE=Debug -DTALVERIN_SANITIZE=ON -DTALVERIN_BENCHMARKS=OFF
    build_and_test Release "$RELEASE_DIR" --label-exclude build_script -- \
        -DCMAKE_BUILD_TYPE=Release -DTALVERIN_BENCHMARKS=ON
    if ((${#SKIPPED_TESTS[@]} > 0)); then
        say "test: skipped tests, and why:"
        printf '  %s\n' "${SKIPPED_TESTS[@]}" >&2
    fi
    if ((${#FAILED_STAGES[@]} == 0)); then
        say "test: every stage passed: default ($BUILD_DIR/), ASan+UBSan ($SANITIZE_DIR/), Release ($RELEASE_DIR/)"
        return 0
    fi
    say "test: failed stages:"
    printf '  %s\n' "${FAILED_STAGES[@]}" >&2
    if ((${#FAILED_TESTS[@]} > 0)); then
        say "test: failed tests:"
        printf '  %s\n' "${FAILED_TESTS[@]}" >&2
    fi
    exit 1
}

step_install() {
    local prefix=${1:-}
    [[ -z $prefix || $prefix == /* ]] || prefix=$START_DIR/$prefix
    build_programs install
    local install=(cmake --install "$BUILD_DIR")
    [[ -z $prefix ]] || install+=(--prefix "$prefix")
    # cmake --install writes there the list of the files it put in place.
    local manifest=$BUILD_DIR/install_manifest.txt
    # One that an install through sudo left root's (as build.sh did before
    # it gave the list back) would fail this install at its end; it holds
    # only that install's list, and build/ is the user's to remove it from.
    if [[ -e $manifest && ! -w $manifest ]]; then
        say "removing $manifest, which an earlier install through sudo left to root"
        rm -f "$manifest" || die "cannot remove $manifest, which this install must write: remove it as root"
    fi

    local target=${prefix:-$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")}
    target=${DESTDIR:-}$target
    while [[ ! -e $target && $target == */* ]]; do
        target=${target%/*}
    done
    if [[ -w ${target:-/} || $(id -u) == 0 ]]; then
        "${install[@]}"
        return
    fi
    command -v sudo >/dev/null || die "${target:-/} is not writable and there is no sudo"
    # sudo starts the command with an environment of its own: DESTDIR goes
    # along on the command line.
    local as=(sudo)
    [[ -z ${DESTDIR:-} ]] || as+=(env "DESTDIR=$DESTDIR")
    say "${target:-/} is not writable; running: ${as[*]} ${install[*]}"
    local status=0
    "${as[@]}" "${install[@]}" || status=$?
    # The list is the user's, as the rest of build/ is, so that the next
    # install (to a prefix of the user's own) can write it again.
    if [[ -e $manifest && ! -O $manifest ]]; then
        sudo chown "$(id -u):$(id -g)" "$manifest" || say "could not give $manifest back to $(id -un)"
    fi
    return "$status"
}

step_bench() {
    need_packages bench "${BENCH_PACKAGES[@]}"
    count_jobs
    local options=(-DTALVERIN_BENCHMARKS=ON)
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || options+=(-DTALVERIN_TESTS=OFF)
    configure "$BUILD_DIR" "${options[@]}"
    cmake --build "$BUILD_DIR" -j "$JOB_COUNT" --target benchmarks
    build_dos_exe
    local bench
    for bench in "$BUILD_DIR"/bench_*; do
        if [[ -f $bench && -x $bench ]]; then "$bench"; fi
    done
    bash bench/run "$BUILD_DIR"
}

# The fuzz targets of tests/fuzz/, each with the longest input it is given:
# a command tail holds 126 characters, a request text 72 and its CRs; an
# image's table may run to 32 K behind its head.
FUZZ_TARGETS=(switches:126 transfer_request:128 cardimg:40000 unit_stream:8192 dos_alias:4096)

step_fuzz() {
    need_packages fuzz "${FUZZ_PACKAGES[@]}"
    count_jobs
    local seconds=${FUZZ_SECONDS:-30}
    [[ $seconds =~ ^[1-9][0-9]*$ ]] || die "FUZZ_SECONDS must be a positive number, not '$seconds'"
    # The compiler is chosen when the directory is first configured.
    CXX=clang++ configure "$FUZZ_DIR" -DTALVERIN_FUZZ=ON -DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF
    cmake --build "$FUZZ_DIR" -j "$JOB_COUNT" --target fuzzers

    local entry target max_len corpus crashes log failed=() summary=()
    for entry in "${FUZZ_TARGETS[@]}"; do
        target=${entry%%:*}
        max_len=${entry#*:}
        # libFuzzer adds what it finds to this copy; the seeds stay as they are.
        corpus=$FUZZ_DIR/corpus/$target
        crashes=$FUZZ_DIR/crashes/$target
        log=$FUZZ_DIR/logs/$target.log
        mkdir -p "$corpus" "$crashes" "${log%/*}"
        cp tests/fuzz/corpus/"$target"/* "$corpus"/
        say "fuzzing $target for $seconds s (log: $log)"
        if ! "$FUZZ_DIR/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
            failed+=("$target")
            tail -n 60 "$log" >&2
        fi
        summary+=("$target: $(fuzz_summary "$log")")
    done
    say "fuzzing done:"
    printf '  %s\n' "${summary[@]}" >&2
    ((${#failed[@]} == 0)) || die "crash in ${failed[*]}: the inputs are in $FUZZ_DIR/crashes/"
}

# fuzz_summary LOG: the runs, their rate and the coverage libFuzzer reached.
fuzz_summary() {
    local runs rate coverage
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$1")
    coverage=$(grep -E '^#[0-9]+' "$1" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' || true)
    printf '%s runs, %s exec/s, %s' "${runs:-?}" "${rate:-?}" "${coverage:-no coverage line}"
}

step_test_guest() {
    need_packages test-guest "${GUEST_PACKAGES[@]}"
    build_programs test-guest
    JOBS=$JOB_COUNT TALVERIN_HOST_BUILD=$BUILD_DIR bash tests/guest/run_guest_rig.sh
}

build_dos_exe() {
    count_jobs
    JOBS=$JOB_COUNT bash src/platform/dos/build_exe.sh "$DOS_DIR"
    bash src/platform/dos/exe_figures.sh "$DOS_DIR"
}

step_dos() {
    need_packages dos "${DOS_PACKAGES[@]}"
    build_dos_exe
}

step_test_dos() {
    need_packages test-dos "${DOS_TEST_PACKAGES[@]}"
    build_programs test-dos
    build_dos_exe
    bash tests/dos/no_lock_prefix.sh "$DOS_DIR/TALVERIN.EXE"
    # build/ with the tests, configured again so that it finds the
    # libunicorn this step may just have installed.
    cmake -S . -B "$BUILD_DIR" -G Ninja -DTALVERIN_TESTS=ON
    cmake --build "$BUILD_DIR" -j "$JOB_COUNT" --target test_dos_on_virtual_pc
    local log=$BUILD_DIR/test_dos_on_virtual_pc.log
    TALVERIN_DOS_EXE=$DOS_DIR/TALVERIN.EXE "$BUILD_DIR/test_dos_on_virtual_pc" --gtest_brief=1 | tee "$log"
    ! grep -q '^\[  SKIPPED \]' "$log" || die "test-dos: the cases on the virtual PC were skipped"
    JOBS=$(( JOB_COUNT < 4 ? JOB_COUNT : 4 )) TALVERIN_HOST_BUILD=$BUILD_DIR \
        TALVERIN_DOS_EXE=$DOS_DIR/TALVERIN.EXE bash tests/dos/run_dos_cases.sh
}

step_package() {
    need_packages package "${PACKAGE_PACKAGES[@]}"
    count_jobs
    bash packaging/build_deb.sh "$PACKAGE_DIR" "$JOB_COUNT"
}

step_clean() {
    rm -rf "$BUILD_DIR" "$SANITIZE_DIR" "$RELEASE_DIR" "$FUZZ_DIR" "$GUEST_DIR" "$DOS_DIR" "$PACKAGE_DIR"
}

if (($# == 0)); then
    usage >&2
    exit 2
fi
step=$1
shift
case $step in
    -h | --help) usage ;;
    run | test | build | bench | fuzz | package | clean | dos)
        (($# == 0)) || die "$step takes no arguments"
        if [[ $step == build ]]; then build_programs build; else "step_$step"; fi
        ;;
    test-guest)
        (($# == 0)) || die "$step takes no arguments"
        step_test_guest
        ;;
    test-dos)
        (($# == 0)) || die "$step takes no arguments"
        step_test_dos
        ;;
    install)
        (($# <= 1)) || die "install takes at most one argument, the prefix"
        step_install "$@"
        ;;
    *)
        say "no such step: $step"
        usage >&2
        exit 2
        ;;
esac
