#pragma once
// The compressed format, as both directions speak it: a 4-byte big-endian
// original size, then token groups of one flag byte (low bit first; 1 = a
// literal byte, 0 = a copy) and up to eight tokens. A copy token is two
// bytes: the 12-bit absolute window position of its source (the low byte,
// then the high nibble of the second byte) and its length less 3 (the low
// nibble). The ring window of 4096 bytes starts as zeros, with the first
// write at position 4078.
//
// The token functions are static: the decoder compiles them into a file
// built for other processors too, and each file must keep its own copy.
#include <cstddef>
#include <cstdint>

namespace lzss {

inline constexpr std::size_t header_size = 4;
inline constexpr std::size_t window_size = 4096;
inline constexpr std::size_t window_mask = window_size - 1;
inline constexpr std::size_t first_write = 4078;  // window_size - max_copy
inline constexpr std::uint32_t min_copy = 3;
inline constexpr std::uint32_t max_copy = 18;
inline constexpr std::size_t tokens_per_group = 8;
// A group at its largest: eight copies in, eight copies of 18 bytes out.
inline constexpr std::size_t max_group_in = 1 + tokens_per_group * 2;
inline constexpr std::size_t max_group_out = tokens_per_group * max_copy;

static constexpr std::size_t copy_source(const std::uint8_t* token) {
    return token[0] | (static_cast<std::size_t>(token[1]) & 0xF0u) << 4;
}

static constexpr std::size_t copy_length(const std::uint8_t* token) { return (token[1] & 0x0Fu) + min_copy; }

// The copy of `length` bytes (3 to 18) from window position `source`.
static constexpr void pack_copy(std::uint8_t* token, std::size_t source, std::uint32_t length) {
    token[0] = static_cast<std::uint8_t>(source & 0xFF);
    token[1] = static_cast<std::uint8_t>((source >> 8 & 0x0F) << 4 | (length - min_copy));
}

}  // namespace lzss
