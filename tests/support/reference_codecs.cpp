/*
 * Turns a payload of flag bytes and tokens into plain bytes, and plain bytes into such a payload
 * in two ways. Each flag bit, low bit first, marks a literal byte (1) or a two-byte copy (0) of 3
 * to 18 bytes from a 4096-byte window, zeroed at first and written from position 4078 on. The
 * functions share no state, and none of them reads or writes the four-byte size header.
 */
#include "tests/support/reference_codecs.h"

#include <algorithm>

namespace support {

// The size is tested only between flag groups, so the result can pass original_size: with 5 asked,
// a literal and an 18-byte copy in one group give 19.
std::vector<std::uint8_t> reference_decode(const std::uint8_t* payload, std::size_t n, std::uint32_t original_size) {
    std::uint8_t window[4096] = {};
    std::size_t w = 4096 - 18;
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint8_t b) {
        out.push_back(b);
        window[w] = b;
        w = (w + 1) & 4095;
    };
    std::size_t i = 0;
    while (out.size() < original_size && i < n) {
        std::uint8_t flags = payload[i++];
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                if (i + 1 > n)
                    return out;
                put(payload[i++]);
            } else {
                if (i + 2 > n)
                    return out;
                // The position has its low byte first and its top four bits in the second byte's
                // high half: EF FF is position 0xFEF (4079), length 15 + 3 = 18.
                std::size_t src = static_cast<std::size_t>(payload[i + 1] >> 4) << 8 | payload[i];
                std::size_t length = (payload[i + 1] & 0x0Fu) + 3;
                i += 2;
                // Each byte is stored before the next is read, so a copy may overlap and repeat
                // its own output.
                for (std::size_t k = 0; k < length; ++k)
                    put(window[(src + k) & 4095]);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> greedy_encode(const std::vector<std::uint8_t>& in) {
    using index = std::int64_t;
    const index n = static_cast<index>(in.size());
    auto byte = [&](index i) { return in[static_cast<std::size_t>(i)]; };
    // Index i of the data lands at window position (4078 + i) mod 4096; the
    // positions before index 0 hold the window's initial zero bytes.
    auto at = [&](index j) -> std::uint8_t { return j < 0 ? 0 : byte(j); };
    auto hash = [&](index i) {
        return static_cast<std::size_t>(
            (byte(i) * 506832829u ^ static_cast<std::uint32_t>(byte(i + 1)) << 8 ^ byte(i + 2)) & 0xFFFF);
    };
    std::vector<index> head(0x10000, -1), prev(in.size(), -1);
    auto insert = [&](index i) {
        if (i + 2 < n) {
            std::size_t h = hash(i);
            prev[static_cast<std::size_t>(i)] = head[h];
            head[h] = i;
        }
    };
    // A match may run past i into the bytes being coded, as the decoder will have written them by
    // then.
    auto match_length = [&](index j, index i) {
        index len = 0;
        while (len < 18 && i + len < n && at(j + len) == byte(i + len))
            ++len;
        return len;
    };

    std::vector<std::uint8_t> out;
    index i = 0;
    while (i < n) {
        std::size_t flag_at = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && i < n; ++bit) {
            index best_len = 0, best_j = 0;
            // The farthest start, distance 4096: for i = 0 it maps to position 4078, the very slot
            // written next, which the decoder reads before it overwrites it.
            if (i < 4096) {  // a run from the initial zeros
                best_len = match_length(i - 4096, i);
                best_j = i - 4096;
            }
            // Chains run from new to old, so the first index too far back ends the search.
            // Colliding hashes do no harm, as match_length compares the bytes.
            for (index j = i + 2 < n ? head[hash(i)] : -1; j >= 0 && i - j <= 4096 && best_len < 18;
                 j = prev[static_cast<std::size_t>(j)]) {
                index len = match_length(j, i);
                if (len > best_len) {
                    best_len = len;
                    best_j = j;
                }
            }
            if (best_len >= 3) {
                auto pos = static_cast<std::uint32_t>((4078 + best_j) & 4095);
                out.push_back(static_cast<std::uint8_t>(pos & 0xFF));
                out.push_back(static_cast<std::uint8_t>((pos >> 8) << 4 | static_cast<std::uint32_t>(best_len - 3)));
                for (index k = 0; k < best_len; ++k)
                    insert(i + k);
                i += best_len;
            } else {
                out[flag_at] |= static_cast<std::uint8_t>(1u << bit);
                out.push_back(byte(i));
                insert(i);
                ++i;
            }
        }
    }
    return out;
}

// Keeps window positions in binary search trees, one per first byte. Adding a position also leaves
// the longest match met on the way down in match_pos and match_len, which the main loop reads.
std::vector<std::uint8_t> plain_classic_encode(const std::vector<std::uint8_t>& data) {
    constexpr std::size_t N = 4096, F = 18, NIL = N;
    std::vector<std::uint8_t> ring(N + F - 1, 0);
    // The roots are rson's slots from N + 1 on. lson has no such slots, so a node's side is found
    // by testing rson first. dad[NIL] takes the writes for absent children.
    std::vector<std::size_t> lson(N + 1, NIL), rson(N + 257, NIL), dad(N + 1, NIL);
    std::size_t match_pos = 0, match_len = 0;
    auto insert = [&](std::size_t r) {
        int cmp = 1;
        std::size_t p = N + 1 + ring[r];
        lson[r] = rson[r] = NIL;
        match_len = 0;
        for (;;) {
            std::vector<std::size_t>& side = cmp >= 0 ? rson : lson;
            if (side[p] == NIL) {
                side[p] = r;
                dad[r] = p;
                return;
            }
            p = side[p];
            std::size_t i = 1;
            for (; i < F; ++i) {
                cmp = int{ring[r + i]} - int{ring[p + i]};
                if (cmp != 0)
                    break;
            }
            // Of equal lengths the first one met stays, which decides the position written.
            if (i > match_len) {
                match_pos = p;
                match_len = i;
            }
            if (i == F)
                break;
        }
        // All 18 bytes are equal, so r takes over the older p's links and p leaves the tree.
        dad[r] = dad[p];
        lson[r] = lson[p];
        rson[r] = rson[p];
        dad[lson[p]] = r;
        dad[rson[p]] = r;
        if (rson[dad[p]] == p)
            rson[dad[p]] = r;
        else
            lson[dad[p]] = r;
        dad[p] = NIL;
    };
    auto remove = [&](std::size_t p) {
        if (dad[p] == NIL)
            return;
        std::size_t q;
        if (rson[p] == NIL) {
            q = lson[p];
        } else if (lson[p] == NIL) {
            q = rson[p];
        } else {
            // With two children, the largest node of the left subtree replaces p.
            q = lson[p];
            if (rson[q] != NIL) {
                while (rson[q] != NIL)
                    q = rson[q];
                rson[dad[q]] = lson[q];
                dad[lson[q]] = dad[q];
                lson[q] = lson[p];
                dad[lson[p]] = q;
            }
            rson[q] = rson[p];
            dad[rson[p]] = q;
        }
        dad[q] = dad[p];
        if (rson[dad[p]] == p)
            rson[dad[p]] = q;
        else
            lson[dad[p]] = q;
        dad[p] = NIL;
    };
    auto put = [&](std::size_t at, std::uint8_t b) {
        ring[at] = b;
        if (at < F - 1)
            ring[N + at] = b;
    };

    std::vector<std::uint8_t> out;
    std::size_t next = 0, r = N - F, s = 0, n = 0;
    while (n < F && next < data.size())
        put(r + n++, data[next++]);
    if (n == 0)
        return out;
    // These strings start in the zeros before the data, so the first bytes can match them. r goes
    // in last, as each insert resets the match.
    for (std::size_t i = 1; i <= F; ++i)
        insert(r - i);
    insert(r);
    std::uint8_t flags = 0;
    unsigned count = 0;
    std::vector<std::uint8_t> tokens;
    while (n > 0) {
        // The ring holds bytes beyond the input's end: a lone zero byte matches 18, is cut to 1
        // and becomes a literal.
        match_len = std::min(match_len, n);
        std::size_t step = 1;
        if (match_len <= 2) {
            flags = static_cast<std::uint8_t>(flags | 1u << count);
            tokens.push_back(ring[r]);
        } else {
            tokens.push_back(static_cast<std::uint8_t>(match_pos));
            tokens.push_back(static_cast<std::uint8_t>((match_pos >> 8) << 4 | (match_len - 3)));
            step = match_len;
        }
        if (++count == 8) {
            out.push_back(flags);
            out.insert(out.end(), tokens.begin(), tokens.end());
            flags = 0;
            count = 0;
            tokens.clear();
        }
        for (std::size_t k = 0; k < step; ++k) {
            // s is r + 18 around the ring; its old string must leave the tree before its byte is
            // overwritten.
            remove(s);
            if (next < data.size()) {
                put(s, data[next++]);
                s = (s + 1) % N;
                r = (r + 1) % N;
                insert(r);
            } else {
                s = (s + 1) % N;
                r = (r + 1) % N;
                if (--n > 0)
                    insert(r);
            }
        }
    }
    if (count != 0) {
        out.push_back(flags);
        out.insert(out.end(), tokens.begin(), tokens.end());
    }
    return out;
}

}  // namespace support
