#pragma once
// The LZSS decoder of the compressed format (common/lzss_format.h).
#include <cstddef>
#include <cstdint>

#include "common/byte_stream.h"

namespace lzss {

// Decodes `payload_size` bytes of `in` into `out` and returns how many bytes
// it wrote. The two stop rules, "payload used up" and "original size
// reached", are checked only at the start of a token group, so a group once
// begun runs to its end: the output can pass `original_size` by up to 143
// bytes. A token cut off by the end of the payload (or of the stream) writes
// nothing and ends decoding. Decoding also stops at the first failed write;
// the sink's owner knows of it.
//
// Memory is the window and two fixed buffers, whatever the sizes; nothing
// past `payload_size` is ever asked of `in`.
std::uint64_t decode_stream(byte_source in, std::uint32_t payload_size, byte_sink out, std::uint32_t original_size);

// decode_stream from memory to memory: decodes the `payload_size` bytes at
// `payload` straight into `out` and returns how many bytes decode_stream
// would write. `out` gets the first `capacity` of them (all, where they
// fit); nothing at or past the lesser of the two counts is written, and
// nothing past the payload is read. The output is the window: no memory is
// taken but a few KiB of stack.
std::uint64_t decode_memory(const std::uint8_t* payload, std::uint32_t payload_size, std::uint8_t* out,
                            std::size_t capacity, std::uint32_t original_size);

// decode_memory, and sets `consumed` as decode_stream_counted does: a
// payload is well-formed exactly when it decodes to `original_size` bytes
// with every one of its bytes consumed, so a buffer of the original size
// is both filled and judged in one pass.
std::uint64_t decode_memory_counted(const std::uint8_t* payload, std::uint32_t payload_size, std::uint8_t* out,
                                    std::size_t capacity, std::uint32_t original_size, std::uint64_t& consumed);

// As decode_stream, and sets `consumed` to the payload bytes of the tokens
// it decoded, their flag bytes included: a token cut off by the end of the
// payload, and the bytes after the last group begun, are not among them.
// A payload is well-formed (common/payload_check.h) exactly when it decodes
// to `original_size` bytes with every one of its bytes consumed, so one
// pass both decodes and checks.
std::uint64_t decode_stream_counted(byte_source in, std::uint32_t payload_size, byte_sink out,
                                    std::uint32_t original_size, std::uint64_t& consumed);

}  // namespace lzss
