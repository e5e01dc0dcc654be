#include "decompressor/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t window_size = 4096;
constexpr std::size_t window_mask = window_size - 1;
constexpr std::size_t first_write = window_size - 18;

// The decoded bytes are collected behind the last 4096 of them, so the ring
// window never needs a copy of its own: window position s, seen from write
// position w, is the byte ((w - s - 1) mod 4096) + 1 places back. The first
// 4096 bytes start as zeros, the window's initial contents.
constexpr std::size_t history = window_size;
constexpr std::size_t out_size = 256 * 1024;
constexpr std::size_t in_size = 64 * 1024;
constexpr std::size_t max_group_in = 1 + 8 * 2;
constexpr std::size_t max_group_out = 8 * 18;
constexpr std::size_t slack = 32;  // lets short copies be made in 16-byte moves

// Whether a 16-byte move is one instruction. Without SSE2 (the 32-bit
// Windows build) it is four, and a short copy is cheaper in 8-byte steps.
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool wide_moves = true;
#else
constexpr bool wide_moves = false;
#endif

// Copies `length` bytes (3 to 18) from `back` bytes behind `dst`, each byte
// stored before the next is fetched, as the format demands of copies that
// overlap their own output. Writes up to 18 bytes whatever the length: the
// buffer has slack for it. Returns the end of the copy.
inline std::uint8_t* copy_back(std::uint8_t* dst, std::size_t back, std::size_t length) {
    const std::uint8_t* from = dst - back;
    if (back >= 16) {
        // No overlap within a 16-byte move; the last two bytes come after
        // the first sixteen are in place.
        std::memcpy(dst, from, 16);
        std::memcpy(dst + 16, from + 16, 2);
    } else if (back == 1) {
        std::memset(dst, from[0], 18);
    } else {
        for (std::size_t l = 0; l < length; ++l)
            dst[l] = from[l];
    }
    return dst + length;
}

// A copy token: the window position of its source in the low byte and the
// high nibble of the second byte, its length less 3 in the low nibble.
inline std::size_t copy_source(const std::uint8_t* token) {
    return token[0] | (static_cast<std::size_t>(token[1]) & 0xF0u) << 4;
}
inline std::size_t copy_length(const std::uint8_t* token) { return (token[1] & 0x0Fu) + 3u; }

// A group's two ways through its tokens, both for a group wholly at hand
// (at least `max_group_in` bytes from `ip`) with room for `max_group_out`
// bytes and slack at `op`. The window position of the byte at `op` is
// `op + wofs`, modulo 4096.
inline std::size_t back_of(const std::uint8_t* op, std::uintptr_t wofs, std::size_t src) {
    return ((reinterpret_cast<std::uintptr_t>(op) + wofs - src - 1) & window_mask) + 1;
}

// Token by token, copies being what is expected: where literals are few
// (text), a branch now and then for one is cheaper than finding the runs
// between them. The last two bytes of a copy are moved only for lengths 17
// and 18, which text seldom has.
inline void group_by_tokens(unsigned bits, const std::uint8_t*& ip_ref, std::uint8_t*& op_ref,
                            std::uintptr_t wofs) {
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
            op = copy_back(op, r + 1, length);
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
inline void group_by_runs(unsigned bits, const std::uint8_t*& ip_ref, std::uint8_t*& op_ref,
                          std::uintptr_t wofs) {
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
    std::uint64_t unfetched;      // payload bytes not yet asked of the source
    const std::uint8_t* ip;       // next payload byte
    const std::uint8_t* in_end;   // end of the payload bytes at hand
    std::size_t o;                // next write index in `out`
    std::uint64_t flushed;        // decoded bytes already handed to the sink
    bool failed;                  // a write failed
    bool by_runs;                 // the way through groups of the last few
    std::uint8_t in[in_size + slack];
    std::uint8_t out[history + out_size + slack];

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

    // Copies `length` bytes from the window position `src`.
    void copy(std::size_t src, std::size_t length) {
        std::size_t wpos = (first_write + written()) & window_mask;
        o = static_cast<std::size_t>(copy_back(out + o, ((wpos - src - 1) & window_mask) + 1, length) - out);
    }

    void literal(std::uint8_t byte) { out[o++] = byte; }

    std::uint64_t written() const { return flushed + (o - history); }
};

}  // namespace

