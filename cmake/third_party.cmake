# The header-only libraries tavol uses: nlohmann/json (Debian's
# nlohmann-json3-dev) and xxHash (libxxhash-dev, its XXH3 inlined). They are
# the host's headers, for the Windows cross build too, so they are sought
# outside the toolchain's root; and since /usr/include as a whole would put
# the host's C library before MinGW's, the build gets a folder of its own
# that holds links to those headers alone.
find_path(TAVOL_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(TAVOL_XXHASH_DIR xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(third_party_include ${PROJECT_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${third_party_include})
file(CREATE_LINK ${TAVOL_NLOHMANN_DIR}/nlohmann ${third_party_include}/nlohmann COPY_ON_ERROR SYMBOLIC)
file(CREATE_LINK ${TAVOL_XXHASH_DIR}/xxhash.h ${third_party_include}/xxhash.h COPY_ON_ERROR SYMBOLIC)
add_library(tavol_third_party INTERFACE)
# SYSTEM: their own warnings are theirs.
target_include_directories(tavol_third_party SYSTEM INTERFACE ${third_party_include})
