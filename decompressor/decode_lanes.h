#pragma once
// Whole token groups in lanes: one shuffle puts a group's eight tokens into
// eight 16-bit lanes of one register, and their lengths, output offsets and
// sources are worked out for all eight at once. What is left per token is
// one move, from the window for a copy and from the payload for a literal,
// with no branch on which it is: 18 bytes in two steps with SSSE3, 32 in
// one with AVX2. A copy that overlaps its move goes apart from the rest of
// its group, and eight copies from 1 byte back are filled in as a run.
// decode_ssse3.cpp includes this compiled for SSSE3, decode_avx2.cpp for
// AVX2, each with the group loop of decode_template.h; decode.cpp calls
// each only where the processor has its instructions. Internal linkage,
// as decode_groups.h says why.
#include <immintrin.h>

#include <utility>

#include "decompressor/decode_template.h"

namespace lzss {
namespace {

// For each flag byte: the shuffle that gathers token k's two bytes into
// lane k (a literal's one byte, and a high byte of 0x80: zero once
// shuffled, negative in the table), a token's least length in lane k (1 for
// a literal, 3 for a copy), and the group's payload bytes after the flag
// byte. The last is 16 less the flag byte's bits, but a table all the same:
// processors with SSSE3 need not have POPCNT, without which std::popcount
// is a call into the runtime library, on the path from one group's flag
// byte to the next.
struct group_tables {
    alignas(16) std::uint8_t gather[256][16];
    alignas(16) std::uint16_t least[256][8];
    std::uint8_t in_length[256];

    constexpr group_tables() : gather{}, least{}, in_length{} {
        for (unsigned bits = 0; bits < 256; ++bits) {
            unsigned at = 0;
            for (unsigned k = 0; k < 8; ++k) {
                bool literal = bits >> k & 1;
                gather[bits][2 * k] = static_cast<std::uint8_t>(at);
                gather[bits][2 * k + 1] = static_cast<std::uint8_t>(literal ? 0x80u : at + 1);
                least[bits][k] = static_cast<std::uint16_t>(literal ? 1u : min_copy);
                at += literal ? 1u : 2u;
            }
            in_length[bits] = static_cast<std::uint8_t>(at);
        }
    }
};
constexpr group_tables tables;

// For each period p from 1 to 15, the shuffles that repeat a register's
// first p bytes over 16 bytes from its first and from its third byte on.
struct period_tables {
    alignas(16) std::uint8_t from_0[16][16];
    alignas(16) std::uint8_t from_2[16][16];

    constexpr period_tables() : from_0{}, from_2{} {
        for (unsigned p = 1; p < 16; ++p) {
            for (unsigned i = 0; i < 16; ++i) {
                from_0[p][i] = static_cast<std::uint8_t>(i % p);
                from_2[p][i] = static_cast<std::uint8_t>((i + 2) % p);
            }
        }
    }
};
constexpr period_tables periods;

// A copy of up to 18 bytes from `back` (1 to 15) bytes behind `dst`, which
// overlaps its own output: byte i is byte i % back of the source, so one
// load of the `back` bytes already stored gives all 18, in two overlapping
// 16-byte stores. Writes 18 bytes whatever the length.
inline void copy_period(std::uint8_t* dst, std::size_t back) {
    const __m128i seed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst - back));
    const __m128i tail = _mm_shuffle_epi8(seed, _mm_load_si128(reinterpret_cast<const __m128i*>(periods.from_2[back])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_shuffle_epi8(seed, _mm_load_si128(reinterpret_cast<const __m128i*>(periods.from_0[back]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2), tail);
}

// A group taken apart, lane k for token k: its source as a signed offset
// (a literal's from the byte after the flag byte, a copy's from the group's
// first output byte), where it ends in the output, two bits each for the
// copies that overlap their move, and each copy's distance back less 1.
struct group_lanes {
    alignas(16) std::int16_t from[8];
    alignas(16) std::uint16_t end[8];
    unsigned overlapping;
    __m128i back_less_1;
};

// The group whose flag byte's bits are `bits`, its tokens at `ip`, its
// output at `op`.
inline void take_apart(unsigned bits, const std::uint8_t* ip, const std::uint8_t* op, std::uintptr_t wofs,
                       group_lanes& g) {
    const __m128i gather = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.gather[bits]));
    const __m128i tokens = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ip)), gather);

    // Lane k: all ones where token k is a literal.
    const __m128i literal = _mm_srai_epi16(gather, 15);

    // Lengths: the low nibble of the second byte (0 for a literal) plus the
    // least length; output offsets are their running sums.
    const __m128i length = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(tokens, 8), _mm_set1_epi16(0x0F)),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(tables.least[bits])));
    __m128i ends = _mm_add_epi16(length, _mm_slli_si128(length, 2));
    ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 4));
    ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 8));
    const __m128i offset = _mm_sub_epi16(ends, length);

    // A copy's source, back - 1 as in group_by_tokens: window positions
    // are taken modulo 4096, which 16-bit lanes keep exactly.
    const __m128i window_at = _mm_or_si128(_mm_and_si128(tokens, _mm_set1_epi16(0xFF)),
                                           _mm_and_si128(_mm_srli_epi16(tokens, 4), _mm_set1_epi16(0xF00)));
    auto position = static_cast<short>((reinterpret_cast<std::uintptr_t>(op) + wofs - 1) & window_mask);
    const __m128i r = _mm_and_si128(_mm_sub_epi16(_mm_add_epi16(offset, _mm_set1_epi16(position)), window_at),
                                    _mm_set1_epi16(static_cast<short>(window_mask)));
    // Two bits per lane: the copies that overlap their own output within
    // their move, from fewer bytes back than their length and, with SSSE3,
    // than 16, its move's first step (a literal's length, 1, is never more
    // than its lane's back). One from under that but no longer than its
    // back reads past its source only bytes it does not keep, and goes with
    // the rest of its group: in text, most copies from under 16 back are
    // such.
