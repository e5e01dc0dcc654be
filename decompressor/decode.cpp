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

struct decoder {
    byte_source source;
    byte_sink sink;
    std::uint64_t unfetched;      // payload bytes not yet asked of the source
    const std::uint8_t* ip;       // next payload byte
    const std::uint8_t* in_end;   // end of the payload bytes at hand
    std::size_t o;                // next write index in `out`
    std::uint64_t flushed;        // decoded bytes already handed to the sink
    bool failed;                  // a write failed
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
        const std::uint8_t* ip = d->ip;
        std::uint8_t flags = *ip++;
        if (d->in_end - d->ip >= static_cast<std::ptrdiff_t>(max_group_in)) {
            // The whole group is at hand: no token can be cut off. The write
            // position lives in registers for the group.
            //
            // A run of literals goes over in one 8-byte move, then comes the
            // copy that ends it: a branch per run instead of one per flag
            // bit, which on real data is a coin toss.
            std::uint8_t* op = d->out + d->o;
            // The window position of the byte at `op` is wbase + (op - out),
            // modulo 4096.
            std::size_t wbase = first_write + static_cast<std::size_t>(d->flushed) - history;
            unsigned bits = flags;  // the group's flag bits not yet used
            unsigned left = 8;      // and how many they are
            for (;;) {
                auto run = static_cast<unsigned>(std::countr_one(bits));
                std::memcpy(op, ip, 8);
                op += run;
                ip += run;
                if (run >= left)
                    break;
                left -= run + 1;
                bits >>= run + 1;
                std::size_t src = static_cast<std::size_t>(ip[1] >> 4) << 8 | ip[0];
                std::size_t length = (ip[1] & 0x0Fu) + 3;
                ip += 2;
                std::size_t wpos = wbase + static_cast<std::size_t>(op - d->out);
                op = copy_back(op, ((wpos - src - 1) & window_mask) + 1, length);
                if (left == 0)
                    break;
            }
            d->o = static_cast<std::size_t>(op - d->out);
        } else {
            // Near the end of the payload: a token cut off writes nothing and
            // ends the decoding, as the used-up payload would end it next.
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
                        std::size_t src = static_cast<std::size_t>(ip[1] >> 4) << 8 | ip[0];
                        d->copy(src, (ip[1] & 0x0Fu) + 3);
                        ip += 2;
                    }
                }
            }
            d->ip = ip;
            if (cut)
                break;
            continue;
        }
        d->ip = ip;
    }
    d->flush();
    return d->written();
}
