#include "decompressor/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "decompressor/decode_paths.h"
#include "decompressor/decode_template.h"

namespace lzss {
namespace {

// The decoded bytes are collected behind the last 4096 of them, so the ring
// window never needs a copy of its own: window position s, seen from write
// position w, is the byte ((w - s - 1) mod 4096) + 1 places back. The first
// 4096 bytes start as zeros, the window's initial contents.
constexpr std::size_t history = window_size;
constexpr std::size_t out_size = 512 * 1024;
constexpr std::size_t in_size = 64 * 1024;

// Token by token, copies being what is expected: where literals are few
// (text), a branch now and then for one is cheaper than finding the runs
// between them. The last two bytes of a copy are moved only for lengths 17
// and 18, behind a branch: real text, which has more of those, mostly goes
// by runs, and data with none of them pays nothing for them.
inline void group_by_tokens(unsigned bits, const std::uint8_t*& ip_ref, std::uint8_t*& op_ref, std::uintptr_t wofs) {
    const std::uint8_t* ip = ip_ref;
    std::uint8_t* op = op_ref;
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
        if (bits & (1u << k)) {
            *op++ = *ip++;
            continue;
        }
        std::size_t src = copy_source(ip);
        std::size_t length = copy_length(ip);
        ip += 2;
        // back - 1, from 0 to 4095
        std::size_t r = (reinterpret_cast<std::uintptr_t>(op) + (wofs - 1) - src) & window_mask;
        if (r < 15) [[unlikely]] {
            op = copy_near(op, r + 1, length);
            continue;
        }
        const std::uint8_t* from = op - 1 - r;
        if constexpr (wide_moves) {
            std::memcpy(op, from, 16);
        } else {
            std::memcpy(op, from, 8);
            if (length > 8)
                std::memcpy(op + 8, from + 8, 8);
        }
        if (length > 16) [[unlikely]]
            std::memcpy(op + 16, from + 16, 2);
        op += length;
    }
    ip_ref = ip;
    op_ref = op;
}

// A run of literals goes over in one 8-byte move, then comes the copy that
// ends it: a branch per run, which wins where literals are many (binary).
inline void group_by_runs(unsigned bits, const std::uint8_t*& ip_ref, std::uint8_t*& op_ref, std::uintptr_t wofs) {
    const std::uint8_t* ip = ip_ref;
    std::uint8_t* op = op_ref;
    unsigned left = 8;  // flag bits not yet used
    for (;;) {
        auto run = static_cast<unsigned>(std::countr_one(bits));
        std::memcpy(op, ip, 8);
        op += run;
        ip += run;
        if (run >= left)
            break;
        left -= run + 1;
        bits >>= run + 1;
        std::size_t src = copy_source(ip);
        std::size_t length = copy_length(ip);
        ip += 2;
        op = copy_back(op, back_of(op, wofs, src), length);
        if (left == 0)
            break;
    }
    ip_ref = ip;
    op_ref = op;
}

struct decoder {
    byte_source source;
    byte_sink sink;
    std::uint64_t unfetched;     // payload bytes not yet asked of the source
    std::uint64_t received;      // payload bytes the source gave
    const std::uint8_t* ip;      // next payload byte
    const std::uint8_t* in_end;  // end of the payload bytes at hand
    std::size_t o;               // next write index in `out`
    std::uint64_t flushed;       // decoded bytes already handed to the sink
    bool failed;                 // a write failed
    bool by_runs;                // the way through groups of the last few
    // Payload, then output (history first), each with slack after it.
    std::uint8_t buffer[in_size + slack + history + out_size + slack];
    std::uint8_t* const in = buffer;
    std::uint8_t* const out = buffer + in_size + slack;

    // Tops the payload at hand up to a whole group, unless the payload (or
    // the stream) ends first.
    void refill() {
        std::size_t have = static_cast<std::size_t>(in_end - ip);
        std::memmove(in, ip, have);
        ip = in;
        in_end = in + have;
        while (have < max_group_in && unfetched != 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(unfetched, in_size - have));
            std::size_t got = source.read(source.context, in + have, want);
            if (got == 0) {
                unfetched = 0;  // the stream ended early, or failed
                break;
            }
            unfetched -= got;
            received += got;
            have += got;
            in_end = in + have;
        }
    }

    void flush() {
        std::size_t n = o - history;
        if (n != 0 && !failed && !sink.write(sink.context, out + history, n))
            failed = true;
        flushed += n;
        std::memmove(out, out + o - history, history);
        o = history;
    }

    // What makes `op + wofs()` the window position of the byte at `op`,
    // modulo 4096, for every `op` in `out` until the next flush.
    std::uintptr_t wofs() const {
        return first_write + static_cast<std::size_t>(flushed) - history - reinterpret_cast<std::uintptr_t>(out);
    }

    // Copies `length` bytes from the window position `src`.
    void copy(std::size_t src, std::size_t length) {
        std::uint8_t* op = out + o;
        o = static_cast<std::size_t>(copy_back(op, back_of(op, wofs(), src), length) - out);
    }

    void literal(std::uint8_t byte) { out[o++] = byte; }

