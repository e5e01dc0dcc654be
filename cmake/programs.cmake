# tavol_program(NAME SOURCES...): one of the programs, with our warnings
# and, on Windows, the manifest and its own version resource
# (platform/win32/tools.rc). All of them land in the top of the build
# folder, where the tests and scripts look for them.
function(tavol_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE tavol_warnings)
  if(WIN32)
    target_sources(${name} PRIVATE ${TAVOL_RESOURCES})
    # The resource compiler finds the configured manifest and version header
    # in the build folder's generated/.
    set_source_files_properties(${TAVOL_RESOURCES} PROPERTIES OBJECT_DEPENDS ${TAVOL_MANIFEST})
    target_link_libraries(${name} PRIVATE tavol_version)
    string(TOUPPER ${name} upper)
    target_compile_definitions(${name} PRIVATE "$<$<COMPILE_LANGUAGE:RC>:TAVOL_RC_${upper}>")
    # The program stripped, as it goes into the .zip and as the tests run
    # it; its debugging information kept beside it in NAME.exe.debug, which
    # the program names (.gnu_debuglink) for a debugger to find.
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}> $<TARGET_FILE:${name}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${name}>.debug $<TARGET_FILE:${name}>
      VERBATIM)
  endif()
endfunction()
