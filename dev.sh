#!/usr/bin/env bash
# Set-up, build, run and test of Zetrovan on a Debian machine.
#
#   ./dev.sh run    install what is missing, build, start the window on the bundled database
#   ./dev.sh test   install what is missing, check the layout of the C++ files, build, run every
#                   test, again under the sanitizers (AddressSanitizer and UndefinedBehaviorSanitizer;
#                   ThreadSanitizer without the window), and the fuzz targets for a short fixed
#                   number of runs
#   ./dev.sh quick [REGEX]
#                   build what the tests whose names match REGEX (default: all) need, in build/,
#                   and run them; no sanitizer pass, no package build
#   ./dev.sh format lay out every C++ file as .clang-format says
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake g++ make pkg-config
  libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev libxkbcommon-dev
  qt6-svg-dev  # the map's SVG pictures (QSvgGenerator)
  zlib1g-dev  # the map's PNG pictures, compressed as Qt's writer does
  fonts-liberation  # a font with Arial's metrics, which the window's layout is drawn for
  locales xvfb xauth
  clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev  # the companion's GeoJSON output
  libgeographiclib-dev libnanoflann-dev  # geodesics on the ellipsoid and the k-d tree of the spatial index
  libboost-dev  # Boost.Geometry's R-tree, measured beside the k-d tree in bench/
  libarchive-dev  # import geonames reads the zip archives GeoNames ships
  desktop-file-utils appstream  # checks of the desktop entry and metainfo
  dpkg-dev debhelper lintian  # the Debian packages: built with dpkg-buildpackage, checked with lintian
  man-db  # the manual pages checked as man shows them
  autopkgtest  # debian/tests run on built packages (packaging/README.md says how)
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # The tests check coordinates written under German number settings.
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build() {
  local dir=$1; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j"$(jobs)"
}

# build_for_tests <dir> <regex>: builds what the tests of <dir> whose names match <regex> need.
# A test's binary is the target of its name, which pulls in the programs it runs; a test that
# is a script of its own (the install and package checks) needs the whole build.
build_for_tests() {
  local dir=$1 regex=$2 targets=() test
  local known
  known=$(cmake --build "$dir" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
  while read -r test; do
    [ -n "$test" ] || continue
    if grep -qx -- "$test" <<<"$known"; then
      targets+=("$test")
    else
      cmake --build "$dir" -j"$(jobs)"
      return
    fi
  done < <(ctest --test-dir "$dir" -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: //p')
  [ ${#targets[@]} -eq 0 ] || cmake --build "$dir" -j"$(jobs)" --target "${targets[@]}"
}

run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j"$(jobs)" --timeout 900 "$@"
}

# GCC 12's ThreadSanitizer expects the memory layout of a kernel that randomises mappings with
# at most 28 bits; newer kernels may use more, and then every instrumented program stops at
# start with "unexpected memory mapping". Without address randomisation (for these test
# processes only) the layout fits whatever the kernel's setting.
run_tsan_tests() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R ctest --test-dir "$1" --output-on-failure -j"$(jobs)" --timeout 900 "${@:2}"
  else
    run_tests "$@"
  fi
}

# The C++ sources and headers of the project, NUL-separated. Only these are laid out by
# clang-format: it would take a CMakeLists.txt for C++ and mangle its comments.
cpp_files() { find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0; }

# The CMake files with a comment that has no blank after its "#", the mark that a formatter for
# another language went over them ("#SPDX - License - Identifier : MIT").
mangled_cmake_files() {
  find . -path ./.git -prune -o -path './build*' -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 |
    xargs -0 grep -lE '^#[^ #!]' || true
}

case "${1:-}" in
  run)
    install_missing
    # The window alone: no test binary is needed to start it.
    configure build
    cmake --build build -j"$(jobs)" --target zetrovan
    cd data
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting the window on a virtual X server (xvfb-run)."
      exec xvfb-run -a ../build/bin/zetrovan
    fi
    exec ../build/bin/zetrovan
    ;;
  format)
    install_missing
    cpp_files | xargs -0 clang-format -i
    ;;
  quick)
    install_missing
    regex=${2:-.}
    configure build -DZETROVAN_WERROR=ON
    build_for_tests build "$regex"
    run_tests build -R "$regex" -LE package
    ;;
  test)
    install_missing
    echo "== The layout of the C++ files (./dev.sh format fixes it)"
    cpp_files | xargs -0 clang-format --dry-run -Werror
    mangled=$(mangled_cmake_files)
    if [ -n "$mangled" ]; then
      echo "These CMake files were laid out as if they were C++ (a comment without a blank after #): $mangled" >&2
      exit 1
    fi
    build build -DZETROVAN_WERROR=ON
    run_tests build
    echo "== The loader's and the name matching's tests without SSE2 (their portable fallbacks)"
    configure build-nosse2 -DZETROVAN_WERROR=ON -DZETROVAN_BUILD_APP=OFF -DZETROVAN_BUILD_MAP=OFF \
      -DCMAKE_CXX_FLAGS=-U__SSE2__
    nosse2_tests='^(number|zipdb|limits|phases|selection|misses)_test$'
    build_for_tests build-nosse2 "$nosse2_tests"
    run_tests build-nosse2 -R "$nosse2_tests"
    echo "== The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    build build-sanitize -DZETROVAN_WERROR=ON -DZETROVAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    # The ten-million-line scale test and the package build run in the plain build only.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-sanitize -LE 'scale|package'
    echo "== The core's and the companion's tests under ThreadSanitizer (without the window and the map:"
    echo "   Qt's own libraries are not built with it, and their threads give reports that are not ours)"
    build build-tsan -DZETROVAN_WERROR=ON -DZETROVAN_TSAN=ON -DZETROVAN_BUILD_APP=OFF -DZETROVAN_BUILD_MAP=OFF \
      -DCMAKE_BUILD_TYPE=Debug
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tsan_tests build-tsan -LE 'scale|package'
    echo "== The fuzz targets, a fixed number of runs each on their seed corpora (clang, libFuzzer)"
    build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZETROVAN_BUILD_FUZZ=ON -DZETROVAN_BUILD_APP=OFF
    run_tests build-fuzz -L fuzz
    ;;
  *)
    echo "usage: $0 run|test|quick [REGEX]|format" >&2
    exit 2
    ;;
esac
