#pragma once
// The codec's two ends: where payload or plain bytes come from and where they
// go. The cores see nothing else of files or memory, so the same code runs
// over a file, a buffer or a fuzzer's input.
#include <cstddef>
#include <cstdint>

namespace lzss {

// `read` fills up to n bytes and returns how many it gave; 0 means the
// stream ended or failed (its owner keeps which).
struct byte_source {
    std::size_t (*read)(void* context, std::uint8_t* buffer, std::size_t n);
    void* context;
};

// `write` takes all n bytes or returns false.
struct byte_sink {
    bool (*write)(void* context, const std::uint8_t* buffer, std::size_t n);
    void* context;
};

}  // namespace lzss
