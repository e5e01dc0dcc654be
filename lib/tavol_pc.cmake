# Run by `cmake --install` (and so by cpack): writes tavol.pc for the prefix
# being installed to and installs it. Given TAVOL_PC_TEMPLATE, TAVOL_PC_OUT
# (where the file is written first, in the build folder), TAVOL_PC_LIBDIR
# and TAVOL_PC_INCLUDEDIR (GNUInstallDirs', relative to the prefix or
# absolute), TAVOL_PC_VERSION and TAVOL_PC_LIBS_PRIVATE.
# A function, so that its variables stay out of the install script's.
function(tavol_write_pc)
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  foreach(dir LIBDIR INCLUDEDIR)
    string(TOLOWER ${dir} name)
    if(IS_ABSOLUTE "${TAVOL_PC_${dir}}")
      set(${name} "${TAVOL_PC_${dir}}")
    else()
      # As pkg-config files say it: relative to their own prefix variable.
      set(${name} "\${prefix}/${TAVOL_PC_${dir}}")
    endif()
  endforeach()
  set(version "${TAVOL_PC_VERSION}")
  string(STRIP "${TAVOL_PC_LIBS_PRIVATE}" libs_private)
  configure_file("${TAVOL_PC_TEMPLATE}" "${TAVOL_PC_OUT}" @ONLY)
  string(REPLACE "\${prefix}" "${prefix}" pc_dir "${libdir}/pkgconfig")
  file(INSTALL DESTINATION "${pc_dir}" TYPE FILE FILES "${TAVOL_PC_OUT}")
endfunction()
tavol_write_pc()
