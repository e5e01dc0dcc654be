#pragma once
// Whether a compressed file is well-formed: what the encoder makes, and
// nothing else. Its payload decodes to exactly the original size in its
// header, and ends right after the token that completes it. A file that is
// not compressed at all almost never is: its first four bytes, read as a
// size, are out of all proportion to what the rest decodes to.
//
// The walk looks at the tokens only (a copy's length, never its bytes), so
// it needs no window and no output, and takes the payload in pieces of any
// size, as it is read.
#include <cstddef>
#include <cstdint>

#include "common/lzss_format.h"

namespace lzss {

struct payload_walk {
    std::uint32_t original_size = 0;
    std::uint64_t produced = 0;     // bytes the whole tokens so far decode to
    std::uint64_t consumed = 0;     // payload bytes walked
    std::uint64_t end_of_data = 0;  // payload bytes up to the token that reached the original size
    bool reached = false;           // produced >= original_size
    unsigned flags = 0;             // the group's flag bits not yet used, low bit next
    unsigned tokens_left = 0;       // in the group; 0: the next byte is a flag byte
    bool half_copy = false;         // the first byte of a copy token seen, not the second
};

// A walk of a payload whose header gives `original_size`.
payload_walk start_walk(std::uint32_t original_size);

// Walks the next `n` payload bytes.
void walk_payload(payload_walk& w, const std::uint8_t* bytes, std::size_t n);

enum class payload_form {
    well_formed,
    decodes_short,  // the payload ends (or ends in a token cut off) before the original size
    decodes_long,   // the token that passes the original size passes it: no encoder ends there
    bytes_after,    // the original size is reached, and payload bytes follow
};

struct payload_verdict {
    payload_form form;
    std::uint64_t produced;  // what the whole tokens decode to (up to the one that reached the size)
    std::uint64_t after;     // payload bytes after that token
};

// The verdict once the whole payload has been walked.
payload_verdict verdict_of(const payload_walk& w);

// The most any payload of `payload_size` bytes decodes to (for a size
// under 2^59): whole groups of eight copies, 17 bytes for 144, then a last
// group of what is left, a flag byte, as many copies of 18 as fit and a
// literal in a byte left over. Nothing gives more: a literal gives one byte
// for one, a copy 18 for two, a flag byte nothing, and a copy cut off by
// the end of the payload writes nothing.
constexpr std::uint64_t max_decoded_size(std::uint64_t payload_size) {
    const std::uint64_t groups = payload_size / max_group_in;
    const std::uint64_t rest = payload_size % max_group_in;
    const std::uint64_t last = rest == 0 ? 0 : (rest - 1) / 2 * max_copy + (rest - 1) % 2;
    return groups * max_group_out + last;
}

// Whether a payload of `payload_size` bytes can decode to `original_size`
// at all. A file whose first four bytes ask for more is no compressed file,
// whole or cut short, and needs no walk to be known as such: a file that
// was never compressed almost always asks for far more.
constexpr bool size_within_reach(std::uint32_t original_size, std::uint64_t payload_size) {
    return original_size <= max_decoded_size(payload_size);
}

}  // namespace lzss
