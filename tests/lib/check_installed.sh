#!/usr/bin/env bash
# libtavol as its users get it: the build installed into a scratch prefix,
# then tests/lib/c_api_test.c built against what was installed there, and
# only that, and run: through pkg-config (shared, and static by
# Libs.private) and through find_package(tavol) in a project of its own
# (tests/lib/consumer), and the README's C example. Before that, the
# installed files: the header alone in C89 and C++98, and the shared
# library's exports against the Debian symbols file. Run by ctest:
#   check_installed.sh BUILD SOURCE LIBDIR VERSION CC CXX [FLAGS]
# LIBDIR is the build's CMAKE_INSTALL_LIBDIR; FLAGS go to every compile
# and link (the sanitizers, for a sanitizer build). Exits with 77 (a skip)
# where pkg-config is missing.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) libdir=$3 version=$4 cc=$5 cxx=$6
read -r -a flags <<<"${7:-}"

command -v pkg-config >/dev/null || { echo "skipped: no pkg-config (Debian: pkgconf)"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
lib=$prefix/$libdir
fail() { echo "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/tavol.h "$libdir/libtavol.so" "$libdir/libtavol.so.0" "$libdir/libtavol.so.$version" \
         "$libdir/libtavol.a" "$libdir/pkgconfig/tavol.pc" "$libdir/cmake/tavol/tavolConfig.cmake" \
         "$libdir/cmake/tavol/tavolConfigVersion.cmake" "$libdir/cmake/tavol/tavolTargets.cmake"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(readlink "$lib/libtavol.so.0")" = "libtavol.so.$version" ] || fail "libtavol.so.0 does not lead to libtavol.so.$version"
readelf -d "$lib/libtavol.so.$version" | grep -q 'SONAME.*\[libtavol\.so\.0\]' || fail "no SONAME libtavol.so.0"

# What the shared library exports: exactly the symbols file's list, each
# with its version node (each node itself listed as TAVOL_0@TAVOL_0, say).
exported=$(nm -D --defined-only "$lib/libtavol.so.$version" | awk '{print $NF}' | sed 's/@@/@/' | sort)
listed=$(awk '/^ /{print $1}' "$source/packaging/libtavol0/symbols" | sed 's/^\(TAVOL_[0-9.]*\)@\1$/\1/' | sort)
[ "$exported" = "$listed" ] || fail "exports differ from packaging/libtavol0/symbols:
$(diff <(echo "$listed") <(echo "$exported") || true)"

# The header on its own, as strict C89 and C++98 see it.
echo '#include <tavol.h>' | "$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
  -I"$prefix/include" -x c - || fail "tavol.h is not C89"
echo '#include <tavol.h>' | "$cxx" -std=c++98 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
  -I"$prefix/include" -x c++ - || fail "tavol.h is not C++98"

# pkg-config, seeing this prefix's files alone.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH=
[ "$(pkg-config --modversion tavol)" = "$version" ] || fail "pkg-config --modversion: not $version"
strict=(-std=c89 -pedantic-errors -Wall -Wextra -Werror "-DTAVOL_EXPECTED_VERSION=\"$version\"")
read -r -a cflags <<<"$(pkg-config --cflags tavol)"
read -r -a libs <<<"$(pkg-config --libs tavol)"
"$cc" "${strict[@]}" "${flags[@]}" "$source/tests/lib/c_api_test.c" "${cflags[@]}" "${libs[@]}" \
  -o "$scratch/c_api_pkgconfig"
readelf -d "$scratch/c_api_pkgconfig" | grep -q 'NEEDED.*\[libtavol\.so\.0\]' || fail "not linked with libtavol.so.0"
LD_LIBRARY_PATH=$lib "$scratch/c_api_pkgconfig"
# Static: libtavol.a, with what Libs.private adds (the C++ runtime).
read -r -a libs <<<"$(pkg-config --static --libs tavol | sed 's/-ltavol/-Wl,-Bstatic -ltavol -Wl,-Bdynamic/')"
"$cc" "${strict[@]}" "${flags[@]}" "$source/tests/lib/c_api_test.c" "${cflags[@]}" "${libs[@]}" \
  -o "$scratch/c_api_pkgconfig_static"
! readelf -d "$scratch/c_api_pkgconfig_static" | grep -q 'libtavol' || fail "static: linked with libtavol.so"
"$scratch/c_api_pkgconfig_static"

# The README's C example, exactly as written there, in strict C89, driven on
# a well-formed file, plain text and a file cut short.
awk '/^    #include <stdio.h>$/{on=1} on{sub(/^    /,""); print} on&&/^}$/{exit}' "$source/README.md" \
  >"$scratch/readme_example.c"
grep -q 'tavol_decode_alloc' "$scratch/readme_example.c" || fail "no C example in README.md"
cat >"$scratch/readme_driver.c" <<'EOF'
#include "readme_example.c"
#include <string.h>
int main(void) {
    static const unsigned char good[] = {0, 0, 0, 2, 0x03, 'o', 'k'};
    static const unsigned char cut[] = {0, 0, 0, 3, 0x07, 'o', 'k'};
    static const char text[] = "plain text, never compressed";
    FILE *null = fopen("/dev/null", "w");
    if (null == NULL || write_decoded(good, sizeof good, null) != 0)
        return 1;
    if (write_decoded((const unsigned char *)text, strlen(text), null) != -1)
        return 1;
    if (write_decoded(cut, sizeof cut, null) != -1)
        return 1;
    return fclose(null) == 0 ? 0 : 1;
}
EOF
read -r -a libs <<<"$(pkg-config --libs tavol)"
"$cc" "${strict[@]}" "${flags[@]}" "$scratch/readme_driver.c" "${cflags[@]}" "${libs[@]}" -o "$scratch/readme_example"
LD_LIBRARY_PATH=$lib "$scratch/readme_example" 2>"$scratch/readme_example.err" || fail "the README's C example fails"
[ "$(cat "$scratch/readme_example.err")" = "error: not compressed: the payload does not decode to exactly the original size
error: truncated: the payload ends before the original size is reached" ] ||
  fail "the README's C example says: $(cat "$scratch/readme_example.err")"

# find_package(tavol), in a C project of its own.
cmake -S "$source/tests/lib/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" \
  -DTAVOL_C_API_TEST="$source/tests/lib/c_api_test.c" -DTAVOL_EXPECTED_VERSION="$version" >/dev/null
grep -qx "tavol_DIR:PATH=$lib/cmake/tavol" "$scratch/consumer/CMakeCache.txt" || fail "find_package found another tavol"
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/c_api_shared"
"$scratch/consumer/c_api_static"
echo "installed library: pkg-config and find_package(tavol) builds pass"