std::uint64_t decode_stream(byte_source in, std::uint32_t payload_size, byte_sink out,
                            std::uint32_t original_size) {
    auto d = std::make_unique_for_overwrite<decoder>();
    d->source = in;
    d->sink = out;
    d->unfetched = payload_size;
    d->ip = d->in_end = d->in;
    d->o = history;
    d->flushed = 0;
    d->failed = false;
    d->by_runs = false;
    std::memset(d->out, 0, history);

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
            const std::uint8_t* ip = d->ip;
            const std::uint8_t* ip_last = d->in_end - max_group_in;
            std::uint8_t* op = d->out + d->o;
            std::size_t room = history + out_size - max_group_out + 1;
            std::uint64_t to_go = original_size - d->flushed + history;
            std::uint8_t* op_end = d->out + static_cast<std::size_t>(std::min<std::uint64_t>(room, to_go));
            const std::uintptr_t wofs = first_write + static_cast<std::size_t>(d->flushed) - history -
                                        reinterpret_cast<std::uintptr_t>(d->out);
            // Which way suits the data is judged every 32 groups from the
            // share of literals in the 32 before (by runs from a quarter to
            // seven eighths, and below a quarter too without wide moves): a
            // branch that changes seldom, where one per group would be
            // guessed wrong half the time on mixed data.
            do {
                // Groups that surely fit, at their largest (17 bytes in, 144
                // out): the batch then needs no check of its own.
                std::size_t groups = std::min<std::size_t>(
                    {32, static_cast<std::size_t>(ip_last - ip) / max_group_in + 1,
                     static_cast<std::size_t>(op_end - op - 1) / max_group_out + 1});
                const std::uint8_t* ip_before = ip;
                if (d->by_runs) {
                    for (std::size_t g = 0; g < groups; ++g) {
                        unsigned bits = *ip++;
                        group_by_runs(bits, ip, op, wofs);
                    }
                } else {
                    for (std::size_t g = 0; g < groups; ++g) {
                        unsigned bits = *ip++;
                        if (bits == 0xFFu) {
                            // Eight literals: incompressible data is all of these.
                            std::memcpy(op, ip, 8);
                            op += 8;
                            ip += 8;
                        } else {
                            group_by_tokens(bits, ip, op, wofs);
                        }
                    }
                }
                // A group of L literals takes 17 - L payload bytes.
                auto literals = groups * max_group_in - static_cast<std::size_t>(ip - ip_before);
                d->by_runs = (literals * 4 >= groups * 8 || !wide_moves) && literals * 8 < groups * 8 * 7;
            } while (ip <= ip_last && op < op_end);
            d->ip = ip;
            d->o = static_cast<std::size_t>(op - d->out);
            continue;
        }
        // Near the end of the payload: a token cut off writes nothing and
        // ends the decoding, as the used-up payload would end it next.
        const std::uint8_t* ip = d->ip;
        std::uint8_t flags = *ip++;
        bool cut = false;
        for (int bit = 0; bit < 8 && !cut; ++bit) {
            std::ptrdiff_t left = d->in_end - ip;
            if (flags >> bit & 1) {
                cut = left < 1;
                if (!cut)
                    d->literal(*ip++);
            } else {
                cut = left < 2;
                if (!cut) {
                    d->copy(copy_source(ip), copy_length(ip));
                    ip += 2;
                }
            }
        }
        d->ip = ip;
        if (cut)
            break;
    }
    d->flush();
    return d->written();
}
