// Whole token groups with SSSE3: one shuffle puts a group's eight tokens
// into eight 16-bit lanes, and their lengths, output offsets and sources are
// worked out side by side. What is left per token is one 16-byte move, from
// the window for a copy and from the payload for a literal, with no branch
// on which it is. Compiled with -mssse3; decode.cpp calls it only where the
// processor has SSSE3.
#include <tmmintrin.h>

#include "decompressor/decode_groups.h"

namespace lzss {
namespace {

// For each flag byte: the shuffle that gathers token k's two bytes into
// lane k (a literal's second byte is the next token's, and unused), and the
// group's payload bytes after the flag byte.
struct group_tables {
    alignas(16) std::uint8_t gather[256][16];
    std::uint8_t in_length[256];

    constexpr group_tables() : gather{}, in_length{} {
        for (unsigned bits = 0; bits < 256; ++bits) {
            unsigned at = 0;
            for (unsigned k = 0; k < 8; ++k) {
                gather[bits][2 * k] = static_cast<std::uint8_t>(at);
                gather[bits][2 * k + 1] = static_cast<std::uint8_t>(at + 1);
                at += (bits >> k & 1) ? 1 : 2;
            }
            in_length[bits] = static_cast<std::uint8_t>(at);
        }
    }
};
constexpr group_tables tables;

// One group that is not all literals. Returns false, having done nothing,
// when one of its copies overlaps its own output (from under 16 bytes back)
// or is longer than 16: the token-by-token way takes those groups.
inline bool group_side_by_side(unsigned bits, const std::uint8_t*& ip_ref, std::uint8_t*& op_ref,
                               std::uintptr_t wofs) {
    const std::uint8_t* ip = ip_ref;
    std::uint8_t* op = op_ref;
    const __m128i gather = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.gather[bits]));
    const __m128i tokens = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ip)), gather);

    // Lane k: all ones where token k is a literal.
    const __m128i bit_of_lane = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i literal =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(bits)), bit_of_lane), bit_of_lane);

    // Lengths: 1 for a literal, the low nibble of the second byte plus 3
    // for a copy; output offsets are their running sums.
    const __m128i copy_length =
        _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(tokens, 8), _mm_set1_epi16(0x0F)), _mm_set1_epi16(3));
    const __m128i length =
        _mm_or_si128(_mm_and_si128(literal, _mm_set1_epi16(1)), _mm_andnot_si128(literal, copy_length));
    __m128i ends = _mm_add_epi16(length, _mm_slli_si128(length, 2));
    ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 4));
    ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 8));
    const __m128i offset = _mm_sub_epi16(ends, length);

    // A copy's source, back - 1 as in group_by_tokens: window positions
    // are taken modulo 4096, which 16-bit lanes keep exactly.
    const __m128i source = _mm_or_si128(_mm_and_si128(tokens, _mm_set1_epi16(0xFF)),
                                        _mm_and_si128(_mm_srli_epi16(tokens, 4), _mm_set1_epi16(0xF00)));
    auto position = static_cast<short>((reinterpret_cast<std::uintptr_t>(op) + wofs - 1) & window_mask);
    const __m128i r = _mm_and_si128(_mm_sub_epi16(_mm_add_epi16(offset, _mm_set1_epi16(position)), source),
                                    _mm_set1_epi16(static_cast<short>(window_mask)));
    const __m128i unfit = _mm_andnot_si128(
        literal, _mm_or_si128(_mm_cmplt_epi16(r, _mm_set1_epi16(15)), _mm_cmpgt_epi16(length, _mm_set1_epi16(16))));
    if (_mm_movemask_epi8(unfit) != 0) [[unlikely]]
        return false;

    // Each token's source as an offset from `op`, in 32 bits: a copy's is
    // offset - 1 - r, from -4096 on; a literal's lies in the payload, which
    // the decoder keeps in the same array as its output, not far off.
    const __m128i from_copy = _mm_sub_epi16(_mm_sub_epi16(offset, _mm_set1_epi16(1)), r);
    const __m128i at_in_payload = _mm_and_si128(gather, _mm_set1_epi16(0xFF));
    const __m128i to_payload = _mm_set1_epi32(static_cast<int>(ip - op));
    const __m128i zero = _mm_setzero_si128();
    const __m128i literal_lo = _mm_unpacklo_epi16(literal, literal);
    const __m128i literal_hi = _mm_unpackhi_epi16(literal, literal);
    const __m128i from_lo = _mm_or_si128(
        _mm_and_si128(literal_lo, _mm_add_epi32(to_payload, _mm_unpacklo_epi16(at_in_payload, zero))),
        _mm_andnot_si128(literal_lo, _mm_srai_epi32(_mm_unpacklo_epi16(from_copy, from_copy), 16)));
    const __m128i from_hi = _mm_or_si128(
        _mm_and_si128(literal_hi, _mm_add_epi32(to_payload, _mm_unpackhi_epi16(at_in_payload, zero))),
        _mm_andnot_si128(literal_hi, _mm_srai_epi32(_mm_unpackhi_epi16(from_copy, from_copy), 16)));

    alignas(16) std::int32_t from[8];
    alignas(16) std::uint16_t end[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(from), from_lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(from + 4), from_hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(end), ends);
    // In token order: a copy may read what the tokens before it wrote. A
    // move writes past its token's end, and the next token writes over that.
    std::memcpy(op, op + from[0], 16);
#pragma GCC unroll 8
    for (unsigned k = 1; k < 8; ++k)
        std::memcpy(op + end[k - 1], op + from[k], 16);
    op_ref = op + end[7];
    ip_ref = ip + tables.in_length[bits];
    return true;
}

}  // namespace

void run_groups_ssse3(group_run& run) {
    const std::uint8_t* ip = run.ip;
    std::uint8_t* op = run.op;
    do {
        std::size_t groups = groups_that_fit(ip, run.ip_last, op, run.op_end);
        for (std::size_t g = 0; g < groups; ++g) {
            unsigned bits = *ip++;
            if (bits == 0xFFu)
                group_of_literals(ip, op);
            else if (!group_side_by_side(bits, ip, op, run.wofs))
                group_by_tokens(bits, ip, op, run.wofs);
        }
    } while (ip <= run.ip_last && op < run.op_end);
    run.ip = ip;
    run.op = op;
}

}  // namespace lzss
