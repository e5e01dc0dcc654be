#pragma once
// The codec's two ends: where payload or plain bytes come from and where they
// go. The cores see nothing else of files or memory, so the same code runs
// over a file, a buffer or a fuzzer's input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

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

// Bytes already in memory as a source: `read_span` with a `span_source` as
// its context gives them in order, then 0.
struct span_source {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
};

inline std::size_t read_span(void* context, std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<span_source*>(context);
    std::size_t k = std::min(n, s->data.size() - s->at);
    std::copy_n(s->data.begin() + static_cast<std::ptrdiff_t>(s->at), k, buffer);
    s->at += k;
    return k;
}

}  // namespace lzss