#if defined(__AVX2__)
    const __m128i overlap_length = length;
#else
    const __m128i overlap_length = _mm_min_epi16(length, _mm_set1_epi16(16));
#endif
    g.overlapping =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(overlap_length, _mm_add_epi16(r, _mm_set1_epi16(1)))));
    g.back_less_1 = r;
    // Each token's source as a signed offset: a literal's from `ip`, its
    // place in the payload; a copy's from `op`, offset - 1 - r, which is
    // -4096 to 142 and fits 16 bits.
    const __m128i from_copy = _mm_sub_epi16(_mm_sub_epi16(offset, r), _mm_set1_epi16(1));
    const __m128i from_16 = _mm_or_si128(_mm_and_si128(literal, _mm_and_si128(gather, _mm_set1_epi16(0xFF))),
                                         _mm_andnot_si128(literal, from_copy));

    _mm_store_si128(reinterpret_cast<__m128i*>(g.from), from_16);
    _mm_store_si128(reinterpret_cast<__m128i*>(g.end), ends);
}

// The tokens of a group taken apart, in the output.
inline void make_tokens(unsigned bits, const std::uint8_t* ip, std::uint8_t* op, const group_lanes& g) {
    const std::uint16_t* end = g.end;
    const unsigned overlapping = g.overlapping;
    auto from_of = [ip, op, bits, &g](unsigned k) { return (bits >> k & 1 ? ip : op) + g.from[k]; };
    // In token order: a copy may read what the tokens before it wrote. With
    // SSSE3 each token moves 18 bytes, the last two once the first sixteen
    // are stored, which is exact for a copy from 16 or more bytes back
    // whatever its length (and for any other that does not overlap its
    // output); with AVX2 32 bytes at once, exact for one from no fewer
    // bytes back than its length. What a move writes past its token's end
    // the next one writes over.
    auto move18 = [op, &from_of](std::size_t at, unsigned k) {
        const std::uint8_t* from_k = from_of(k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_k)));
        std::memcpy(op + at + 16, from_k + 16, 2);
    };
#if defined(__AVX2__)
    auto move = [op, &from_of](std::size_t at, unsigned k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op + at),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from_of(k))));
    };
#else
    auto move = move18;
#endif
    if (overlapping == 0) [[likely]] {
        move(0, 0);
#pragma GCC unroll 8
        for (unsigned k = 1; k < 8; ++k)
            move(end[k - 1], k);
    } else if (overlapping == 0xFFFFu &&
               _mm_movemask_epi8(_mm_cmpeq_epi16(g.back_less_1, _mm_setzero_si128())) == 0xFFFF) {
        // Eight copies from 1 byte back: a run of the byte before the group
        // (zeros, spaces, padding), each copy otherwise waiting on the
        // store of the one before it. Up to 15 bytes past the group's end.
        const __m128i run = _mm_set1_epi8(static_cast<char>(op[-1]));
        for (std::size_t at = 0; at < end[7]; at += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + at), run);
    } else {
        // An overlapping copy from under 16 back repeats the `back` bytes
        // before it: one shuffle of them by its period, stored as 18 bytes.
        // One from 16 or 17 back (AVX2's alone) goes in two steps; the
        // tokens around them as above.
        auto token = [&](unsigned k) {
            std::size_t at = k == 0 ? 0 : end[k - 1];
            if (overlapping >> 2 * k & 1) {
                auto back = static_cast<std::size_t>(op + at - from_of(k));
                if (back < 16)
                    copy_period(op + at, back);
                else
                    move18(at, k);
            } else {
                move(at, k);
            }
        };
        // Unrolled by hand: a loop here with an unroll pragma is one that
        // not every compiler can unroll.
        [&]<unsigned... k>(std::integer_sequence<unsigned, k...>) { (token(k), ...); }
        (std::make_integer_sequence<unsigned, tokens_per_group>{});
    }
}

// One group that is not all literals (run_batch takes those apart).
inline void group_in_lanes(unsigned bits, const std::uint8_t*& ip_ref, std::uint8_t*& op_ref, std::uintptr_t wofs) {
    group_lanes g;
    take_apart(bits, ip_ref, op_ref, wofs, g);
    make_tokens(bits, ip_ref, op_ref, g);
    op_ref += g.end[7];
    ip_ref += tables.in_length[bits];
}

// The whole run (group_run), groups of eight literals apart.
inline void run_groups_in_lanes(group_run& run) {
    const std::uintptr_t wofs = run.wofs;
    run_groups(run, [wofs](const std::uint8_t*& ip, std::uint8_t*& op, std::size_t groups) {
        run_batch<group_in_lanes, true>(ip, op, groups, wofs);
    });
}

}  // namespace
}  // namespace lzss
