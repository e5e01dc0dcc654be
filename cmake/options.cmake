# Every option of the build, in one place. The Python module's default
# depends on whether its build needs are found (python/find_python.cmake).
option(TAVOL_BUILD_TESTS "Build the test suite" ON)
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
