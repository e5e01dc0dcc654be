#pragma once
// Big-endian readers for the two file formats: the bank's size table
// and the compressed file's original-size header.
#include <cstdint>

// Two bytes, most significant first: 0 to 65535.
inline std::uint32_t read_be16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

// Four bytes, most significant first.
inline std::uint32_t read_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
