#!/usr/bin/env bash
# build.sh's package check: each step names exactly the packages of its own
# that are missing, installs them through apt-get as root and through sudo
# otherwise, and never installs when told not to. dpkg-query, apt-get, sudo,
# id and cmake are stand-ins that record their calls, and PATH holds nothing
# else, so no real package tool can be reached.
#
# Usage: package_check_test.sh SOURCE-DIR
set -euo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# build.sh alone: nothing of the tree can be built or written here.
mkdir "$work/tree"
cp "$source_dir/build.sh" "$work/tree/"
calls=$work/calls

# stand_in DIR NAME BODY
stand_in() {
    mkdir -p "$1"
    printf '#!%s\n%s\n' "$BASH" "$3" >"$1/$2"
    chmod +x "$1/$2"
}

# dpkg-query as it answers for a package it has never seen (in ABSENT), one
# removed with its configuration kept (in REMOVED), and one installed.
dpkg_query='package=${!#}
case " $ABSENT " in *" $package "*)
    echo "dpkg-query: no packages found matching $package" >&2
    exit 1 ;;
esac
case " $REMOVED " in
    *" $package "*) printf "deinstall ok config-files\n" ;;
    *) printf "install ok installed\n" ;;
esac'
record="echo \"\${0##*/} \$*\" >>'$calls'"

for bin in all no-sudo no-dpkg; do
    dir=$work/bin-$bin
    [[ $bin == no-dpkg ]] || stand_in "$dir" dpkg-query "$dpkg_query"
    [[ $bin == no-sudo ]] || stand_in "$dir" sudo "$record"
    stand_in "$dir" apt-get "$record"
    stand_in "$dir" cmake "$record; exit 1"
    stand_in "$dir" id '[[ $1 == -u ]] && echo "$FAKE_UID"'
done

run_packages="cmake ninja-build g++ libcli11-dev nlohmann-json3-dev"
# ninja-build, in the DOS toolchain's list too, is named once.
test_packages="$run_packages libgtest-dev libgmock-dev libbenchmark-dev groff-base bash-completion dpkg-dev lintian python3-serial clang binutils lib32stdc++-12-dev libc6-dev-i386 linux-libc-dev"
install_cli11="install -y --no-install-recommends libcli11-dev"

# what | step | uid | TALVERIN_NO_INSTALL | PATH | absent | removed | a line build.sh must print
# (none: it names no package) | its calls, ';' between
cases=(
    "told not to install, run names its one missing package|run|1000|1|all|libcli11-dev|libgtest-dev|build.sh: the run step needs: libcli11-dev|"
    "told not to install, dos names the compiler and the 32-bit headers|dos|1000|1|all|clang lib32stdc++-12-dev||build.sh: the dos step needs: clang lib32stdc++-12-dev|"
    "told not to install, test names both, the removed one too|test|1000|1|all|libcli11-dev|libgtest-dev|build.sh: the test step needs: libcli11-dev libgtest-dev|"
    "told not to install, the command it names updates the lists first|run|1000|1|all|libcli11-dev||build.sh: TALVERIN_NO_INSTALL=1, so nothing is installed; install them with: apt-get update && apt-get $install_cli11|"
    "as root: apt-get directly, lists updated first|run|0||all|libcli11-dev||build.sh: running: apt-get update && apt-get $install_cli11|apt-get update;apt-get $install_cli11"
    "not root: through sudo|bench|1000||all|libcli11-dev||build.sh: running: sudo apt-get update && sudo apt-get $install_cli11|sudo apt-get update;sudo apt-get $install_cli11"
    "still missing after apt-get: build.sh says so|build|0||all|libcli11-dev||build.sh: still not installed: libcli11-dev|apt-get update;apt-get $install_cli11"
    "not root, no sudo: the commands for root|run|1000||no-sudo|libcli11-dev||build.sh: not root and no sudo: as root, run: apt-get update && apt-get $install_cli11|"
    "no dpkg-query: every package named|test|1000||no-dpkg|||build.sh: the test step needs these Debian packages: $test_packages|"
    "nothing missing: straight to a build of the programs alone|run|1000||all||||cmake -S . -B build -G Ninja -DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF"
    "told not to install, test-dos names DOSBox and Unicorn|test-dos|1000|1|all|dosbox libunicorn-dev||build.sh: the test-dos step needs: dosbox libunicorn-dev|"
    "told not to install, test-guest names QEMU and the kernel's compiler|test-guest|1000|1|all|qemu-system-x86 gcc-12||build.sh: the test-guest step needs: qemu-system-x86 gcc-12|"
    "told not to install, fuzz names clang and its libFuzzer runtime|fuzz|1000|1|all|clang libclang-rt-dev||build.sh: the fuzz step needs: clang libclang-rt-dev|"
    "told not to install, package names dpkg-dev and lintian|package|1000|1|all|dpkg-dev lintian||build.sh: the package step needs: dpkg-dev lintian|"
    "told not to install, package names the DOS compiler, for the EXE it carries|package|1000|1|all|clang lib32stdc++-12-dev||build.sh: the package step needs: clang lib32stdc++-12-dev|"
    "told not to install, bench names DOSBox and the DOS compiler|bench|1000|1|all|dosbox clang nasm||build.sh: the bench step needs: clang dosbox nasm|"
)

failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r what step uid no_install bin absent removed line expected_calls <<<"$entry"
    rm -f "$calls"
    touch "$calls"
    environment=(PATH="$work/bin-$bin" FAKE_UID="$uid" ABSENT="$absent" REMOVED="$removed" JOBS=1)
    [[ -z $no_install ]] || environment+=(TALVERIN_NO_INSTALL="$no_install")
    status=0
    env -i "${environment[@]}" "$BASH" "$work/tree/build.sh" "$step" >"$work/out" 2>"$work/err" || status=$?

    problems=()
    ((status != 0)) || problems+=("exit status 0, expected a failure")
    if [[ -z $line ]]; then
        if grep -q 'needs' "$work/err"; then problems+=("it names packages although none is missing"); fi
    elif ! grep -qxF -- "$line" "$work/err"; then
        problems+=("no line: $line")
    fi
    expected_calls=${expected_calls//;/$'\n'}
    actual_calls=$(<"$calls")
    [[ $actual_calls == "$expected_calls" ]] ||
        problems+=("calls were:" "${actual_calls:-(none)}" "expected:" "${expected_calls:-(none)}")

    if ((${#problems[@]} == 0)); then
        echo "ok: $what"
    else
        failures=$((failures + 1))
        echo "FAILED: $what"
        printf '  %s\n' "${problems[@]}"
        echo "  its stderr:"
        sed 's/^/    /' "$work/err"
    fi
done

echo "$((${#cases[@]} - failures)) passed, $failures failed"
((failures == 0))
