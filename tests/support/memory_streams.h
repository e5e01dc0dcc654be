#pragma once
// The codec's byte streams over memory, for the tests, the fuzzers and the
// benchmark: each records what a test may want to check of how it was used.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_stream.h"

namespace support {

using bytes = std::vector<std::uint8_t>;

// Hands out `size` bytes from `data`, at most `max_read` a call (a real
// stream may hand out odd-sized pieces).
struct memory_source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t max_read = SIZE_MAX;
    std::size_t given = 0;       // bytes handed out so far
    std::size_t asked_past = 0;  // bytes asked for beyond the end
};
lzss::byte_source source_of(memory_source& source);

// Collects what is written; writes fail once they would take it past
// `fail_after` bytes.
struct memory_sink {
    bytes data;
    std::size_t fail_after = SIZE_MAX;
    int writes = 0;  // calls, failed ones included
};
lzss::byte_sink sink_of(memory_sink& sink);

}  // namespace support
