#pragma once
// The LZSS encoder of the compressed format (common/lzss_format.h), the
// counterpart of decode_stream.
#include <cstdint>

#include "common/byte_stream.h"

namespace lzss {

struct encode_result {
    std::uint64_t consumed;  // bytes taken from the source
    std::uint64_t produced;  // payload bytes handed to the sink
    bool write_failed;
};

// Encodes everything `in` gives, until it returns 0, into a payload that
// decode_stream turns back into exactly those bytes, the last token ending
// exactly at the last byte (so the decoder's stop rules never matter).
//
// The parse is optimal within each block of the input: a literal costs 9
// bits and a copy 17 whatever its length, and a dynamic programme over the
// block picks the cheapest mix, given the longest match at every position
// over the whole window (the initial zero bytes and copies that overlap
// their own output included). Blocks are 16 KiB; memory is about a
// megabyte, whatever the input's size. Encoding stops at the first failed
// write.
encode_result encode_stream(byte_source in, byte_sink out);

}  // namespace lzss
