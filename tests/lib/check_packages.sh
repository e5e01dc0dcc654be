#!/usr/bin/env bash
# The .debs as a user gets them on a fresh minimal Debian: installed with
# apt-get beside a C compiler (gcc, libc6-dev), pkg-config and CMake, and
# nothing else asked for; then, against what they put in /usr alone,
# tests/lib/c_api_test.c built and run the ways a C user builds it:
#   cc prog.c $(pkg-config --static --cflags --libs tavol)    as written
#   cc -static prog.c $(pkg-config --static ...)               all static
#   find_package(tavol): tavol::tavol_static and tavol::tavol  (tests/lib/consumer)
# The C++ runtime those links need must come from libtavol-dev's own
# dependencies (no g++ is installed). Then python3-tavol imported, each
# package's README, and the programs run. It installs into the system it
# runs on: scripts/fresh-check runs it as root in a fresh root of its own.
#   check_packages.sh DEBS SOURCE
# DEBS is a folder holding the .debs (scripts/release's dist/), SOURCE the
# source tree (for tests/lib).
set -euo pipefail
debs=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
fail() { echo "check_packages: $*" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
{ apt-get update -qq &&
  apt-get install -y -qq --no-install-recommends gcc libc6-dev pkgconf cmake make "$debs"/*.deb; } >"$log" 2>&1 ||
  { cat "$log"; fail "apt-get install failed"; }
rm -f "$log"
packages=(tavol-tools libtavol0 libtavol-dev python3-tavol)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fail "$p is not installed"
done
! command -v g++ >/dev/null || fail "g++ is installed: the test would not show what libtavol-dev brings"
version=$(dpkg-query -W -f='${Version}' libtavol-dev)
echo "installed: ${packages[*]} $version, with gcc, pkgconf and cmake"
echo "  libtavol-dev brought: $(dpkg-query -W -f='${Depends}' libtavol-dev)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
test_c=$source/tests/lib/c_api_test.c
strict=(-std=c89 -pedantic-errors -Wall -Wextra -Werror "-DTAVOL_EXPECTED_VERSION=\"$version\"")
no_libtavol() { ! readelf -d "$1" | grep -q 'NEEDED.*libtavol' || fail "$1: linked with libtavol.so"; }

# shellcheck disable=SC2046 # pkg-config's words, split as a shell user's are
cc "${strict[@]}" "$test_c" $(pkg-config --static --cflags --libs tavol) -o pkgconfig_static
./pkgconfig_static
# shellcheck disable=SC2046
cc -static "${strict[@]}" "$test_c" $(pkg-config --static --cflags --libs tavol) -o all_static
! readelf -d all_static | grep -q NEEDED || fail "cc -static: the program needs shared libraries"
./all_static
echo "cc prog.c \$(pkg-config --static --cflags --libs tavol): builds and runs, and with -static"

cmake -S "$source/tests/lib/consumer" -B consumer -DTAVOL_C_API_TEST="$test_c" \
  -DTAVOL_EXPECTED_VERSION="$version" >/dev/null
grep -qx "tavol_DIR:PATH=/usr/lib/$(gcc -print-multiarch)/cmake/tavol" consumer/CMakeCache.txt ||
  fail "find_package found another tavol"
cmake --build consumer >/dev/null
no_libtavol consumer/c_api_static
consumer/c_api_static
consumer/c_api_shared
echo "find_package(tavol): tavol::tavol_static and tavol::tavol build and run"

(cd / && PYTHONDONTWRITEBYTECODE=1 python3 -c 'import tavol') || fail "python3-tavol: import tavol fails"
echo "python3 -c 'import tavol': imports"

for p in "${packages[@]}"; do
  zcat "/usr/share/doc/$p/README.md.gz" | grep -q '^# tavol-tools' || fail "$p: no README in /usr/share/doc/$p"
done
echo "/usr/share/doc/PACKAGE/README.md.gz: in every package"
for p in tabsplit tabjoin tavolext tavolpack; do
  command -v "$p" >/dev/null || fail "$p is not on PATH"
done
[ "$(tavolpack --version | tr -d '\r')" = "tavolpack $version" ] || fail "tavolpack --version: not $version"
echo "the programs: on PATH, tavolpack --version $version"
