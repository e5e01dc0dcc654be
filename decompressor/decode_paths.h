#pragma once
// The decoder's ways through whole token groups, named so that tests can
// run each one the processor has: `decode_stream` and `decode_memory` take
// the fastest.
#include <cstdint>

#include "decompressor/decode.h"

namespace lzss {

enum class group_path {
    portable,  // any processor
    ssse3,     // x86 processors with SSSE3, where the build has that way
    avx2,      // x86 processors with AVX2, where the build has that way
};

// The fastest way this processor has.
group_path best_group_path();

bool group_path_available(group_path path);

// `decode_stream` by the given way, or by the portable one where that way
// is not available; with `consumed`, `decode_stream_counted`.
std::uint64_t decode_stream_by(group_path path, byte_source in, std::uint32_t payload_size, byte_sink out,
                               std::uint32_t original_size, std::uint64_t* consumed = nullptr);

// `decode_memory` by the given way, as decode_stream_by; with `consumed`,
// `decode_memory_counted`.
std::uint64_t decode_memory_by(group_path path, const std::uint8_t* payload, std::uint32_t payload_size,
                               std::uint8_t* out, std::size_t capacity, std::uint32_t original_size,
                               std::uint64_t* consumed = nullptr);

}  // namespace lzss
