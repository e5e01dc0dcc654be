# Installing and packaging the programs: with their manual pages and
# documents, a .deb per component on Linux (tavol-tools here; libtavol0 and
# libtavol-dev from lib/CMakeLists.txt), a .zip of the standalone .exe files
# on Windows. The version everywhere is project()'s.
if(WIN32)
  # The version resource in platform/win32/tools.rc: each program's own.
  foreach(program IN LISTS TAVOL_PROGRAM_TARGETS)
    string(TOUPPER ${program} upper)
    target_compile_definitions(${program} PRIVATE "$<$<COMPILE_LANGUAGE:RC>:TAVOL_RC_${upper}>")
  endforeach()
  install(TARGETS ${TAVOL_PROGRAM_TARGETS} RUNTIME DESTINATION .)
  install(FILES ${TAVOL_WINDOWS_DOCS} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavol-tools-${PROJECT_VERSION}-win32)
  # Unpacked, the .zip makes one folder of that name, not files loose in
  # the user's folder.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS ${TAVOL_PROGRAM_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN LISTS TAVOL_PROGRAMS)
    install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # Every package carries its own copyright file, changelog and README
  # (gzipped, as Debian's policy has documents over 4 kB).
  set(components tools:tavol-tools lib:libtavol0 dev:libtavol-dev)
  if(TAVOL_BUILD_PYTHON)
    list(APPEND components python:python3-tavol)
  endif()
  foreach(component IN LISTS components)
    string(REPLACE ":" ";" component ${component})
    list(GET component 0 name)
    list(GET component 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
                  ${PROJECT_BINARY_DIR}/doc/README.md.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${name})
  endforeach()
  unset(components)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The programs stripped: the package carries no debugging symbols.
  set(CPACK_STRIP_FILES ON)
  # One package a component, all of the one source (lintian then checks
  # them together, and finds the -dev package's link to the library).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tools lib dev)
  if(TAVOL_BUILD_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SOURCE tavol-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tavol-tools)
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtavol0)
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  # Its shlibs and symbols files, and the trigger that runs ldconfig. Its
  # Depends come from dpkg-shlibdeps through packaging/cpack_project.cmake:
  # CPack's own run would also give it maintainer scripts calling ldconfig,
  # which lintian warns of (maintscript-calls-ldconfig).
  set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libtavol0/shlibs
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libtavol0/symbols ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libtavol0/triggers)
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake INPUT packaging/cpack_project.cmake)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavol-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
  # Beside libtavol0, the static library's C++ runtime (libstdc++.so and
  # .a, which a C program's link names in -lstdc++): its development
  # package, found by packaging/cpack_project.cmake from this compiler.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtavol0 (= ${PROJECT_VERSION})")
  set(CPACK_TAVOL_CXX_COMPILER ${CMAKE_CXX_COMPILER})
  # python3-tavol: the module, with the library linked in; its Depends are
  # the Python its extension was built for and, by dpkg-shlibdeps, the
  # extension's shared libraries.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tavol)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  if(TAVOL_BUILD_PYTHON)
    math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor})")
    unset(next_minor)
  endif()
  set(TAVOL_LIBRARY_DESCRIPTION [=[
libtavol holds the cores of tabsplit, tabjoin, tavolext and tavolpack
behind one C interface, working on memory only: decoding and checking
LZSS-coded files, encoding them with an optimal parse, and splitting and
joining banks. It prints nothing, keeps no state, and may be called from
several threads at once.]=])
  set(CPACK_DEBIAN_LIB_DESCRIPTION "C library for Tavol data files (shared library)
${TAVOL_LIBRARY_DESCRIPTION}

This package holds the shared library.")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "C library for Tavol data files (development files)
${TAVOL_LIBRARY_DESCRIPTION}

This package holds the header tavol.h, the static library, and the
pkg-config and CMake package files for building with libtavol.")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 module for Tavol data files
${TAVOL_LIBRARY_DESCRIPTION}

This package holds the Python 3 module tavol, with libtavol built in.")
endif()
set(CPACK_PACKAGE_NAME tavol-tools)
set(CPACK_PACKAGE_VENDOR "the tavol-tools authors")
set(CPACK_PACKAGE_CONTACT "tavol-tools maintainers <maintainers@tavol-tools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split, join, compress and decompress Tavol data files")
set(CPACK_PACKAGE_DESCRIPTION [=[
Five small command-line tools for unpacking data files and packing
them again:
 - tabsplit splits bank files into numbered piece files and prints a
   listing of them;
 - tabjoin builds a bank from piece files, and proves in memory that it
   splits back into exactly those pieces before it writes anything;
 - tavolext decompresses an LZSS-coded file in place;
 - tavolpack compresses files in place into that form, with an optimal
   parse;
 - tavol lists a bank, unpacks it into a folder with a manifest (its
   compressed pieces decoded) and packs it back, byte for byte where
   nothing changed.
tabjoin, tavolpack and tavol put a new file in place by renaming a
complete copy, flushed to disk, over the old one; tavolext deletes its
input only once the decoded data is whole on disk.]=])
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(NOT WIN32)
  # Each package's synopsis is the first line of its own description: a
  # summary left set would be put before every one of them.
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
include(CPack)
