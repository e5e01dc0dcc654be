#pragma once
// The decoder's inner parts, shared by decode.cpp and decode_ssse3.cpp.
// The second is compiled for processors with SSSE3, so everything here has
// internal linkage: each file keeps its own copy, built for its own
// processor, and the linker cannot hand the SSSE3 copy to the portable way.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lzss_format.h"

namespace lzss {
namespace {

// Lets tokens be made in moves of 18 bytes whatever their length, and a
// group's last input bytes be read 16 at a time and its last literal 18.
constexpr std::size_t slack = 32;

// Whether a 16-byte move is one instruction. Without SSE2 (the 32-bit
// Windows build, but for its SSSE3 file) it is four, and a short copy is
// cheaper in 8-byte steps.
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool wide_moves = true;
#else
constexpr bool wide_moves = false;
#endif

// Moves `n` bytes where the two ends may overlap: all are fetched before
// any is stored (memcpy promises nothing there), which the compiler makes
// one load and one store as for memcpy.
template <std::size_t n>
inline void move_whole(std::uint8_t* dst, const std::uint8_t* from) {
    std::uint8_t bytes[n];
    std::memcpy(bytes, from, n);
    std::memcpy(dst, bytes, n);
}

// Copies `length` bytes (3 to 18) from `back` bytes behind `dst`, `back`
// being under 16: where it is under `length` too, the copy overlaps its own
// output, and each byte is stored before it is fetched, as the format
// demands. Writes up to 18 bytes whatever the length: the buffer has slack
// for it. Returns the end of the copy.
inline std::uint8_t* copy_near(std::uint8_t* dst, std::size_t back, std::size_t length) {
    const std::uint8_t* from = dst - back;
    if (back >= 8) {
        // Each 8-byte move fetches only bytes stored before it.
        std::memcpy(dst, from, 8);
        std::memcpy(dst + 8, from + 8, 8);
        std::memcpy(dst + 16, from + 16, 2);
    } else if (back == 1) {
        std::memset(dst, from[0], 18);
    } else {
        for (std::size_t l = 0; l < length; ++l)
            dst[l] = from[l];
    }
    return dst + length;
}

// Any copy of `length` bytes (3 to 18) from `back` bytes behind `dst`, as
// copy_near: writes up to 18 bytes, returns the end of the copy.
inline std::uint8_t* copy_back(std::uint8_t* dst, std::size_t back, std::size_t length) {
    if (back >= 16 || back >= length) [[likely]] {
        // No overlap within a 16-byte move, or only past the copy's end;
        // the last two bytes come after the first sixteen are in place.
        move_whole<16>(dst, dst - back);
        std::memcpy(dst + 16, dst - back + 16, 2);
        return dst + length;
    }
    return copy_near(dst, back, length);
}

// The ways through a group below are all for a group wholly at hand (at
// least `max_group_in` bytes from its flag byte) with room for
// `max_group_out` bytes and slack at `op`. They take `ip` just past the
// flag byte. The window position of the byte at `op` is `op + wofs`, modulo
// 4096.
inline std::size_t back_of(const std::uint8_t* op, std::uintptr_t wofs, std::size_t src) {
    return ((reinterpret_cast<std::uintptr_t>(op) + wofs - src - 1) & window_mask) + 1;
}

// Eight literals, one 8-byte move: incompressible data is all of these.
inline void group_of_literals(const std::uint8_t*& ip, std::uint8_t*& op) {
    std::memcpy(op, ip, 8);
    op += 8;
    ip += 8;
}

// Up to `n` groups of eight literals one after another, from the flag byte
// at `ip` (not past it, unlike the ways below), while they last; returns
// how many. Incompressible data is all of these, a loop of two or three
// cycles a group that ran 6 to 9 % slower (all decoding counted) where it
// happened to cross a 64-byte line: a function of its own, aligned, keeps
// it in one whatever the code around it.
[[gnu::noinline, gnu::aligned(64)]] std::size_t groups_of_literals(const std::uint8_t*& ip_ref,
                                                                   std::uint8_t*& op_ref, std::size_t n) {
    const std::uint8_t* ip = ip_ref;
    std::uint8_t* op = op_ref;
    std::size_t g = 0;
    // Two at a time where two are: their flag bytes are 9 apart.
    for (; g + 2 <= n && (ip[0] & ip[9]) == 0xFFu; g += 2) {
        std::memcpy(op, ip + 1, 8);
        std::memcpy(op + 8, ip + 10, 8);
        ip += 18;
        op += 16;
    }
    while (g < n && *ip == 0xFFu) {
        ++ip;
        group_of_literals(ip, op);
        ++g;
    }
    ip_ref = ip;
    op_ref = op;
    return g;
}

// Token by token, copies being what is expected: where literals are few
// (text), a branch now and then for one is cheaper than finding the runs
// between them. The last two bytes of a copy are moved only for lengths 17
// and 18: moving them for every copy made generated text, which has none,
// 5 % slower and real text, which mostly goes by runs, 1 to 2 % faster.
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

// How many groups surely fit from `ip` and `op`, at their largest (17 bytes
// in, 144 out), at most 32: a batch of them needs no check of its own.
inline std::size_t groups_that_fit(const std::uint8_t* ip, const std::uint8_t* ip_last, const std::uint8_t* op,
                                   const std::uint8_t* op_end) {
    std::size_t by_input = static_cast<std::size_t>(ip_last - ip) / max_group_in + 1;
    std::size_t by_output = static_cast<std::size_t>(op_end - op - 1) / max_group_out + 1;
    std::size_t n = by_input < by_output ? by_input : by_output;
    return n < 32 ? n : 32;
}

}  // namespace

// Whole groups, one after another, while a group's flag byte stands at or
// before `ip_last` (so the whole group is at hand) and `op` is before
// `op_end` (so there is room for it, and the original size is not reached).
// The payload and the output lie in one array, the output more than 4096
// bytes after the payload: the SSSE3 way tells every token's source as an
// offset from the payload.
struct group_run {
    const std::uint8_t* ip;
    const std::uint8_t* ip_last;
    std::uint8_t* op;
    std::uint8_t* op_end;
    std::uintptr_t wofs;
};

// The run on processors with SSSE3 (decode_ssse3.cpp): a group's tokens
// are taken apart side by side in one register.
void run_groups_ssse3(group_run& run);

}  // namespace lzss
