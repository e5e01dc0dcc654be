#include "common/payload_check.h"

#include <cstring>

#include "common/lzss_format.h"

namespace lzss {
namespace {

// What a group's flag byte alone says of it: its length in the payload,
// what its literals and the fixed part of its copies decode to, and a mask
// over the 16 bytes after the flag byte that keeps each copy's length
// nibble and nothing else.
struct group_shape {
    std::uint8_t in;
    std::uint8_t fixed_out;
    std::uint8_t length_mask[2 * tokens_per_group];
};

struct group_shape_table {
    group_shape of[256];
};

constexpr group_shape_table make_group_shapes() {
    group_shape_table t{};
    for (unsigned f = 0; f < 256; ++f) {
        group_shape& g = t.of[f];
        unsigned at = 0;  // from the byte after the flag byte
        for (unsigned bit = 0; bit < tokens_per_group; ++bit) {
            if (f >> bit & 1) {
                ++at;
                ++g.fixed_out;
            } else {
                g.length_mask[at + 1] = 0x0F;
                g.fixed_out = static_cast<std::uint8_t>(g.fixed_out + min_copy);
                at += 2;
            }
        }
        g.in = static_cast<std::uint8_t>(1 + at);
    }
    return t;
}

// The sum of a group's copy length nibbles: the 16 bytes after its flag
// byte under its mask, in two words whose bytes are added at once by one
// multiplication (each byte at most 30, all eight at most 240). Byte order
// does not matter: bytes and mask are loaded alike.
inline std::uint64_t length_nibbles(const std::uint8_t* after_flag, const group_shape& g) {
    std::uint64_t lo, hi, mask_lo, mask_hi;
    std::memcpy(&lo, after_flag, 8);
    std::memcpy(&hi, after_flag + 8, 8);
    std::memcpy(&mask_lo, g.length_mask, 8);
    std::memcpy(&mask_hi, g.length_mask + 8, 8);
    std::uint64_t bytes = (lo & mask_lo) + (hi & mask_hi);
    return bytes * 0x0101010101010101u >> 56;
}

constexpr group_shape_table group_shapes = make_group_shapes();

// Each group's length in the payload by its flag byte, apart from the rest
// of group_shape: the step from one flag byte to the next waits on this
// load, and an index of the flag byte itself takes no multiplication.
struct group_length_table {
    std::uint8_t of[256];
};

constexpr group_length_table make_group_lengths() {
    group_length_table t{};
    for (unsigned f = 0; f < 256; ++f)
        t.of[f] = group_shapes.of[f].in;
    return t;
}

constexpr group_length_table group_lengths = make_group_lengths();

// Whole groups from the flag byte at `p` while they are at hand and cannot
// reach the size: no check per token, and no branch on the flags but one.
// Returns where they end.
const std::uint8_t* whole_groups(payload_walk& w, const std::uint8_t* p, const std::uint8_t* end) {
    if (end - p < static_cast<std::ptrdiff_t>(max_group_in) || w.original_size <= max_group_out)
        return p;
    const std::uint8_t* const last = end - max_group_in;
    const std::uint64_t below = w.original_size - max_group_out;
    const std::uint8_t* const start = p;
    std::uint64_t produced = w.produced;
    while (p <= last && produced < below) {
        unsigned flags = *p;
        // Eight literals: incompressible data is runs of these, and a
        // branch that holds from group to group lets the next flag byte be
        // read before this one's table entry.
        if (flags == 0xFFu) {
            produced += tokens_per_group;
            p += 1 + tokens_per_group;
            continue;
        }
        produced += group_shapes.of[flags].fixed_out + length_nibbles(p + 1, group_shapes.of[flags]);
        p += group_lengths.of[flags];
    }
    w.produced = produced;
    w.consumed += static_cast<std::uint64_t>(p - start);
    return p;
}

}  // namespace

payload_walk start_walk(std::uint32_t original_size) {
    payload_walk w;
    w.original_size = original_size;
    // An empty original is reached before the first byte: every payload
    // byte lies after it.
    w.reached = original_size == 0;
    return w;
}

void walk_payload(payload_walk& w, const std::uint8_t* bytes, std::size_t n) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + n;
    while (p != end && !w.reached) {
        if (w.tokens_left == 0) {
            p = whole_groups(w, p, end);
            if (p == end)
                break;
            w.flags = *p++;
            w.tokens_left = tokens_per_group;
            ++w.consumed;
            continue;
        }
        if (w.flags & 1) {
            ++w.produced;
            ++p;
            ++w.consumed;
        } else if (!w.half_copy) {
            w.half_copy = true;
            ++p;
            ++w.consumed;
            continue;
        } else {
            w.half_copy = false;
            w.produced += (*p & 0x0Fu) + min_copy;
            ++p;
            ++w.consumed;
        }
        w.flags >>= 1;
        --w.tokens_left;
        if (w.produced >= w.original_size) {
            w.reached = true;
            w.end_of_data = w.consumed;
        }
    }
    // Past the token that reached the size, bytes are only counted.
    w.consumed += static_cast<std::uint64_t>(end - p);
}

payload_verdict verdict_of(const payload_walk& w) {
    if (!w.reached)
        return {payload_form::decodes_short, w.produced, 0};
    if (w.produced > w.original_size)
        return {payload_form::decodes_long, w.produced, w.consumed - w.end_of_data};
    if (w.consumed != w.end_of_data)
        return {payload_form::bytes_after, w.produced, w.consumed - w.end_of_data};
    return {payload_form::well_formed, w.produced, 0};
}

}  // namespace lzss
