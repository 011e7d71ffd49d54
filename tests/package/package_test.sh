#!/usr/bin/env bash
# `./build.sh package` on a fresh copy of the tree builds one package that
# holds what it should, owned by root, with Debian's modes; unpacked with
# dpkg-deb -x into a temporary root, without root's rights, each program
# there runs and prints its version, the package's; TALVERIN.EXE is there,
# the one the step built; lintian finds no error in it, and none of the
# package's overrides is stale; the step shows lintian's tags without their
# explanations. The packages must be there (build.sh test installs them).
#
# Usage: package_test.sh SOURCE-DIR
set -uo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$source_dir/tests/build_script/fresh_copy.sh"
fresh_copy "$source_dir" "$work/tree"
# A glob that matches nothing is an empty list below.
shopt -s nullglob

programs=(talverin talverin-sim talverin-device cardimg talverin-ports)
completed=(talverin-sim talverin-device cardimg talverin-ports)
# Every path the package holds, directories too, as dpkg-deb -c names them.
expected_paths=(
    ./
    ./usr/
    ./usr/bin/
    ./usr/bin/cardimg
    ./usr/bin/talverin
    ./usr/bin/talverin-device
    ./usr/bin/talverin-ports
    ./usr/bin/talverin-sim
    ./usr/share/
    ./usr/share/bash-completion/
    ./usr/share/bash-completion/completions/
    ./usr/share/bash-completion/completions/cardimg
    ./usr/share/bash-completion/completions/talverin-device
    ./usr/share/bash-completion/completions/talverin-ports
    ./usr/share/bash-completion/completions/talverin-sim
    ./usr/share/doc/
    ./usr/share/doc/talverin/
    ./usr/share/doc/talverin/README.md.gz
    ./usr/share/doc/talverin/changelog.gz
    ./usr/share/doc/talverin/copyright
    ./usr/share/lintian/
    ./usr/share/lintian/overrides/
    ./usr/share/lintian/overrides/talverin
    ./usr/share/man/
    ./usr/share/man/man1/
    ./usr/share/man/man1/cardimg.1.gz
    ./usr/share/man/man1/talverin-device.1.gz
    ./usr/share/man/man1/talverin-ports.1.gz
    ./usr/share/man/man1/talverin-sim.1.gz
    ./usr/share/man/man1/talverin.1.gz
    ./usr/share/talverin/
    ./usr/share/talverin/dos/
    ./usr/share/talverin/dos/TALVERIN.EXE
)

problems=()
status=0
(cd "$work/tree" && ./build.sh package) >"$work/out" 2>"$work/err" || status=$?
((status == 0)) || problems+=("./build.sh package: exit status $status")
debs=("$work"/tree/build-package/*.deb)
if ((${#debs[@]} != 1)); then
    problems+=("build-package/ holds ${#debs[@]} packages, not 1: ${debs[*]##*/}")
