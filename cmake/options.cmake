# Every option of the build, in one place. The Python module's default
# depends on whether its build needs are found (python/find_python.cmake).

# The tests need GoogleTest: without it a plain build leaves them out and
# says so, and -DTAVOL_BUILD_TESTS=ON (as scripts/test gives) makes it
# required. (A cross build compiles it from the sources Debian ships,
# tests/CMakeLists.txt.)
if(NOT DEFINED TAVOL_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    set(found OFF)
    if(EXISTS /usr/src/googletest/CMakeLists.txt)
      set(found ON)
    endif()
  else()
    find_package(GTest QUIET)
    set(found ${GTest_FOUND})
  endif()
  if(NOT found)
    # Remembered for the status line of the runs after this one.
    set(TAVOL_TESTS_OFF_WHY "GoogleTest not found (Debian: libgtest-dev; then -DTAVOL_BUILD_TESTS=ON)"
        CACHE INTERNAL "")
  endif()
  option(TAVOL_BUILD_TESTS "Build the test suite (needs GoogleTest: libgtest-dev)" ${found})
  unset(found)
endif()
if(NOT TAVOL_BUILD_TESTS)
  if(NOT DEFINED TAVOL_TESTS_OFF_WHY)
    set(TAVOL_TESTS_OFF_WHY "TAVOL_BUILD_TESTS=OFF")
  endif()
  message(STATUS "Tests: off, ${TAVOL_TESTS_OFF_WHY}")
endif()
option(TAVOL_BUILD_BENCH "Build the benchmark's programs" OFF)
option(TAVOL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVOL_FUZZ "Build the libFuzzer harnesses (needs clang)" OFF)
option(TAVOL_HARDEN "Linux builds: -D_FORTIFY_SOURCE=2, -fstack-protector-strong, PIE, -z relro -z now" ON)
option(TAVOL_TEXT_MANUAL "Windows builds: render the manual pages into MANUAL.txt for the .zip (needs groff and col)"
       OFF)

# The Python module over libtavol (python/), where Python 3's development
# files and pybind11 are found; never for Windows, nor in the sanitizer and
# fuzzing builds (an instrumented module needs its runtime preloaded into
# python).
set(TAVOL_PYTHON_FOUND OFF)
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT TAVOL_SANITIZE AND NOT TAVOL_FUZZ)
  include(${PROJECT_SOURCE_DIR}/python/find_python.cmake)
endif()
option(TAVOL_BUILD_PYTHON "Build the Python module tavol (needs python3-dev and python3-pybind11)" ${TAVOL_PYTHON_FOUND})
