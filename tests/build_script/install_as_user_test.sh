#!/usr/bin/env bash
# ./build.sh install by a user who may not write the prefix: it goes
# through sudo, DESTDIR with it, and build/ stays the user's, so that the
# same user's next install, to a prefix of their own, works; a list that an
# earlier install through sudo left to root is no hindrance either.
#
# The user is nobody (setpriv), and its sudo a stand-in that hands the
# command to a helper this test runs as root, which starts it with an
# environment of its own as sudo does, and only a command of this test
# (the stand-in cmake, or chown of paths below the test's directory). cmake is a
# stand-in too: --build does nothing; --install puts bin/talverin under
# DESTDIR and the prefix, then writes build/install_manifest.txt, opened for
# writing as cmake opens it, so that one the user may not write fails the
# install as it fails cmake's. Without root, setpriv or a user nobody the
# test is skipped (77), saying which.
#
# Usage: install_as_user_test.sh SOURCE-DIR
set -uo pipefail

source_dir=$1
if [[ $(id -u) != 0 ]]; then
    echo "skipped: needs root, to play a user without the right to write the prefix and the sudo that user calls"
    exit 77
fi
if ! command -v setpriv >/dev/null; then
    echo "skipped: no setpriv (util-linux) to run build.sh as the user nobody"
    exit 77
fi
if ! user_id=$(id -u nobody 2>/dev/null) || ! group_id=$(id -g nobody 2>/dev/null); then
    echo "skipped: no user nobody to run build.sh as"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-install-user.XXXXXX")
