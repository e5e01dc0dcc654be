#!/usr/bin/env bash
# Checks that each program is a standalone 32-bit Windows console program:
# PE32 for i386, the console subsystem, imports from system DLLs only, and
# the manifest that makes UTF-8 the narrow code page.
set -euo pipefail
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
  grep -q 'activeCodePage' "$exe" || { echo "$exe: no UTF-8 manifest"; status=1; }
done
[ $status -eq 0 ] && echo "standalone 32-bit console programs: $*"
exit $status
