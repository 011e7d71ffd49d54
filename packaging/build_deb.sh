#!/usr/bin/env bash
# Builds the Debian package of the five programs and TALVERIN.EXE, and checks
# it with lintian.
#
#   packaging/build_deb.sh WORK-DIR [JOBS]
#
# A Release build (with Debian's build and hardening flags) is installed under /usr
# into WORK-DIR/debian/talverin, as debhelper lays a package out; there the
# binaries are stripped, the manual pages and documents compressed, and the
# dependencies computed by dpkg-shlibdeps from what the binaries link.
# The package is WORK-DIR/talverin_VERSION_ARCH.deb, its path the last line
# on stdout. lintian's errors fail the build; its other findings are shown,
# a line each.
# The version is the programs' own, from src/text/version.h.
set -euo pipefail

say() { printf 'build_deb.sh: %s\n' "$*" >&2; }
die() {
    say "$@"
    exit 1
}

(($# >= 1 && $# <= 2)) || die "usage: build_deb.sh WORK-DIR [JOBS]"
source_dir=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}

version=$(sed -nE 's/.*PROGRAM_VERSION\[\] = "([^"]*)".*/\1/p' "$source_dir/src/text/version.h")
# A version without a "-" is a native package's: nothing upstream of it.
[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || die "src/text/version.h: no usable version ('$version')"

# The changelog's date and the files' times: the last commit's, so the same
# tree gives the same package.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=$(date +%s)
fi
export SOURCE_DATE_EPOCH

cd "$source_dir"
# Every hardening feature Debian has, bindnow among them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The package carries TALVERIN.EXE for the user to copy to a DOS PC.
JOBS=$jobs bash src/platform/dos/build_exe.sh "$work/dos" >&2
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF -DTALVERIN_DOS_EXE="$work/dos/TALVERIN.EXE" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$work/build" -j "$jobs" >&2

cd "$work"
root=debian/talverin
doc=$root/usr/share/doc/talverin
rm -rf debian ./*.deb
mkdir -p debian
DESTDIR=$work/$root cmake --install build >/dev/null
[[ -f $root/usr/share/talverin/dos/TALVERIN.EXE ]] || die "TALVERIN.EXE was not installed"

for binary in "$root"/usr/bin/*; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$binary"
done
gzip -9n "$root"/usr/share/man/man1/*.1
# The copyright file holds the licence, in Debian's format.
rm "$doc/LICENSE"
cp "$source_dir/packaging/copyright" "$doc/copyright"
gzip -9n "$doc/README.md"
cat >debian/changelog <<EOF
talverin ($version) unstable; urgency=medium

  * talverin $version, packaged from its source tree by ./build.sh package.

 -- $(sed -n 's/^Maintainer: //p' "$source_dir/packaging/control")  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF
# A native package's changelog is its only one.
gzip -9n -c debian/changelog >"$doc/changelog.gz"
if [[ -s $source_dir/packaging/lintian-overrides ]]; then
    mkdir -p "$root/usr/share/lintian/overrides"
    cp "$source_dir/packaging/lintian-overrides" "$root/usr/share/lintian/overrides/talverin"
fi

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*

cp "$source_dir/packaging/control" debian/control
# DEBIAN/ marks the package's root for dpkg-shlibdeps.
mkdir -p "$root/DEBIAN"
dpkg-shlibdeps -Tdebian/substvars "$root"/usr/bin/*
dpkg-gencontrol -ptalverin -P"$root" -Tdebian/substvars -fdebian/files
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root"/DEBIAN/*

deb=$work/talverin_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
dpkg-deb --root-owner-group --build "$root" "$deb" >&2
say "$(dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /')"

# Every tag, info ones too, one line each: without the long explanations
# of --info, which lintian-explain-tags TAG gives.
say "lintian --display-info $deb"
lintian --display-info "$deb" >&2 || die "lintian found errors in $deb"
echo "$deb"
