# Renders the manual pages as one plain-text file for the Windows package,
# in their Windows text (the register windows set: what POSIX systems alone
# have left out, examples for cmd.exe and PowerShell): groff's ASCII output
# with no bold, underline or escape codes (col -bx takes out anything left,
# and tabs), no hyphenation, 78 columns, CR LF line ends.
#   cmake -DGROFF=... -DCOL=... -DVERSION=... -DOUT=... -DPAGES=a.1,b.1 -P text_manual.cmake
string(REPLACE "," ";" PAGES "${PAGES}")
set(rule "==============================================================================")
set(text "tavol-tools ${VERSION} for Windows: the manual of tabsplit, tabjoin, tavolext,\ntavolpack and tavol, with examples for cmd.exe and PowerShell.\n")
foreach(page IN LISTS PAGES)
  execute_process(
    COMMAND "${GROFF}" -man -Tascii -P-b -P-c -P-o -P-u -rHY=0 -rLL=78n -rwindows=1 "${page}"
    COMMAND "${COL}" -bx
    OUTPUT_VARIABLE rendered ERROR_VARIABLE errors RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0" OR errors)
    message(FATAL_ERROR "rendering ${page} failed (${statuses}): ${errors}")
  endif()
  string(STRIP "${rendered}" rendered)
  string(APPEND text "\n${rule}\n\n${rendered}\n")
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
