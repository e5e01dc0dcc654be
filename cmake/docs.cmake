# The documents made at build time: the manual pages with the version in
# their footer (gzipped for Linux) in the build folder's man/; the Debian
# changelog and the README for the packages; on Windows the README and
# licence with CR LF line ends and the plain-text manual. All of them in TAVOL_DOCS, made by the tavol_docs
# target; installed by packaging.cmake.
set(TAVOL_DOCS)
if(WIN32)
  set(gzip OFF)
else()
  set(gzip ON)
endif()
foreach(program IN LISTS TAVOL_PROGRAMS)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  set(outputs ${page})
  if(gzip)
    list(APPEND outputs ${page}.gz)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/${program}.1 -DOUT=${page}
            -DVERSION=${PROJECT_VERSION} -DGZIP=${gzip} -DMANUAL=ON
            -P ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1 ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake VERBATIM)
  list(APPEND TAVOL_DOCS ${outputs})
endforeach()
unset(gzip)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man ${PROJECT_BINARY_DIR}/doc)

if(WIN32)
  # The Windows README and the licence go out with CR LF line ends.
  set(TAVOL_WINDOWS_DOCS)
  foreach(doc packaging/README-windows.txt:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" doc ${doc})
    list(GET doc 0 from)
    list(GET doc 1 to)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${from})
    file(READ ${PROJECT_SOURCE_DIR}/${from} text)
    string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/doc/${to} "${text}")
    list(APPEND TAVOL_WINDOWS_DOCS ${PROJECT_BINARY_DIR}/doc/${to})
  endforeach()
  # The plain-text manual of all the programs, rendered from the manual
  # pages with groff (scripts/release turns it on).
  if(TAVOL_TEXT_MANUAL)
    find_program(TAVOL_GROFF groff REQUIRED)
    find_program(TAVOL_COL col REQUIRED)
    set(pages)
    foreach(program IN LISTS TAVOL_PROGRAMS)
      list(APPEND pages ${PROJECT_BINARY_DIR}/man/${program}.1)
    endforeach()
    string(REPLACE ";" "," page_list "${pages}")
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/MANUAL.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${TAVOL_GROFF} -DCOL=${TAVOL_COL} -DVERSION=${PROJECT_VERSION}
              -DOUT=${PROJECT_BINARY_DIR}/doc/MANUAL.txt -DPAGES=${page_list}
              -P ${PROJECT_SOURCE_DIR}/cmake/text_manual.cmake
      DEPENDS ${pages} ${PROJECT_SOURCE_DIR}/cmake/text_manual.cmake VERBATIM)
    list(APPEND TAVOL_DOCS ${PROJECT_BINARY_DIR}/doc/MANUAL.txt)
    list(APPEND TAVOL_WINDOWS_DOCS ${PROJECT_BINARY_DIR}/doc/MANUAL.txt)
    unset(pages)
    unset(page_list)
  endif()
else()
  # The Debian changelog's newest entry must be this version.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^tavol-tools \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}: ${newest}")
  endif()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/changelog
            -DOUT=${PROJECT_BINARY_DIR}/doc/changelog -DVERSION=${PROJECT_VERSION} -DGZIP=ON
            -P ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake VERBATIM)
  list(APPEND TAVOL_DOCS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  # The README, for every package's documents.
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/README.md.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${PROJECT_BINARY_DIR}/doc/README.md
            -DVERSION=${PROJECT_VERSION} -DGZIP=ON -P ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake VERBATIM)
  list(APPEND TAVOL_DOCS ${PROJECT_BINARY_DIR}/doc/README.md.gz)
endif()
add_custom_target(tavol_docs ALL DEPENDS ${TAVOL_DOCS})
