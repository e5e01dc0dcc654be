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

// Told how many bytes of the input an encoder has taken so far, every
// progress_step or so of them: a program's progress line. Without `report`
// nothing is told, and nothing is counted.
struct progress_hook {
    void (*report)(void* context, std::uint64_t done) = nullptr;
    void* context = nullptr;
};
constexpr std::uint64_t progress_step = std::uint64_t{1} << 20;

// Tells `hook` of `done` once it has passed `next`, and moves `next` on.
inline void tell_progress(const progress_hook& hook, std::uint64_t done, std::uint64_t& next) {
    if (hook.report == nullptr || done < next)
        return;
    next = done + progress_step;
    hook.report(hook.context, done);
}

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
//
// With `threads` above 1 (at most 64 are used), that many threads parse
// the blocks side by side and the payload is the same, byte for byte, as
// with one: each thread takes a few blocks at a time with the window's
// worth of input before them. Memory is then under a megabyte more a
// thread, whatever the input's size. `in` and `out` are still called from
// the calling thread alone, in order, and nothing is read far ahead of
// what is written. A thread that cannot be started leaves the work to the
// others, and to the calling thread alone when none can or when there is
// no memory for them: the payload is the same.
//
// With `progress`, the encoder tells it now and then how many bytes of the
// input it has taken so far: about once a MiB, from the calling thread.
encode_result encode_stream(byte_source in, byte_sink out, unsigned threads = 1, progress_hook progress = {});

}  // namespace lzss
