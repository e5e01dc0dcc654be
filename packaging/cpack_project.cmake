# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE), from
# the copy in the build folder with the library's path filled in by
# file(GENERATE). For the .deb: libtavol0's Depends, from dpkg-shlibdeps on
# the library, as CPack finds the programs' (see CMakeLists.txt for why
# CPack does not run it on that package itself).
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
endif()
