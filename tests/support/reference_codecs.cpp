#include "tests/support/reference_codecs.h"

namespace support {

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
                std::size_t src = static_cast<std::size_t>(payload[i + 1] >> 4) << 8 | payload[i];
                std::size_t length = (payload[i + 1] & 0x0Fu) + 3;
                i += 2;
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
        return static_cast<std::size_t>((byte(i) * 506832829u ^ static_cast<std::uint32_t>(byte(i + 1)) << 8 ^
                                         byte(i + 2)) & 0xFFFF);
    };
    std::vector<index> head(0x10000, -1), prev(in.size(), -1);
    auto insert = [&](index i) {
        if (i + 2 < n) {
            std::size_t h = hash(i);
            prev[static_cast<std::size_t>(i)] = head[h];
            head[h] = i;
        }
    };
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
            if (i < 4096) {  // a run from the initial zeros
                best_len = match_length(i - 4096, i);
                best_j = i - 4096;
            }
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

}  // namespace support
