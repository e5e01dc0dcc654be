#pragma once
// The decoder's inner parts, shared by decode.cpp, decode_memory.cpp,
// decode_ssse3.cpp and decode_avx2.cpp. The last two are compiled for
// processors with SSSE3 and AVX2, so everything here (and in
// decode_template.h) has internal linkage: each file keeps its own copy,
// built for its own processor, and the linker cannot hand the SSSE3 copy to
// the portable way.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lzss_format.h"
#include "decompressor/decode_paths.h"

namespace lzss {
namespace {

// Lets tokens be made in moves of 18 bytes (32 with AVX2) whatever their
// length, and a group's last input bytes be read 16 at a time and its last
// literal 18 (32).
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

// How far back window position `src` lies from the byte at `op`, 1 to
// 4096, where the window position of the byte at `op` is `op + wofs`
// modulo 4096.
inline std::size_t back_of(const std::uint8_t* op, std::uintptr_t wofs, std::size_t src) {
    return ((reinterpret_cast<std::uintptr_t>(op) + wofs - src - 1) & window_mask) + 1;
}

}  // namespace

// Whole groups, one after another, while a group's flag byte stands at or
// before `ip_last` (so the whole group is at hand, with `slack` bytes after
// it that may be read) and `op` is before `op_end` (so there is room for it
// and slack, and the original size is not reached). The 4096 bytes before
// the first `op` are the window. No group writes more than 31 bytes past
// its own end, nor reads more than 31 past its `max_group_in` bytes: the
// next group writes over them, or the caller's bounds keep them inside the
// output.
struct group_run {
    const std::uint8_t* ip;
    const std::uint8_t* ip_last;
    std::uint8_t* op;
    std::uint8_t* op_end;
    std::uintptr_t wofs;
};

// The run on the way given, one the processor has (group_path_available),
// `by_runs` carrying the portable way's judgement of the data from one run
// to the next (decode.cpp).
void run_whole_groups(group_path path, group_run& run, bool& by_runs);

// The run on processors with SSSE3 (decode_ssse3.cpp) and with AVX2
// (decode_avx2.cpp): a group's eight tokens are taken apart at once, one to
// a lane of one register (decode_lanes.h).
void run_groups_ssse3(group_run& run);
void run_groups_avx2(group_run& run);

}  // namespace lzss
