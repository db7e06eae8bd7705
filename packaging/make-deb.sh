#!/usr/bin/env bash
# Builds the Debian package of Zetrovan in a build folder of its own and prints the package's path.
#
#   packaging/make-deb.sh [build-folder]      (default: build-deb beside this folder)
#
# The build is configured for /usr, the prefix the package installs under, so that the folders
# the programs carry in them are the ones the package puts files in; and with the installed
# layout, so that every user, root included, keeps the settings in ~/.config/zetrovan. Only the
# two programs are built (no tests, benchmarks or fuzz targets). Needs dpkg-dev (dpkg-shlibdeps
# finds the runtime libraries the package depends on).
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source/build-deb}

cmake -S "$source" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DZETROVAN_INSTALLED_LAYOUT=ON \
  -DZETROVAN_USER_GUIDE_URL= \
  -DZETROVAN_BUILD_APP=ON \
  -DZETROVAN_BUILD_TESTS=OFF \
  -DZETROVAN_BUILD_BENCH=OFF \
  -DZETROVAN_BUILD_FUZZ=OFF \
  -DZETROVAN_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/zetrovan_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/zetrovan_*.deb