helper=
cleanup() {
    [[ -z $helper ]] || kill "$helper" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

bin=$work/bin
mkdir "$bin" "$work/sudo" "$work/home" "$work/tree" "$work/root-only"
cp "$source_dir/build.sh" "$work/tree/"
calls=$work/calls
touch "$calls"
chmod 0666 "$calls"

stand_in() {
    printf '#!%s\n%s\n' "$BASH" "$2" >"$bin/$1"
    chmod 0755 "$bin/$1"
}
stand_in dpkg-query 'printf "install ok installed\n"'
stand_in cmake '
echo "cmake uid=$(id -u) DESTDIR=${DESTDIR:-} $*" >>'"'$calls'"'
[[ $1 == --install ]] || exit 0
dir=$2 prefix=/usr/local
[[ ${3:-} != --prefix ]] || prefix=$4
where=${DESTDIR:-}$prefix
# Nothing of this test goes beyond its own directory.
full=$dir
[[ $full == /* ]] || full=$PWD/$dir
case $full:$where in
    *..*) echo "cmake (stand-in): no .. here: $dir, $where" >&2; exit 1 ;;
    '"'$work'"'/*:'"'$work'"'/*) ;;
    *) echo "cmake (stand-in): would write outside the test: $dir, $where" >&2; exit 1 ;;
esac
mkdir -p "$where/bin" && : >"$where/bin/talverin" || exit 1
echo "$where/bin/talverin" >"$dir/install_manifest.txt" || exit 1'

# The user's sudo: the command and where it runs, NUL-separated, to the
# helper; its exit status back.
mkfifo "$work/sudo/request" "$work/sudo/reply"
chown "$user_id:$group_id" "$work/sudo/request" "$work/sudo/reply"
stand_in sudo '
printf "%s\0" "$PWD" "$@" >'"'$work/sudo/request'"'
read -r status <'"'$work/sudo/reply'"'
exit "$status"'

# below_work WORD...: every path among them lies in the test's directory.
below_work() {
    local word
    for word in "$@"; do
        [[ $word != /* || $word == "$work"/* ]] || return 1
    done
}
run_as_root() {
    local words=() command=()
    mapfile -d '' words <"$work/sudo/request"
    ((${#words[@]} >= 2)) || return 1
    local dir=${words[0]}
    command=("${words[@]:1}")
    local env_words=()
    if [[ ${command[0]} == env ]]; then
        command=("${command[@]:1}")
        while [[ ${command[0]:-} == [A-Z]*=* ]]; do
            env_words+=("${command[0]}")
            command=("${command[@]:1}")
        done
    fi
    # The stand-in cmake writes nothing beyond the test's directory itself.
    below_work "$dir" && case ${command[0]:-} in
        cmake) command[0]=$bin/cmake ;;
        chown) below_work "${command[@]:1}" && [[ " ${command[*]:1} " != *" ../"* ]] ;;
        *) false ;;
    esac || {
        echo "sudo (stand-in): refused: ${words[*]:1}" >>"$calls"
        return 1
    }
    echo "sudo ${words[*]:1}" >>"$calls"
    (cd "$dir" && env -i PATH=/usr/bin:/bin "${env_words[@]}" "${command[@]}")
}
(
    while true; do
        status=0
        run_as_root || status=$?
        echo "$status" >"$work/sudo/reply"
    done
) 2>>"$calls" &
helper=$!

# A configured build/, as build_programs leaves it.
mkdir "$work/tree/build"
echo 'CMAKE_INSTALL_PREFIX:PATH=/usr/local' >"$work/tree/build/CMakeCache.txt"
: >"$work/tree/build/build.ninja"
chown -R "$user_id:$group_id" "$work/tree" "$work/home"
manifest=$work/tree/build/install_manifest.txt

# as_user COMMAND...: in the tree as nobody, with the stand-ins first.
as_user() {
    (cd "$work/tree" && setpriv --reuid="$user_id" --regid="$group_id" --clear-groups \
        env -i PATH="$bin:/usr/bin:/bin" HOME="$work/home" JOBS=1 "$@")
}

failures=0
passes=0
check() {
    local what=$1
    shift
    if (("$#" == 0)); then
        echo "ok: $what"
        ((passes++))
    else
        echo "FAILED: $what"
        printf '  %s\n' "$@"
        echo "  the calls:"
        sed 's/^/    /' "$calls"
        echo "  build.sh's stderr:"
        sed 's/^/    /' "$work/err"
        ((failures++))
    fi
}
owner() { stat -c %u "$1" 2>/dev/null; }

# 1. Into a prefix only root may write: through sudo, and the manifest
# given back.
: >"$calls"
status=0
as_user bash ./build.sh install "$work/root-only/usr" >"$work/out" 2>"$work/err" || status=$?
problems=()
((status == 0)) || problems+=("exit status $status")
[[ -f $work/root-only/usr/bin/talverin ]] || problems+=("nothing installed")
grep -qxF "cmake uid=0 DESTDIR= --install build --prefix $work/root-only/usr" "$calls" ||
    problems+=("cmake --install did not run as root")
[[ $(owner "$manifest") == "$user_id" ]] || problems+=("build/install_manifest.txt is owned by uid $(owner "$manifest"), not the user's $user_id")
check "an install through sudo gives the manifest back" "${problems[@]}"

# 2. The same user's next install, into a prefix of their own: no sudo.
: >"$calls"
status=0
as_user bash ./build.sh install "$work/home/.local" >"$work/out" 2>"$work/err" || status=$?
problems=()
((status == 0)) || problems+=("exit status $status")
[[ -f $work/home/.local/bin/talverin ]] || problems+=("nothing installed in ~/.local")
grep -q '^sudo' "$calls" && problems+=("went through sudo")
[[ $(cat "$manifest" 2>/dev/null) == "$work/home/.local/bin/talverin" ]] || problems+=("the manifest is not this install's")
check "a later install to the user's own prefix works" "${problems[@]}"

# DESTDIR reaches the install through sudo, whose command starts with an
# environment of its own.
: >"$calls"
status=0
as_user env DESTDIR="$work/root-only" bash ./build.sh install /opt/talverin >"$work/out" 2>"$work/err" || status=$?
problems=()
((status == 0)) || problems+=("exit status $status")
[[ -f $work/root-only/opt/talverin/bin/talverin ]] || problems+=("nothing installed under DESTDIR")
grep -qxF "cmake uid=0 DESTDIR=$work/root-only --install build --prefix /opt/talverin" "$calls" ||
    problems+=("cmake --install did not run as root with DESTDIR")
grep -qF "running: sudo env DESTDIR=$work/root-only cmake --install build --prefix /opt/talverin" "$work/err" ||
    problems+=("build.sh did not say what it ran through sudo")
[[ $(owner "$manifest") == "$user_id" ]] || problems+=("build/install_manifest.txt is owned by uid $(owner "$manifest")")
check "an install through sudo keeps DESTDIR" "${problems[@]}"

# 3. A manifest left to root by an earlier install: removed, written anew.
: >"$calls"
echo "/usr/local/bin/talverin" >"$manifest"
chown 0:0 "$manifest"
chmod 0644 "$manifest"
rm -rf "$work/home/.local"
status=0
as_user bash ./build.sh install "$work/home/.local" >"$work/out" 2>"$work/err" || status=$?
problems=()
((status == 0)) || problems+=("exit status $status")
[[ -f $work/home/.local/bin/talverin ]] || problems+=("nothing installed in ~/.local")
[[ $(owner "$manifest") == "$user_id" ]] || problems+=("the manifest is owned by uid $(owner "$manifest")")
grep -qxF "build.sh: removing build/install_manifest.txt, which an earlier install through sudo left to root" "$work/err" ||
    problems+=("build.sh did not say it removed root's manifest")
check "a manifest an earlier install left to root does not stop the next" "${problems[@]}"

echo "$passes passed, $failures failed"
((failures == 0))
