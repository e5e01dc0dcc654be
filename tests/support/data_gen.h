#pragma once
// The data the tests and the benchmark run on, the same bytes on every run
// for the same seed: text about as repetitive as prose, data laid out like an
// executable, and random bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// xorshift64*: fixed seed, fixed sequence.
struct rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() >> 32) % n; }
};

// A generator of its own for each seed; xorshift64* must not start from
// zero, and any seed is turned into a state that is not.
rng seeded(std::uint64_t seed);

std::string text(std::size_t size, rng& r);
std::string binary(std::size_t size, rng& r);
std::string random_bytes(std::size_t size, rng& r);

// The same, from a seed of their own, as bytes.
std::vector<std::uint8_t> text_like(std::size_t size, std::uint64_t seed);
std::vector<std::uint8_t> binary_like(std::size_t size, std::uint64_t seed);
std::vector<std::uint8_t> random_like(std::size_t size, std::uint64_t seed);

// A well-formed compressed file of `decoded` that no encoder of ours makes:
// its header, then literals only.
std::vector<std::uint8_t> literals_only(const std::vector<std::uint8_t>& decoded);

}  // namespace support