else
    deb=${debs[0]}
    [[ $(tail -n 1 "$work/out") == "$deb" ]] || problems+=("the last line of its stdout is not the package's path")

    field() { dpkg-deb -f "$deb" "$1"; }
    version=$(field Version)
    [[ $(field Package) == talverin ]] || problems+=("Package: $(field Package)")
    [[ ${deb##*/} == "talverin_${version}_$(field Architecture).deb" ]] || problems+=("named ${deb##*/}")
    [[ $(field Section) == utils && $(field Priority) == optional ]] ||
        problems+=("Section: $(field Section), Priority: $(field Priority)")
    [[ -n $(field Maintainer) ]] || problems+=("no Maintainer")
    [[ -n $(field Installed-Size) ]] || problems+=("no Installed-Size")
    # dpkg-shlibdeps names each library package with its lowest version.
    depends=$(field Depends)
    for library in libc6 libstdc++6; do
        [[ $depends =~ (^|, )"$library (>= "[0-9][^\)]*\)(,|$) ]] ||
            problems+=("Depends lacks a versioned $library: '$depends'")
    done
    [[ $(field Description | wc -l) -ge 3 ]] || problems+=("no extended description")

    dpkg-deb -c "$deb" >"$work/contents"
    listed=$(awk '{ print $6 }' "$work/contents")
    expected=$(printf '%s\n' "${expected_paths[@]}")
    [[ $listed == "$expected" ]] ||
        problems+=("the paths differ from those expected (< expected, > held):" "$(diff <(echo "$expected") <(echo "$listed"))")
    while read -r mode owner _ _ _ path _; do
        [[ $owner == root/root ]] || problems+=("$path is owned by $owner")
        case $path in
            */) want=drwxr-xr-x ;;
            ./usr/bin/*) want=-rwxr-xr-x ;;
            *) want=-rw-r--r-- ;;
        esac
        [[ $mode == "$want" ]] || problems+=("$path has mode $mode, not $want")
    done <"$work/contents"

    # Not as root, and with nothing of the build around: the package alone.
    root=$work/root
    dpkg-deb -x "$deb" "$root" || problems+=("dpkg-deb -x failed")
    for program in "${programs[@]}"; do
        got=$(cd "$work" && env -i PATH=/usr/bin:/bin "$root/usr/bin/$program" --version 2>&1) ||
            problems+=("$program --version from the package failed: $got")
        [[ $got == "$program $version" ]] || problems+=("$program --version says '$got', not '$program $version'")
    done

    share=$root/usr/share
    for program in "${programs[@]}"; do
        page=$share/man/man1/$program.1.gz
        cmp -s <(gzip -dc "$page" 2>/dev/null) "$work/tree/man/$program.1" || problems+=("$page is not man/$program.1")
        grep -q "^\.TH .* \"talverin $version\"" "$work/tree/man/$program.1" ||
            problems+=("man/$program.1 is not marked talverin $version")
    done
    for program in "${completed[@]}"; do
        cmp -s "$share/bash-completion/completions/$program" "$work/tree/completions/$program" ||
            problems+=("its completion of $program is not completions/$program")
    done
    exe=$share/talverin/dos/TALVERIN.EXE
    [[ $(head -c 2 "$exe" 2>/dev/null) == MZ ]] || problems+=("$exe is not an MZ executable")
    cmp -s "$exe" "$work/tree/build-package/dos/TALVERIN.EXE" ||
        problems+=("$exe is not the TALVERIN.EXE the step built (build-package/dos/)")
    doc=$share/doc/talverin
    cmp -s <(gzip -dc "$doc/README.md.gz" 2>/dev/null) "$work/tree/README.md" || problems+=("its README.md.gz is not README.md")
    [[ $(head -n 1 "$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        problems+=("the copyright file is not in Debian's machine-readable format")
    grep -qx 'License: Expat' "$doc/copyright" || problems+=("the copyright file names no Expat licence")
    grep -qF 'Copyright: 2026 The TALVERIN developers' "$doc/copyright" || problems+=("the copyright file names no holder")
    [[ $(gzip -dc "$doc/changelog.gz" | head -n 1) == "talverin ($version) unstable; urgency=medium" ]] ||
        problems+=("changelog.gz does not begin with version $version")

    if ! command -v lintian >/dev/null; then
        problems+=("no lintian")
    elif ! lintian --fail-on error "$deb" >"$work/lintian" 2>&1; then
        problems+=("lintian finds errors:" "$(cat "$work/lintian")")
    fi
    # The package's own overrides all hold: none that no longer matches.
    stale=$(lintian --display-info "$deb" 2>&1 | grep -E ' (mismatched|unused)-override ' || true)
    [[ -z $stale ]] || problems+=("an override that matches nothing:" "$stale")
    # What the step shows of lintian is its tags, a line each, without the
    # explanations (lines "N:   ...").
    explained=$(grep -cE '^N:   ' "$work/err" || true)
    ((explained == 0)) || problems+=("./build.sh package printed $explained lines of lintian's explanations")
fi

if ((${#problems[@]} == 0)); then
    echo "ok: ./build.sh package built ${deb##*/}; unpacked, each program runs from it, TALVERIN.EXE is there; lintian finds no error"
    sed 's/^/  lintian: /' "$work/lintian"
    echo "1 passed, 0 failed"
    exit 0
fi
echo "FAILED: ./build.sh package on a fresh copy"
printf '  %s\n' "${problems[@]}"
echo "  its stdout:"
sed 's/^/    /' "$work/out"
echo "  the end of its stderr:"
tail -n 40 "$work/err" | sed 's/^/    /'
echo "0 passed, 1 failed"
exit 1
