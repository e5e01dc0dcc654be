# The compiler's flags. Those every object of a build must share (the
# sanitizers, fuzzing coverage, hardening) apply to the whole build; the
# warnings are for our own targets only, through tavol_warnings.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

if(TAVOL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVOL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Hardened Linux programs: fortified libc calls, stack protectors,
# position-independent executables and the whole relocation table read-only
# after start-up. Not for the sanitizer and fuzzing builds, whose own checks
# clash with the fortified calls.
if(TAVOL_HARDEN AND NOT WIN32 AND NOT EMSCRIPTEN AND NOT TAVOL_SANITIZE AND NOT TAVOL_FUZZ)
  # Fortification needs the optimizer; a Debug build goes without it.
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  # -fPIE and -pie for the programs; what goes into the shared library is
  # built position-independent (-fPIC, from CMake) and linked without -pie.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>"
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<BOOL:$<TARGET_PROPERTY:POSITION_INDEPENDENT_CODE>>>>:-fPIE>")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>" LINKER:-z,relro LINKER:-z,now)
endif()

# The C++ runtime linked in: a program started once per file over thousands
# of files spends a good part of its time in the dynamic loader otherwise.
# (The Windows toolchain links everything statically already, and so does
# emscripten.)
if(NOT WIN32 AND NOT EMSCRIPTEN AND NOT TAVOL_SANITIZE AND NOT TAVOL_FUZZ)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -static-libstdc++ -static-libgcc")
endif()

# The oldest Windows the programs run on: Vista (6.0), the first with
# GetTickCount64 and SetFileInformationByHandle, which they import. The
# headers of every Windows program say so, so that an older Windows refuses
# to start it rather than failing on a missing import; packaging/
# README-windows.txt states it, and tests/check_pe.sh holds the imports to
# it (tests/windows_imports.txt).
set(TAVOL_WINDOWS_MINIMUM 6.0)
if(WIN32)
  string(REPLACE "." ";" version "${TAVOL_WINDOWS_MINIMUM}")
  list(GET version 0 major)
  list(GET version 1 minor)
  add_link_options(LINKER:--major-os-version=${major},--minor-os-version=${minor}
                   LINKER:--major-subsystem-version=${major},--minor-subsystem-version=${minor})
  unset(version)
  unset(major)
  unset(minor)
endif()

# Our own code's warnings: every target of ours links this privately
# (GoogleTest and the other libraries built here keep their own).
add_library(tavol_warnings INTERFACE)
target_compile_options(tavol_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion;-Wsign-conversion>")

# The project's version, from project(), for the programs: a header
# configured into the build folder (TAVOL_VERSION and its three numbers).
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavol_version.h.in ${PROJECT_BINARY_DIR}/generated/tavol_version.h @ONLY)
add_library(tavol_version INTERFACE)
target_include_directories(tavol_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
