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
  endif()
endfunction()
