#pragma once
// Bytes held in memory in pieces of a fixed size: what is held costs about
// its own size, where one growing buffer costs up to twice that while it
// doubles (-o -, a packed file of up to 4 GiB held until it is checked).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/byte_stream.h"
#include "platform/files.h"

namespace tavolpack {

struct held_bytes {
    std::vector<std::unique_ptr<std::uint8_t[]>> pieces;
    std::uint64_t size = 0;  // bytes held, over all the pieces
};

// A sink that appends to `held`; a failed allocation throws std::bad_alloc.
lzss::byte_sink held_sink(held_bytes& held);

// Reads back what `held` holds, from its byte `at` on.
struct held_reader {
    const held_bytes* held;
    std::uint64_t at;
};
lzss::byte_source held_source(held_reader& reader);

// Writes all of `held` to `f`.
bool write_held(plat::file* f, const held_bytes& held, plat::error_code& err);

}  // namespace tavolpack
