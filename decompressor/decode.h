#pragma once
// The LZSS decoder of the compressed format: a 4096-byte ring window that
// starts as zero bytes with its first write at 4078, token groups of one flag
// byte (low bit first; 1 = literal byte, 0 = copy) and up to eight tokens,
// copy tokens of two bytes with a 12-bit absolute window position and a
// length of 3 to 18.
#include <cstddef>
#include <cstdint>

// Where payload bytes come from. `read` fills up to n bytes and returns how
// many it gave; 0 means the stream ended or failed (its owner keeps which).
struct byte_source {
    std::size_t (*read)(void* context, std::uint8_t* buffer, std::size_t n);
    void* context;
};

// Where decoded bytes go. `write` takes all n bytes or returns false.
struct byte_sink {
    bool (*write)(void* context, const std::uint8_t* buffer, std::size_t n);
    void* context;
};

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
std::uint64_t decode_stream(byte_source in, std::uint32_t payload_size, byte_sink out,
                            std::uint32_t original_size);
