# Writes OUT from IN with @PROJECT_VERSION@ replaced by VERSION, and when
# GZIP is set also OUT.gz, compressed with gzip -9n (no name, no time stamp,
# so the packages are reproducible). With MANUAL set, IN is a manual page:
# it holds no placeholder, so that `man -l` shows it as it is in the tree,
# and the version goes into the footer its .TH line names ("tavol-tools").
# Run at build time:
#   cmake -DIN=... -DOUT=... -DVERSION=... [-DGZIP=ON] [-DMANUAL=ON] -P doc_file.cmake
# (configure_file would also replace the @TMP@ in @@TMP@@.DAT.)
file(READ "${IN}" text)
if(MANUAL)
  if(text MATCHES "@PROJECT_VERSION@")
    message(FATAL_ERROR "${IN}: a manual page holds no @PROJECT_VERSION@ (its footer gets the version)")
  endif()
  string(REGEX REPLACE "^(\\.TH [^\n]*\"tavol-tools)\"" "\\1 ${VERSION}\"" stamped "${text}")
  if(stamped STREQUAL text)
    message(FATAL_ERROR "${IN}: its first line is not .TH ... \"tavol-tools\" ...")
  endif()
  set(text "${stamped}")
else()
  string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
if(GZIP)
  execute_process(COMMAND gzip -9n -c "${OUT}" OUTPUT_FILE "${OUT}.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUT}: ${status}")
  endif()
endif()
