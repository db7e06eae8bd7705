#!/usr/bin/env bash
# Builds the Debian packages of Zetrovan from debian/ with dpkg-buildpackage, in a copy of the
# source inside a build folder, and prints the paths of the two packages.
#
#   packaging/make-deb.sh [build-folder]      (default: build-deb beside this folder)
#
# dpkg-buildpackage writes its results into the parent folder of the tree it builds, so the
# tree is copied to <build-folder>/zetrovan-<version>/ and everything (the .debs, the debug
# symbols' package, .buildinfo, .changes) lands in <build-folder>, nothing beside the source.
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

rm -f "$build"/zetrovan*_"$version"_*.deb "$build"/zetrovan_"$version"_*.changes "$build"/zetrovan_"$version"_*.buildinfo
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc 2>/dev/null || echo 2)" ;;
esac
(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$build/dpkg-buildpackage.log" 2>&1 || {
  tail -n 40 "$build/dpkg-buildpackage.log" >&2
  echo "make-deb.sh: dpkg-buildpackage failed; the whole log is $build/dpkg-buildpackage.log" >&2
  exit 1
}
ls "$build"/zetrovan_"$version"_*.deb "$build"/zetrovan-data_"$version"_all.deb
