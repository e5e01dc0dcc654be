# Finds what the Python module needs, for the top CMakeLists.txt: Python 3
# with its development files, and pybind11 (Debian: python3-dev and
# python3-pybind11). Sets TAVOL_PYTHON_FOUND.
#
# The system's interpreter is preferred (-DPython3_EXECUTABLE=... picks
# another): Debian's packages put pybind11, pytest and hypothesis there, and
# a python3 of pyenv or a venv earlier in PATH may have none of them.
set(TAVOL_PYTHON_FOUND OFF)
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 3.8 COMPONENTS Interpreter Development.Module QUIET)
if(Python3_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pybind11; print(pybind11.get_cmake_dir())"
    OUTPUT_VARIABLE tavol_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  find_package(pybind11 2.6 CONFIG QUIET HINTS ${tavol_pybind11_dir})
  unset(tavol_pybind11_dir)
  if(pybind11_FOUND)
    set(TAVOL_PYTHON_FOUND ON)
  endif()
endif()
