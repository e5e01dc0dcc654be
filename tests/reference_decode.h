#pragma once
// The decoder of the compressed format the slow, obvious way: a 4096-byte
// ring, one byte at a time. The fast decoder must give exactly its bytes,
// the stop rules and cut-off tokens included.
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> reference_decode(const std::uint8_t* payload, std::size_t n,
                                                  std::uint32_t original_size) {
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
