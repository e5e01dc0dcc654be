// decode_memory: the decoder of decode.cpp with the caller's output as the
// window and the caller's payload read in place. Whole groups go by the
// same group loop as decode_stream's, wherever they surely end inside bytes
// that will be written anyway; the others, token by token and exactly.
#include <algorithm>
#include <cstring>

#include "decompressor/decode.h"
#include "decompressor/decode_groups.h"
#include "decompressor/decode_paths.h"

namespace lzss {
namespace {

// Payload bytes kept back from the group loop, at least `slack` for its
// reads past a group. Enough too that the groups they hold write more
// bytes than the loop can write past its last group (31): 48 bytes hold
// five whole groups and a flag byte and two literals, 42 bytes at the
// least, or else run into the original size, which the loop stays below.
constexpr std::size_t tail_in = 48;
// Room the group loop needs at `op`: a whole group and slack.
constexpr std::size_t group_room = max_group_out + slack;

struct memory_decoding {
    const std::uint8_t* ip;      // next payload byte: a flag byte between groups
    const std::uint8_t* in_end;  // end of the payload
    std::uint64_t o;             // bytes decoded so far, those past the capacity too
    std::uint32_t original_size;
    group_path path;
    bool by_runs;  // the portable way's judgement, as decode.cpp keeps it
    bool ended;    // the payload is used up, or a token was cut off
};

// The window position of output byte `o` is first_write + o, modulo 4096.
inline std::size_t back_at(std::uint64_t o, std::size_t src) {
    return ((static_cast<std::size_t>(o) + first_write - src - 1) & window_mask) + 1;
}

// Whole groups by the group loop into `base` (output byte 0), while each
// begins before `stop` and before the original size, and all they write
// stays below `limit` and the original size: bytes the decoding writes
// later in any case, as the payload kept back (tail_in) makes sure.
void loop_groups(memory_decoding& d, std::uint8_t* base, std::uint64_t stop, std::uint64_t limit) {
    std::uint64_t bound = std::min<std::uint64_t>(limit, d.original_size);
    if (static_cast<std::size_t>(d.in_end - d.ip) < max_group_in + tail_in || bound < d.o + group_room)
        return;
    std::uint64_t end = std::min(stop, bound - group_room + 1);
    if (d.o >= end)
        return;
    group_run run{d.ip, d.in_end - max_group_in - tail_in, base + d.o, base + static_cast<std::size_t>(end),
                  first_write - reinterpret_cast<std::uintptr_t>(base)};
    run_whole_groups(d.path, run, d.by_runs);
    d.ip = run.ip;
    d.o = static_cast<std::uint64_t>(run.op - base);
}

// A copy written exactly: its bytes below `limit` only, each stored before
// it is fetched. Bytes before `base` are the window's zeros (the caller's
// base has them in front).
void copy_exact(std::uint8_t* base, std::uint64_t o, std::size_t back, std::size_t length, std::uint64_t limit) {
    if (o >= limit)
        return;
    std::uint8_t* dst = base + static_cast<std::size_t>(o);
    const std::uint8_t* from = dst - back;
    if (back >= length && o + length <= limit) {
        std::memcpy(dst, from, length);
        return;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, limit - o));
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = from[i];
}

// One group token by token, its bytes below `limit` written and all
// counted. A token cut off by the end of the payload writes nothing and
// ends the decoding.
void exact_group(memory_decoding& d, std::uint8_t* base, std::uint64_t limit) {
    unsigned flags = *d.ip++;
    for (unsigned k = 0; k < tokens_per_group; ++k) {
        auto left = static_cast<std::size_t>(d.in_end - d.ip);
        if (flags >> k & 1) {
            if (left < 1) {
                d.ended = true;
                return;
            }
            if (d.o < limit)
                base[d.o] = *d.ip;
            ++d.ip;
            ++d.o;
            continue;
        }
        if (left < 2) {
            d.ended = true;
            return;
        }
        std::size_t length = copy_length(d.ip);
        copy_exact(base, d.o, back_at(d.o, copy_source(d.ip)), length, limit);
        d.ip += 2;
        d.o += length;
    }
    d.ended = d.ip == d.in_end;
}

// Decodes into `base` until a group would begin at or past `stop` (or the
// original size), or the decoding ends; the group loop where it may, one
// group exactly where it may not.
void decode_until(memory_decoding& d, std::uint8_t* base, std::uint64_t stop, std::uint64_t limit) {
    while (!d.ended && d.o < stop && d.o < d.original_size) {
        loop_groups(d, base, stop, limit);
        if (d.o >= stop || d.o >= d.original_size)
            break;
        exact_group(d, base, limit);
    }
}

}  // namespace

std::uint64_t decode_memory(const std::uint8_t* payload, std::uint32_t payload_size, std::uint8_t* out,
                            std::size_t capacity, std::uint32_t original_size) {
    return decode_memory_by(best_group_path(), payload, payload_size, out, capacity, original_size);
}

std::uint64_t decode_memory_counted(const std::uint8_t* payload, std::uint32_t payload_size, std::uint8_t* out,
                                    std::size_t capacity, std::uint32_t original_size, std::uint64_t& consumed) {
    return decode_memory_by(best_group_path(), payload, payload_size, out, capacity, original_size, &consumed);
}

std::uint64_t decode_memory_by(group_path path, const std::uint8_t* payload, std::uint32_t payload_size,
                               std::uint8_t* out, std::size_t capacity, std::uint32_t original_size,
                               std::uint64_t* consumed) {
    memory_decoding d{};
    d.ip = payload;
    d.in_end = payload + payload_size;
    d.original_size = original_size;
    d.path = group_path_available(path) ? path : group_path::portable;
    d.ended = payload_size == 0;
    // The first 4096 bytes, whose copies may reach back into the window's
    // first zeros, are made behind zeros of their own and copied out; from
    // then on every copy's source lies in `out`.
    alignas(16) std::uint8_t start[window_size + window_size + group_room];
    std::memset(start, 0, window_size);
    std::uint8_t* base = start + window_size;
    decode_until(d, base, window_size, window_size + group_room);
    std::size_t made = static_cast<std::size_t>(std::min<std::uint64_t>(d.o, capacity));
    if (made != 0)
        std::memcpy(out, base, made);
    decode_until(d, out, UINT64_MAX, capacity);
    // d.ip stops at the flag byte of the first group not begun, or at the
    // start of a token cut off.
    if (consumed != nullptr)
        *consumed = static_cast<std::uint64_t>(d.ip - payload);
    return d.o;
}

}  // namespace lzss
