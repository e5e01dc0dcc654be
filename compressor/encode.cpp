#include "compressor/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/lzss_format.h"

namespace lzss {
namespace {

constexpr std::uint64_t window = window_size;
constexpr std::uint32_t min_len = min_copy;
constexpr std::uint32_t max_len = max_copy;
// The parse is optimal within a block; no token crosses a block's end,
// which costs a few bits a block. 16 KiB keeps the parse's arrays within
// the processor's L2 cache and a large input's memory close to a small one's.
constexpr std::size_t block = 16 * 1024;

// The input is seen as one stream: 4096 zero bytes, which stand for the
// window's initial contents, then the data. A copy at stream position p
// from stream position q (p - q from 1 to 4096) reads what the decoder's
// window holds at (q + first_write) mod 4096, overlapping copies included.
constexpr std::uint64_t zero_prefix = window;
constexpr std::size_t buffer_size = zero_prefix + block + max_len;

// The match finder: binary trees of the window's positions, one per hash of
// the first three bytes, ordered by the 18 bytes that follow each position
// (as in LZMA's BT match finders). Every node is newer than the nodes below
// it, so a walk can stop at the first one that has left the window, and it
// finds the longest match exactly.
constexpr unsigned hash_bits = 15;
constexpr std::uint64_t empty = UINT64_MAX;
// A node and the one 4096 positions before it are both in the window: the
// ring of tree nodes must be larger than the window.
constexpr std::uint64_t ring = 2 * window;

// How far a and b agree, from `from` up to `limit` bytes, eight at a time.
inline std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                   std::uint32_t limit) {
    std::uint32_t len = from;
    while (len + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            std::uint64_t diff = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                return len + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
            else
                return len + static_cast<std::uint32_t>(std::countl_zero(diff)) / 8;
        }
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        ++len;
    return len;
}

struct encoder {
    byte_source source;
    byte_sink sink;

    std::uint64_t base = 0;       // stream position of buf[0]
    std::uint64_t end = 0;        // stream position after the last byte read
    bool eof = false;
    std::uint64_t consumed = 0;

    std::uint64_t head[std::size_t{1} << hash_bits];
    std::uint64_t son[2 * ring];

    // One block's matches and parse.
    std::uint16_t match_back[block];  // how far back the longest match starts
    std::uint8_t match_len[block];
    std::uint32_t cost[block + 1];
    std::uint8_t choice[block];  // 0: literal; otherwise the copy's length

    // Output: whole token groups are collected in `out`.
    std::uint8_t group[max_group_in];
    std::size_t group_len = 0;
    unsigned tokens = 0;
    std::uint64_t produced = 0;
    bool write_failed = false;
    std::size_t out_len = 0;
    std::uint8_t out[64 * 1024];

    std::uint8_t buf[buffer_size];

    const std::uint8_t* at(std::uint64_t pos) const { return buf + (pos - base); }

    void fill() {
        std::size_t have = static_cast<std::size_t>(end - base);
        while (!eof && have < buffer_size) {
            std::size_t got = source.read(source.context, buf + have, buffer_size - have);
            if (got == 0)
                eof = true;
            have += got;
            end += got;
            consumed += got;
        }
    }

    // Inserts `cur` into its tree and returns the longest match, up to
    // `limit` bytes, with its position in `best_pos`.
    std::uint32_t insert(std::uint64_t cur, std::uint32_t limit, std::uint64_t& best_pos) {
        const std::uint8_t* cp = at(cur);
        std::uint32_t h = (static_cast<std::uint32_t>(cp[0]) << 16 | static_cast<std::uint32_t>(cp[1]) << 8 | cp[2]) *
                              2654435761u >>
                          (32 - hash_bits);
        std::uint64_t node = head[h];
        head[h] = cur;
        std::uint64_t* smaller = &son[2 * (cur % ring)];
        std::uint64_t* larger = smaller + 1;
        std::uint32_t len_smaller = 0, len_larger = 0, best = 0;
        for (;;) {
            if (node == empty || cur - node > window) {
                *smaller = *larger = empty;
                return best;
            }
            std::uint64_t* pair = &son[2 * (node % ring)];
            const std::uint8_t* np = at(node);
            std::uint32_t len = std::min(len_smaller, len_larger);
            if (np[len] == cp[len]) {
                len = common_length(np, cp, len + 1, limit);
                if (len > best) {
                    best = len;
                    best_pos = node;
                }
                if (len == limit) {
                    // Same as `cur` as far as the tree looks: `cur` takes
                    // the node's place.
                    *smaller = pair[0];
                    *larger = pair[1];
                    return best;
                }
            }
            if (np[len] < cp[len]) {
                *smaller = node;
                smaller = pair + 1;
                node = *smaller;
                len_smaller = len;
            } else {
                *larger = node;
                larger = pair;
                node = *larger;
                len_larger = len;
            }
        }
    }

