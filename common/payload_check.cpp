#include "common/payload_check.h"

#include "common/lzss_format.h"

namespace lzss {
namespace {

// What a group's flag byte alone says of it: its length in the payload,
// what its literals and the fixed part of its copies decode to, and where
// each copy keeps its length nibble. Unused places point at the flag byte
// under a zero mask.
struct group_shape {
    std::uint8_t in;
    std::uint8_t fixed_out;
    std::uint8_t length_at[tokens_per_group];
    std::uint8_t length_mask[tokens_per_group];
};

struct group_shape_table {
    group_shape of[256];
};

constexpr group_shape_table make_group_shapes() {
    group_shape_table t{};
    for (unsigned f = 0; f < 256; ++f) {
        group_shape& g = t.of[f];
        unsigned at = 1;
        unsigned copies = 0;
        for (unsigned bit = 0; bit < tokens_per_group; ++bit) {
            if (f >> bit & 1) {
                ++at;
                ++g.fixed_out;
            } else {
                g.length_at[copies] = static_cast<std::uint8_t>(at + 1);
                g.length_mask[copies] = 0x0F;
                ++copies;
                g.fixed_out = static_cast<std::uint8_t>(g.fixed_out + min_copy);
                at += 2;
            }
        }
        g.in = static_cast<std::uint8_t>(at);
    }
    return t;
}

constexpr group_shape_table group_shapes = make_group_shapes();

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
            // Whole groups at hand that cannot reach the size: no check per
            // token, and no branch on the flags either.
            while (end - p >= static_cast<std::ptrdiff_t>(max_group_in) &&
                   w.produced + max_group_out < w.original_size) {
                // Eight literals: incompressible data is runs of these,
                // and a branch that holds from group to group lets the
                // next flag byte be read before this one's table entry.
                if (*p == 0xFF) {
                    w.produced += tokens_per_group;
                    w.consumed += 1 + tokens_per_group;
                    p += 1 + tokens_per_group;
                    continue;
                }
                const group_shape& g = group_shapes.of[*p];
                std::uint64_t out = g.fixed_out;
                for (unsigned k = 0; k < tokens_per_group; ++k)
                    out += p[g.length_at[k]] & g.length_mask[k];
                w.produced += out;
                w.consumed += g.in;
                p += g.in;
            }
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
