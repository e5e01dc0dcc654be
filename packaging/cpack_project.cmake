# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE), from
# the copy in the build folder with the library's path filled in by
# file(GENERATE). For the .deb: libtavol0's Depends, from dpkg-shlibdeps on
# the library, as CPack finds the programs' (see CMakeLists.txt for why
# CPack does not run it on that package itself); and libtavol-dev's C++
# runtime.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(library "$<TARGET_FILE:tavol>")
  get_filename_component(work "${library}" DIRECTORY)
  set(work "${work}/shlibdeps")
  # dpkg-shlibdeps wants a debian/control, and needs nothing in it.
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${library}" WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps on ${library} failed: ${found}${errors}")
  endif()
  set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")

  # The C++ runtime's development package, the one that holds the
  # libstdc++.so this build's compiler links with: a C compiler of the same
  # release finds -lstdc++ there (gcc in its own versioned folder, so the
  # package of that version and no other provider of libstdc++-dev), and it
  # is as new as the runtime the static library's objects were built for.
  # It brings libc6-dev and libgcc's too.
  execute_process(COMMAND "${CPACK_TAVOL_CXX_COMPILER}" -print-file-name=libstdc++.so
    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(runtime "${runtime}" ABSOLUTE)
  execute_process(COMMAND dpkg-query -S "${runtime}"
    RESULT_VARIABLE status OUTPUT_VARIABLE owner ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([a-z0-9][a-z0-9.+-]*)(:[a-z0-9-]+)?: ")
    message(FATAL_ERROR "no package holds ${runtime}, the C++ runtime of ${CPACK_TAVOL_CXX_COMPILER}: ${owner}${errors}")
  endif()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${CPACK_DEBIAN_DEV_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
endif()
