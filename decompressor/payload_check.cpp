/*
 * Measures an LZSS payload without decoding it, adding up what each token would produce. A walk is
 * started with the original size, fed the payload in order in pieces of any length, then judged
 * once the last piece is in. The walk state carries the flags, the tokens left and a half-read
 * copy from one piece to the next.
 */
#include "decompressor/payload_check.h"

#include <bit>

#include "common/lzss_format.h"

namespace lzss {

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
            // token. A group of L literals takes 17 - L bytes.
            while (end - p >= static_cast<std::ptrdiff_t>(max_group_in) &&
                   w.produced + max_group_out < w.original_size) {
                unsigned f = *p;
                auto literals = static_cast<unsigned>(std::popcount(f));
                std::uint64_t out = literals;
                const std::uint8_t* t = p + 1;
                for (unsigned bit = 0; bit < tokens_per_group; ++bit) {
                    if (f >> bit & 1) {
                        ++t;
                    } else {
                        out += copy_length(t);
                        t += 2;
                    }
                }
                w.produced += out;
                w.consumed += static_cast<std::uint64_t>(t - p);
                p = t;
            }
            // The group loop can use up the piece exactly, and reading a flag byte would then run
            // past its end.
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
            // The copy's second byte may come only with the next call, so the token is not counted
            // yet.
            continue;
        } else {
            w.half_copy = false;
            w.produced += (*p & 0x0Fu) + min_copy;
            ++p;
            ++w.consumed;
        }
        w.flags >>= 1;
        --w.tokens_left;
        // Tested after whole tokens only, so a copy may overshoot: 9 of 10 bytes produced plus a
        // copy of 5 gives 14.
        if (w.produced >= w.original_size) {
            w.reached = true;
            w.end_of_data = w.consumed;
        }
    }
    // Past the token that reached the size, bytes are only counted.
    w.consumed += static_cast<std::uint64_t>(end - p);
}

// Too long is tested before trailing bytes, so a payload with both faults is reported as too long,
// its trailing count still filled in.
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