    void flush_out() {
        if (out_len != 0 && !write_failed && !sink.write(sink.context, out, out_len))
            write_failed = true;
        out_len = 0;
    }

    void end_group() {
        if (tokens == 0)
            return;
        if (out_len + group_len > sizeof out)
            flush_out();
        std::memcpy(out + out_len, group, group_len);
        out_len += group_len;
        produced += group_len;
        group_len = 0;
        tokens = 0;
    }

    void literal(std::uint8_t byte) {
        if (tokens == 0) {
            group[0] = 0;
            group_len = 1;
        }
        group[0] = static_cast<std::uint8_t>(group[0] | 1u << tokens);
        group[group_len++] = byte;
        if (++tokens == tokens_per_group)
            end_group();
    }

    void copy(std::uint64_t source_pos, std::uint32_t length) {
        if (tokens == 0) {
            group[0] = 0;
            group_len = 1;
        }
        pack_copy(group + group_len, static_cast<std::size_t>((source_pos + first_write) % window), length);
        group_len += 2;
        if (++tokens == tokens_per_group)
            end_group();
    }

    // Finds the cheapest parse of the stream positions [from, to) and writes
    // its tokens. No token reaches past `to`.
    void parse(std::uint64_t from, std::uint64_t to) {
        auto n = static_cast<std::size_t>(to - from);
        cost[n] = 0;
        for (std::size_t k = n; k-- > 0;) {
            std::uint32_t best = 9 + cost[k + 1];
            std::uint8_t pick = 0;
            std::size_t longest = std::min<std::size_t>(match_len[k], n - k);
            for (std::size_t l = min_len; l <= longest; ++l) {
                if (17 + cost[k + l] < best) {
                    best = 17 + cost[k + l];
                    pick = static_cast<std::uint8_t>(l);
                }
            }
            cost[k] = best;
            choice[k] = pick;
        }
        for (std::size_t k = 0; k < n;) {
            if (choice[k] == 0) {
                literal(*at(from + k));
                ++k;
            } else {
                copy(from + k - match_back[k], choice[k]);
                k += choice[k];
            }
        }
    }

    void run() {
        std::fill(std::begin(head), std::end(head), empty);
        std::memset(buf, 0, zero_prefix);
        end = zero_prefix;
        std::uint64_t inserted = 0;     // next stream position to go into the trees
        std::uint64_t next = zero_prefix;  // next position to encode
        fill();
        while (next < end && !write_failed) {
            // A block ends early enough that every position in it sees 18
            // bytes ahead, unless the input has ended.
            std::uint64_t stop = std::min<std::uint64_t>(next + block, end);
            if (!eof && end - stop < max_len)
                stop = end - max_len;
            for (; inserted < stop; ++inserted) {
                auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_len, end - inserted));
                std::uint64_t pos = 0;
                std::uint32_t len = limit >= min_len ? insert(inserted, limit, pos) : 0;
                if (inserted >= next) {
                    match_len[inserted - next] = static_cast<std::uint8_t>(len >= min_len ? len : 0);
                    match_back[inserted - next] = static_cast<std::uint16_t>(inserted - pos);
                }
            }
            parse(next, stop);
            next = stop;
            // Keep the window's worth of history before `next` and read on.
            std::uint64_t keep_from = next - window;
            std::memmove(buf, at(keep_from), static_cast<std::size_t>(end - keep_from));
            base = keep_from;
            fill();
        }
        end_group();
        flush_out();
    }
};

}  // namespace

encode_result encode_stream(byte_source in, byte_sink out) {
    auto e = std::make_unique_for_overwrite<encoder>();
    // The counters start from their initializers; the large arrays are
    // left as they are until run() fills what it reads.
    e->source = in;
    e->sink = out;
    e->run();
    return {e->consumed, e->produced, e->write_failed};
}

}  // namespace lzss
