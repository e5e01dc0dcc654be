/*
 * Ties caller-owned memory to the codec's stream callbacks: each stream carries a function and a
 * pointer to its struct, which must therefore outlive it and shows the counts afterwards.
 */
#include "tests/support/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace support {
namespace {

std::size_t read_memory(void* context, std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<memory_source*>(context);
    std::size_t left = s->size - s->given;
    if (n > left)
        s->asked_past += n - left;
    std::size_t got = std::min({n, left, s->max_read});
    if (got != 0)
        std::memcpy(buffer, s->data + s->given, got);
    s->given += got;
    return got;
}

bool write_memory(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<memory_sink*>(context);
    ++s->writes;
    // Subtracting avoids the overflow that adding n could meet at SIZE_MAX. A refused write stores
    // nothing, not even the part that fits.
    if (n > s->fail_after - s->data.size())
        return false;
    s->data.insert(s->data.end(), buffer, buffer + n);
    return true;
}

}  // namespace

lzss::byte_source source_of(memory_source& source) { return lzss::byte_source{read_memory, &source}; }

lzss::byte_sink sink_of(memory_sink& sink) { return lzss::byte_sink{write_memory, &sink}; }

}  // namespace support
