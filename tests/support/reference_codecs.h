#pragma once
// The compressed format the slow, obvious way, written from the format alone
// and sharing no code with the codec, so that a mistake in the codec's view
// of the format shows against them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

// The decoder: a 4096-byte ring, one byte at a time. The fast decoder must
// give exactly its bytes, the stop rules and cut-off tokens included.
std::vector<std::uint8_t> reference_decode(const std::uint8_t* payload, std::size_t n, std::uint32_t original_size);

// A plain greedy encoder: at every position the longest match the window
// holds (found by walking a hash chain through the whole window), else a
// literal. The tests use it for round trips of the decoder, the benchmark as
// the size to beat.
std::vector<std::uint8_t> greedy_encode(const std::vector<std::uint8_t>& in);

// The classic greedy binary-tree encoder as it is told, one step after the
// other and one byte compared at a time, with none of the fast encoder's
// ways to go faster: encode_classic's payload must be this one's, byte for
// byte, ties included.
std::vector<std::uint8_t> plain_classic_encode(const std::vector<std::uint8_t>& in);

}  // namespace support