    // One group token by token, for the end of the payload, where fewer
    // than a whole group's bytes are at hand. A token cut off writes nothing
    // and ends the decoding (false), as the used-up payload would end it
    // next.
    bool last_group() {
        std::uint8_t flags = *ip++;
        for (unsigned bit = 0; bit < tokens_per_group; ++bit) {
            std::ptrdiff_t left = in_end - ip;
            if (flags >> bit & 1) {
                if (left < 1)
                    return false;
                literal(*ip++);
            } else {
                if (left < 2)
                    return false;
                copy(copy_source(ip), copy_length(ip));
                ip += 2;
            }
        }
        return true;
    }

    std::uint64_t written() const { return flushed + (o - history); }
};

// Whole groups on any processor. Which way suits the data is judged every
// 32 groups from the share of literals in the 32 before (by runs from a
// quarter to seven eighths, and below a quarter too without wide moves): a
// branch that changes seldom, where one per group would be guessed wrong
// half the time on mixed data. `by_runs` carries the judgement from one
// run to the next.
void run_groups_portable(group_run& run, bool& by_runs) {
    run_groups(run, [&run, &by_runs](const std::uint8_t*& ip, std::uint8_t*& op, std::size_t groups) {
        const std::uint8_t* ip_before = ip;
        if (by_runs)
            run_batch<group_by_runs, false>(ip, op, groups, run.wofs);
        else
            run_batch<group_by_tokens, true>(ip, op, groups, run.wofs);
        // A group of L literals takes 17 - L payload bytes.
        auto literals = groups * max_group_in - static_cast<std::size_t>(ip - ip_before);
        by_runs = (literals * 4 >= groups * 8 || !wide_moves) && literals * 8 < groups * 8 * 7;
    });
}

}  // namespace

void run_whole_groups(group_path path, group_run& run, bool& by_runs) {
#if defined(TAVOL_AVX2_GROUPS)
    if (path == group_path::avx2) {
        run_groups_avx2(run);
        return;
    }
#endif
#if defined(TAVOL_SSSE3_GROUPS)
    if (path == group_path::ssse3) {
        run_groups_ssse3(run);
        return;
    }
#endif
    (void)path;  // the others are never available
    run_groups_portable(run, by_runs);
}

bool group_path_available(group_path path) {
    switch (path) {
    case group_path::portable:
        return true;
    case group_path::ssse3:
#if defined(TAVOL_SSSE3_GROUPS)
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3");
#else
        return false;
#endif
    case group_path::avx2:
#if defined(TAVOL_AVX2_GROUPS)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

group_path best_group_path() {
    // Asked once: the answer does not change while the program runs.
    static const group_path best = group_path_available(group_path::avx2)    ? group_path::avx2
                                   : group_path_available(group_path::ssse3) ? group_path::ssse3
                                                                             : group_path::portable;
    return best;
}

std::uint64_t decode_stream(byte_source in, std::uint32_t payload_size, byte_sink out, std::uint32_t original_size) {
    return decode_stream_by(best_group_path(), in, payload_size, out, original_size);
}

std::uint64_t decode_stream_counted(byte_source in, std::uint32_t payload_size, byte_sink out,
                                    std::uint32_t original_size, std::uint64_t& consumed) {
    return decode_stream_by(best_group_path(), in, payload_size, out, original_size, &consumed);
}

std::uint64_t decode_stream_by(group_path path, byte_source in, std::uint32_t payload_size, byte_sink out,
                               std::uint32_t original_size, std::uint64_t* consumed) {
    auto d = std::make_unique_for_overwrite<decoder>();
    d->source = in;
    d->sink = out;
    d->unfetched = payload_size;
    d->received = 0;
    d->ip = d->in_end = d->in;
    d->o = history;
    d->flushed = 0;
    d->failed = false;
    d->by_runs = false;
    std::memset(d->out, 0, history);
    if (!group_path_available(path))
        path = group_path::portable;

    // The stop rules hold at the start of a group only: a group once begun
    // runs to its eighth token or to the end of the payload.
    while (d->written() < original_size && !d->failed) {
        if (d->in_end - d->ip < static_cast<std::ptrdiff_t>(max_group_in))
            d->refill();
        if (d->ip == d->in_end)
            break;
        if (d->o + max_group_out > history + out_size)
            d->flush();
        if (d->in_end - d->ip >= static_cast<std::ptrdiff_t>(max_group_in)) {
            // Whole groups at hand, room for them, and the original size not
            // reached: groups follow one another with the read and write
            // positions in registers until one of the three runs out. The
            // checks are those of the loop above, against bounds fixed here.
            std::size_t room = history + out_size - max_group_out + 1;
            std::uint64_t to_go = original_size - d->flushed + history;
            group_run run{d->ip, d->in_end - max_group_in, d->out + d->o,
                          d->out + static_cast<std::size_t>(std::min<std::uint64_t>(room, to_go)), d->wofs()};
            run_whole_groups(path, run, d->by_runs);
            d->ip = run.ip;
            d->o = static_cast<std::size_t>(run.op - d->out);
            continue;
        }
        // Near the end of the payload.
        if (!d->last_group())
            break;
    }
    d->flush();
    if (consumed != nullptr)
        *consumed = d->received - static_cast<std::size_t>(d->in_end - d->ip);
    return d->written();
}

}  // namespace lzss
