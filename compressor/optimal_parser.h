#pragma once
// The optimal parse's match finder and parse (compressor/encode.h), and the
// token groups they write: the one-thread encoder and every job of the
// threaded one run these. It is all inline, for encode.cpp alone: the
// parse calls into the match finder at every byte.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "common/byte_stream.h"
#include "common/lzss_format.h"

namespace lzss::optimal {

constexpr std::uint64_t window = window_size;
constexpr std::uint32_t min_len = min_copy;
constexpr std::uint32_t max_len = max_copy;
// The parse is optimal within a block; no token crosses a block's end,
// which costs a few bits a block. 16 KiB keeps the parse's arrays within
// the processor's L2 cache and a large input's memory close to a small one's.
constexpr std::size_t block = 16 * 1024;

// The match finder: binary trees of the window's positions, one per hash of
// the first three bytes, ordered by the 18 bytes that follow each position
// (as in LZMA's BT match finders). Every node is newer than the nodes below
// it, so a walk can stop at the first one that has left the window, and it
// finds the longest match exactly.
constexpr unsigned hash_bits = 15;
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

// Token groups as the format lays them out, gathered in `out` and handed to
// the sink whenever it fills.
struct group_writer {
    byte_sink sink;
    std::uint8_t group[max_group_in];
    std::size_t group_len = 0;
    unsigned tokens = 0;
    std::uint64_t produced = 0;
    bool write_failed = false;
    std::size_t out_len = 0;
    std::uint8_t out[64 * 1024];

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

    // A copy packed already: its two bytes.
    void copy(const std::uint8_t* token) {
        if (tokens == 0) {
            group[0] = 0;
            group_len = 1;
        }
        group[group_len] = token[0];
        group[group_len + 1] = token[1];
        group_len += 2;
        if (++tokens == tokens_per_group)
            end_group();
    }

    void copy(std::size_t source, std::uint32_t length) {
        if (tokens == 0) {
            group[0] = 0;
            group_len = 1;
        }
        pack_copy(group + group_len, source, length);
        group_len += 2;
        if (++tokens == tokens_per_group)
            end_group();
    }

    // Appends `count` tokens given as a token_list holds them (below).
    // Where they fall in their groups depends on every token before them;
    // whole groups go out in one move each.
    void append(const std::uint8_t* kinds, const std::uint8_t* body, std::size_t count) {
        std::size_t k = 0;
        auto one = [&] {
            if ((kinds[k >> 3] >> (k & 7) & 1) != 0) {
                literal(*body);
                body += 1;
            } else {
                copy(body);
                body += 2;
            }
            ++k;
        };
        while (tokens != 0 && k < count)
            one();
        for (; count - k >= tokens_per_group; k += tokens_per_group) {
            auto flag = static_cast<std::uint8_t>((kinds[k >> 3] | kinds[(k >> 3) + 1] << 8) >> (k & 7));
            std::size_t len = 2 * tokens_per_group - static_cast<std::size_t>(std::popcount(flag));
            if (out_len + 1 + len > sizeof out)
                flush_out();
            out[out_len] = flag;
            std::memcpy(out + out_len + 1, body, len);
            out_len += 1 + len;
            produced += 1 + len;
            body += len;
        }
        while (k < count)
            one();
    }
};

// A job's tokens, in order and not yet in groups: a job does not know
// where in a group its first token falls.
struct token_list {
    std::uint8_t* kinds = nullptr;  // bit k, low bit first: token k is a literal
    std::uint8_t* body = nullptr;   // a literal's byte, a copy's two
    std::size_t count = 0;
    std::size_t body_len = 0;

    void literal(std::uint8_t byte) {
        kinds[count >> 3] = static_cast<std::uint8_t>(kinds[count >> 3] | 1u << (count & 7));
        body[body_len++] = byte;
        ++count;
    }

    void copy(std::size_t source, std::uint32_t length) {
        pack_copy(body + body_len, source, length);
        body_len += 2;
        ++count;
    }
};

// The match finder and the parse, with the tokens going to `tokens`. The
// owner lays out the input: position p is at data[p - base]. Positions are
// the stream's for the one-thread encoder; a job counts them from its own
// input's start, which fits 32 bits and keeps its trees half the size.
template <class Tokens, class Pos>
struct parser {
    static constexpr Pos empty = std::numeric_limits<Pos>::max();

    const std::uint8_t* data = nullptr;
    Pos base = 0;
    Tokens tokens;

    Pos head[std::size_t{1} << hash_bits];
    Pos son[2 * ring];

    // One block's matches and parse.
    std::uint16_t match_back[block];  // how far back the longest match starts
    std::uint8_t match_len[block];
    std::uint32_t cost[block + 1];
    std::uint8_t choice[block];  // 0: literal; otherwise the copy's length

    const std::uint8_t* at(Pos pos) const { return data + (pos - base); }

    void clear() { std::fill(std::begin(head), std::end(head), empty); }

    // Inserts `cur` into its tree and returns the longest match, up to
    // `limit` bytes, with its position in `best_pos`.
    std::uint32_t insert(Pos cur, std::uint32_t limit, Pos& best_pos) {
        const std::uint8_t* cp = at(cur);
        std::uint32_t h =
            (static_cast<std::uint32_t>(cp[0]) << 16 | static_cast<std::uint32_t>(cp[1]) << 8 | cp[2]) * 2654435761u >>
            (32 - hash_bits);
        Pos node = head[h];
        head[h] = cur;
        Pos* smaller = &son[2 * (cur % ring)];
        Pos* larger = smaller + 1;
        std::uint32_t len_smaller = 0, len_larger = 0, best = 0;
        for (;;) {
            if (node == empty || cur - node > window) {
                *smaller = *larger = empty;
                return best;
            }
            Pos* pair = &son[2 * (node % ring)];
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

    // Inserts the positions from `inserted` up to `stop` into the trees,
    // each compared as far as `end` lets it (the input's end, or max_len
    // past `stop` at least), and keeps the matches of those from `next` on.
    void find_matches(Pos& inserted, Pos stop, Pos next, Pos end) {
        for (; inserted < stop; ++inserted) {
            auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_len, end - inserted));
            Pos pos = 0;
            std::uint32_t len = limit >= min_len ? insert(inserted, limit, pos) : 0;
            if (inserted >= next) {
                match_len[inserted - next] = static_cast<std::uint8_t>(len >= min_len ? len : 0);
                match_back[inserted - next] = static_cast<std::uint16_t>(inserted - pos);
            }
        }
    }

    // Finds the cheapest parse of the stream positions [from, to) and writes
    // its tokens. No token reaches past `to`.
    void parse(Pos from, Pos to) {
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
                tokens.literal(*at(static_cast<Pos>(from + k)));
                ++k;
            } else {
                std::uint64_t source = from + k - match_back[k];
                tokens.copy(static_cast<std::size_t>((source + first_write) % window), choice[k]);
                k += choice[k];
            }
        }
    }
};

}  // namespace lzss::optimal
