// The checks of packed data: a verdict's line, and packed data decoded
// again and compared with what it was made of.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decompressor/decode.h"
#include "tavolpack/steps.h"

namespace tavolpack {

std::string verdict_line(const std::string& path, const lzss::payload_verdict& v, std::uint32_t original_size) {
    switch (v.form) {
    case lzss::payload_form::well_formed:
        return {};
    case lzss::payload_form::decodes_short:
    case lzss::payload_form::decodes_long:
        return path + ": not compressed: decodes to " + std::to_string(v.produced) + " of " +
               std::to_string(original_size) + " bytes";
    case lzss::payload_form::bytes_after:
        return path + ": " + std::to_string(v.after) + " bytes after the end of the data";
    }
    return {};
}

namespace {

// Compares what the decoder writes with the input, read again from its
// start; a source that ends or fails early makes a difference, and its
// owner tells the two apart.
struct comparing_sink {
    lzss::byte_source input;
    std::vector<std::uint8_t> buffer;
    bool differs = false;
};
bool compare_with_input(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* c = static_cast<comparing_sink*>(context);
    // In pieces of 64 KiB, whatever the decoder hands over: the check
    // costs no memory that grows with what is checked.
    constexpr std::size_t piece = 64 * 1024;
    if (c->buffer.size() < piece)
        c->buffer.resize(piece);
    while (n != 0) {
        std::size_t want = std::min(n, piece);
        std::size_t got = 0;
        while (got < want) {
            std::size_t k = c->input.read(c->input.context, c->buffer.data() + got, want - got);
            if (k == 0)
                break;
            got += k;
        }
        if (got != want || std::memcmp(c->buffer.data(), bytes, want) != 0) {
            c->differs = true;
            return false;
        }
        bytes += want;
        n -= want;
    }
    return true;
}

// Feeds the payload to the decoder and to a walk of its tokens.
struct walked_source {
    lzss::byte_source inner;
    lzss::payload_walk walk;
};
std::size_t read_walked(void* context, std::uint8_t* out, std::size_t n) {
    auto* s = static_cast<walked_source*>(context);
    std::size_t got = s->inner.read(s->inner.context, out, n);
    lzss::walk_payload(s->walk, out, got);
    return got;
}

}  // namespace

bool packed_decodes_to(lzss::byte_source packed, std::uint64_t payload_size, std::uint32_t original_size,
                       lzss::byte_source original) {
    walked_source walked{packed, lzss::start_walk(original_size)};
    comparing_sink compare{original, {}};
    std::uint64_t decoded =
        lzss::decode_stream(lzss::byte_source{read_walked, &walked}, static_cast<std::uint32_t>(payload_size),
                            lzss::byte_sink{compare_with_input, &compare}, original_size);
    lzss::payload_verdict v = lzss::verdict_of(walked.walk);
    return !compare.differs && decoded == original_size && v.form == lzss::payload_form::well_formed &&
           walked.walk.end_of_data == payload_size;
}

}  // namespace tavolpack
