#!/usr/bin/env bash
# Builds the Debian source package of Zetrovan (dpkg-source -b) and its binary packages
# (dpkg-buildpackage -us -uc -b) from debian/, in a copy of the source inside a build folder,
# and prints the paths of the three binary packages.
#
#   packaging/make-deb.sh [build-folder]      (default: build-deb beside this folder)
#
# dpkg-buildpackage writes its results into the parent folder of the tree it builds, so the
# tree is copied to <build-folder>/zetrovan-<version>/ and everything (.dsc and .tar.xz, the
# .debs, the debug symbols' package, .buildinfo, .changes) lands in <build-folder>, nothing
# beside the source.
# Needs the build dependencies of debian/control and debhelper (./dev.sh installs them).
# DEB_BUILD_OPTIONS is passed on; without a parallel= in it, the build uses every core.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source/build-deb}
mkdir -p "$build"
build=$(cd "$build" && pwd)

version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
tree=$build/zetrovan-$upstream
case "$tree/" in
  "$source"/*/*) ;;
  "$source"/*) echo "make-deb.sh: the build folder must not be the source folder" >&2; exit 2 ;;
esac

# The copy: the source without version control and build folders (those of .gitignore, and
# the build folder itself when it lies inside the source).
rm -rf "$tree"
mkdir -p "$tree"
for entry in "$source"/* "$source"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=${entry##*/}
  case "$name" in
    .git | .cache | build*) continue ;;
  esac
  [ "$entry" = "$build" ] && continue
  cp -a "$entry" "$tree/"
done

rm -f "$build"/zetrovan*_"$version"[._]*
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc 2>/dev/null || echo 2)" ;;
esac
# The source package first, from the clean copy; then the binary packages in it.
(cd "$build" && dpkg-source -b "${tree##*/}") >"$build/dpkg-source.log" 2>&1 || {
  cat "$build/dpkg-source.log" >&2
  echo "make-deb.sh: dpkg-source failed" >&2
  exit 1
}
(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$build/dpkg-buildpackage.log" 2>&1 || {
  tail -n 40 "$build/dpkg-buildpackage.log" >&2
  echo "make-deb.sh: dpkg-buildpackage failed; the whole log is $build/dpkg-buildpackage.log" >&2
  exit 1
}
ls "$build"/zetrovan_"$version"_*.deb "$build"/zetrovan-cli_"$version"_*.deb "$build"/zetrovan-data_"$version"_all.deb
