#pragma once
// The group loop, one body for every instruction set: decode.cpp includes
// it for the portable ways through a group, decode_ssse3.cpp (compiled for
// processors with SSSE3) for the way in lanes, and each instantiates it with
// its own ways. Internal linkage, as decode_groups.h says why.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decompressor/decode_groups.h"

namespace lzss {
namespace {

// One way through a group, for a group wholly at hand (at least
// `max_group_in` bytes from its flag byte) with room for `max_group_out`
// bytes and slack at `op`. It takes the flag byte's bits, `ip` just past
// the flag byte, and `wofs` as group_run has it; it leaves `ip` and `op`
// past the group.
using group_way = void (*)(unsigned bits, const std::uint8_t*& ip, std::uint8_t*& op, std::uintptr_t wofs);

// Eight literals, one 8-byte move: incompressible data is all of these.
inline void group_of_literals(const std::uint8_t*& ip, std::uint8_t*& op) {
    std::memcpy(op, ip, 8);
    op += 8;
    ip += 8;
}

// Up to `n` groups of eight literals one after another, from the flag byte
// at `ip` (not past it, unlike a group_way), while they last; returns how
// many. Incompressible data is all of these, in a loop short enough that
// crossing a 64-byte line slows all of decoding: a function of its own,
// aligned, keeps it within one line whatever the code around it.
[[gnu::noinline, gnu::aligned(64)]] std::size_t groups_of_literals(const std::uint8_t*& ip_ref, std::uint8_t*& op_ref,
                                                                   std::size_t n) {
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

// How many groups surely fit from `ip` and `op`, at their largest (17 bytes
// in, 144 out), at most 32: a batch of them needs no check of its own.
inline std::size_t groups_that_fit(const std::uint8_t* ip, const std::uint8_t* ip_last, const std::uint8_t* op,
                                   const std::uint8_t* op_end) {
    std::size_t by_input = static_cast<std::size_t>(ip_last - ip) / max_group_in + 1;
    std::size_t by_output = static_cast<std::size_t>(op_end - op - 1) / max_group_out + 1;
    std::size_t n = by_input < by_output ? by_input : by_output;
    return n < 32 ? n : 32;
}

// A batch: `groups` whole groups from the flag byte at `ip`, as many as
// groups_that_fit gave, each by `way`; with `literals_apart`, groups of
// eight literals go by groups_of_literals instead, as many in a row as
// there are, and `way` takes only the others. The way by runs goes
// without: it takes a group of literals in one move and a branch of its
// own, and the test for them would be one more branch a group.
template <group_way way, bool literals_apart>
inline void run_batch(const std::uint8_t*& ip_ref, std::uint8_t*& op_ref, std::size_t groups, std::uintptr_t wofs) {
    const std::uint8_t* ip = ip_ref;
    std::uint8_t* op = op_ref;
    for (std::size_t g = 0; g < groups; ++g) {
        unsigned bits = *ip;
        if (literals_apart && bits == 0xFFu) {
            g += groups_of_literals(ip, op, groups - g) - 1;
            continue;
        }
        ++ip;
        way(bits, ip, op, wofs);
    }
    ip_ref = ip;
    op_ref = op;
}

// The whole run (group_run), batch after batch: `batch(ip, op, groups)`
// takes `groups` whole groups from the flag byte at `ip`, by run_batch with
// the way it picks. The read and write positions are locals here, so
// that they stay in registers from group to group.
template <class Batch>
inline void run_groups(group_run& run, Batch batch) {
    const std::uint8_t* ip = run.ip;
    std::uint8_t* op = run.op;
    do {
        batch(ip, op, groups_that_fit(ip, run.ip_last, op, run.op_end));
    } while (ip <= run.ip_last && op < run.op_end);
    run.ip = ip;
    run.op = op;
}

}  // namespace
}  // namespace lzss
