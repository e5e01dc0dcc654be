# Writes OUT from IN with @PROJECT_VERSION@ replaced by VERSION, and when
# GZIP is set also OUT.gz, compressed with gzip -9n (no name, no time stamp,
# so the packages are reproducible). Run at build time:
#   cmake -DIN=... -DOUT=... -DVERSION=... [-DGZIP=ON] -P doc_file.cmake
# (configure_file would also replace the @TMP@ in @@TMP@@.DAT.)
file(READ "${IN}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
file(WRITE "${OUT}" "${text}")
if(GZIP)
  execute_process(COMMAND gzip -9n -c "${OUT}" OUTPUT_FILE "${OUT}.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUT}: ${status}")
  endif()
endif()
