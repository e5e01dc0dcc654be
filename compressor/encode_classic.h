#pragma once
// The classic greedy LZSS encoder of the compressed format
// (common/lzss_format.h), for payloads that must come out exactly as the
// classic binary-tree encoder makes them. encode_stream's optimal parse is
// smaller by a few percent; this one is for compatibility, not size.
#include "common/byte_stream.h"
#include "compressor/encode.h"

namespace lzss {

// Encodes everything `in` gives, until it returns 0 (it is not asked again
// after that), into the payload alone: the 4-byte header is the caller's.
// decode_stream turns the payload back into exactly those bytes, the last
// token ending exactly at the last byte.
//
// The parse is greedy: at each position the longest match, up to 18 bytes,
// at a distance of 1 to 4078 among the bytes before it and the 18 zero
// bytes before the first, and a literal when that is 2 bytes or less. Which
// of several equally long matches a copy names is the classic encoder's
// choice, and so part of the contract: 256 binary trees of ring positions,
// one per first byte, ordered by the 18 bytes from each position, where a
// position replaces one with an equal key, and the first of the longest
// matches met on the way down is the one taken.
//
// Memory is about 210 KiB whatever the input's size. Encoding stops at the
// first failed write, with `write_failed` set and `produced` counting the
// bytes of the writes that succeeded; `consumed` is what was read by then.
// `progress` as for encode_stream.
encode_result encode_classic(byte_source in, byte_sink out, progress_hook progress = {});

}  // namespace lzss
