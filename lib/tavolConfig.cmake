# find_package(tavol): the imported targets tavol::tavol (the shared
# library) and tavol::tavol_static, each with tavol.h on its include path.
# The static library is C++ inside: it brings the C++ runtime and threads
# with it.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/tavolTargets.cmake")
