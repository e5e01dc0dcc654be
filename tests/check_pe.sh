#!/usr/bin/env bash
# Checks that each program is a standalone 32-bit Windows console program:
# PE32 for i386, the console subsystem, imports from system DLLs only, the
# manifest that makes UTF-8 the narrow code page, and a version resource
# that carries the project's version, both as numbers and as text; stripped
# (no debugging sections), and made for Windows MINIMUM (6.0: Vista) or later
# in its headers and in every function it imports, each found in IMPORTS
# (tests/windows_imports.txt) with the oldest Windows that has it.
#   check_pe.sh VERSION MINIMUM IMPORTS EXE...
set -euo pipefail
version=$1
minimum=$2
imports=$3
shift 3
IFS=. read -r min_major min_minor <<<"$minimum"
# MAJOR.MINOR as one number, to compare: 6.0 is 600, 10.0 is 1000.
as_number() { local major minor; IFS=. read -r major minor <<<"$1"; echo $((major * 100 + minor)); }
IFS=. read -r major minor patch <<<"$version"
objdump=i686-w64-mingw32-objdump
system_dlls='^(kernel32|msvcrt|user32|advapi32|shell32|ntdll)\.dll$'
status=0
for exe in "$@"; do
  headers=$("$objdump" -p "$exe")
  grep -q 'file format pei-i386' <<<"$headers" || { echo "$exe: not a 32-bit PE file"; status=1; }
  grep -Eq 'Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" || { echo "$exe: not a console program"; status=1; }
  while read -r dll; do
    if ! grep -Eiq "$system_dlls" <<<"$dll"; then
      echo "$exe: imports $dll"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  # Its headers: the oldest Windows that may start it, as stated.
  for field in OSystem Subsystem; do
    [ "$(awk -v f="Major${field}Version" '$1 == f {print $2}' <<<"$headers")" = "$min_major" ] &&
      [ "$(awk -v f="Minor${field}Version" '$1 == f {print $2}' <<<"$headers")" = "$min_minor" ] ||
      { echo "$exe: its ${field}Version is not $minimum"; status=1; }
  done
  # Each imported function, as "dll function" (objdump's lines under a DLL
  # Name: vma, hint, name), against the list.
  while read -r dll function; do
    listed=$(awk -v d="$dll" -v f="$function" '$1 == d && $2 == f {print $3}' "$imports")
    if [ -z "$listed" ]; then
      echo "$exe: imports $function from $dll, which $imports does not list (add it with the oldest Windows that has it)"
      status=1
    elif [ "$(as_number "$listed")" -gt "$(as_number "$minimum")" ]; then
      echo "$exe: imports $function from $dll, which needs Windows $listed, newer than $minimum"
      status=1
    fi
  done < <(awk -F'\t' '/DLL Name:/ {sub(/.*DLL Name: /, ""); dll = tolower($0)}
                        /^\t[0-9a-f]+\t/ {n = split($3, w, " "); print dll, w[n]}' <<<"$headers")
  # Stripped: its debugging information is kept beside it, not in it.
  sections=$("$objdump" -h "$exe" | awk '$1 ~ /^[0-9]+$/ {print $2}')
  if grep -q '^\.debug_' <<<"$sections"; then
    echo "$exe: not stripped ($(grep '^\.debug_' <<<"$sections" | xargs))"
    status=1
  fi
  grep -q 'activeCodePage' "$exe" || { echo "$exe: no UTF-8 manifest"; status=1; }
  grep -q '<longPathAware[^>]*>true</longPathAware>' "$exe" || { echo "$exe: not long path aware"; status=1; }
  # A resource of type 16 (RT_VERSION) ...
  grep -Eq '^0[0-9a-f]*[[:space:]]+Entry: ID: 0x0*10, ' <<<"$headers" || { echo "$exe: no version resource"; status=1; }
  # ... whose fixed part (after its signature 0xFEEF04BD and the structure's
  # own version) holds FILEVERSION major.minor.patch.0: 16-bit words minor,
  # major, 0, patch ...
  at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | head -1 | cut -d: -f1 || true)
  words=none
  if [ -n "$at" ]; then words=$(od -An -tu2 -j $((at + 8)) -N 8 "$exe" | xargs); fi
  [ "$words" = "$minor $major 0 $patch" ] || { echo "$exe: FILEVERSION is not $version.0 ($words)"; status=1; }
  # ... and whose strings (UTF-16LE) name the product and its version.
  strings=$(strings -el "$exe")
  for key in FileVersion ProductVersion; do
    [ "$(grep -A1 -x "$key" <<<"$strings" | sed -n 2p)" = "$version" ] ||
      { echo "$exe: $key is not $version"; status=1; }
  done
  [ "$(grep -A1 -x ProductName <<<"$strings" | sed -n 2p)" = tavol-tools ] ||
    { echo "$exe: ProductName is not tavol-tools"; status=1; }
  name=$(basename "$exe" .exe)
  grep -A1 -x FileDescription <<<"$strings" | sed -n 2p | grep -q "^$name: " ||
    { echo "$exe: no FileDescription of $name"; status=1; }
done
[ $status -eq 0 ] && echo "standalone 32-bit console programs, version $version, stripped, for Windows $minimum or later: $*"
exit $status
