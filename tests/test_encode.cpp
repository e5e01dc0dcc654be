#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compressor/encode.h"
#include "decompressor/decode.h"
#include "tests/support/data_gen.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reference_codecs.h"

namespace {

using namespace lzss;
using support::binary_like;
using support::bytes;
using support::random_like;
using support::text_like;

// Sources hand out odd-sized pieces, as a real stream may.
constexpr std::size_t odd_piece = 7777;

bytes encode(const bytes& data) {
    support::memory_source src{data.data(), data.size(), odd_piece};
    support::memory_sink sink;
    encode_result r = encode_stream(support::source_of(src), support::sink_of(sink));
    EXPECT_EQ(r.consumed, data.size());
    EXPECT_EQ(r.produced, sink.data.size());
    EXPECT_FALSE(r.write_failed);
    return sink.data;
}

// Decodes with no original size to stop at: only the end of the payload
// ends decoding, so a payload that relied on the stop rules would show.
bytes decode_all(const bytes& payload) {
    support::memory_source src{payload.data(), payload.size(), odd_piece};
    support::memory_sink sink;
    decode_stream(support::source_of(src), static_cast<std::uint32_t>(payload.size()), support::sink_of(sink),
                  UINT32_MAX);
    return sink.data;
}

// The smallest payload for `data`, by trying every parse: at each position a
// literal, or a copy of any length from any of the 4096 window positions,
// the decoder's window simulated byte by byte.
std::size_t exhaustive_smallest(const bytes& data) {
    const std::size_t n = data.size();
    // longest[i]: the longest copy, up to 18 bytes, that any source gives
    // at position i. The window before position i is the same for every
    // parse, since every parse writes the same bytes.
    std::vector<std::size_t> longest(n, 0);
    std::uint8_t win[4096] = {};
    std::size_t wp = 4078;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t s = 0; s < 4096; ++s) {
            std::uint8_t w[4096];
            std::memcpy(w, win, sizeof w);
            std::size_t p = wp, l = 0;
            while (l < 18 && i + l < n) {
                std::uint8_t b = w[(s + l) % 4096];
                if (b != data[i + l])
                    break;
                w[p] = b;
                p = (p + 1) % 4096;
                ++l;
            }
            longest[i] = std::max(longest[i], l);
        }
        win[wp] = data[i];
        wp = (wp + 1) % 4096;
    }
    std::size_t best = SIZE_MAX;
    std::function<void(std::size_t, std::size_t, std::size_t)> walk = [&](std::size_t i, std::size_t tokens,
                                                                          std::size_t body) {
        if (i == n) {
            best = std::min(best, body + (tokens + 7) / 8);
            return;
        }
        walk(i + 1, tokens + 1, body + 1);
        for (std::size_t l = 3; l <= longest[i]; ++l)
            walk(i + l, tokens + 1, body + 2);
    };
    walk(0, 0, 0);
    return best;
}

}  // namespace

TEST(EncodeStream, RoundTrips) {
    bytes runs;
    for (int r = 0; r < 5; ++r)
        runs.insert(runs.end(), 5000 + static_cast<std::size_t>(r), static_cast<std::uint8_t>('a' + r));
    bytes period_4097;  // a repeat just out of the window's reach
    bytes unit = random_like(4097, 9);
    for (int r = 0; r < 4; ++r)
        period_4097.insert(period_4097.end(), unit.begin(), unit.end());
    bytes period_4096(unit.begin(), unit.begin() + 4096);  // a repeat exactly at the window's size
    for (int r = 0; r < 3; ++r)
        period_4096.insert(period_4096.end(), unit.begin(), unit.begin() + 4096);
    struct {
        const char* name;
        bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one zero byte", {0x00}},
        {"exactly 18 bytes", bytes(18, 0x42)},
        {"18 zero bytes, all from the initial window", bytes(18, 0x00)},
        {"runs longer than the window", runs},
        {"repeat at distance 4096", period_4096},
        {"repeat at distance 4097", period_4097},
        {"text, several blocks", text_like(300 * 1024, 1)},
        {"binary, several blocks", binary_like(300 * 1024, 2)},
        {"random, several blocks", random_like(300 * 1024, 3)},
        {"all zero, several blocks", bytes(200 * 1024, 0x00)},
    };
    for (const auto& c : cases) {
        bytes payload = encode(c.data);
        EXPECT_TRUE(decode_all(payload) == c.data) << c.name;
        // Never more than all literals: n bytes and a flag byte per eight.
        EXPECT_LE(payload.size(), c.data.size() + (c.data.size() + 7) / 8) << c.name;
    }
}

TEST(EncodeStream, SmallInputsMatchAnExhaustiveSearch) {
    std::mt19937 rng(77);
    std::vector<bytes> inputs = {
        {0, 0, 0},
        {0x41, 0x41, 0x41, 0x41},
        {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41},
        {0, 0, 0, 0x41, 0, 0, 0, 0x41, 0, 0},
    };
    for (int k = 0; k < 60; ++k) {
        bytes b(3 + rng() % 12);
        for (auto& x : b) {
            auto r = static_cast<unsigned>(rng() % 3);
            x = r == 0 ? 0 : static_cast<std::uint8_t>('a' + r);
        }
        inputs.push_back(b);
    }
    for (const bytes& in : inputs) {
        bytes payload = encode(in);
        EXPECT_EQ(payload.size(), exhaustive_smallest(in)) << std::string(in.begin(), in.end());
        EXPECT_TRUE(decode_all(payload) == in);
    }
}

TEST(EncodeStream, SmallerThanGreedy) {
    for (const bytes& data : {text_like(200 * 1024, 4), binary_like(200 * 1024, 5)}) {
        std::size_t optimal = encode(data).size();
        std::size_t greedy = support::greedy_encode(data).size();
        EXPECT_LT(optimal, greedy);
    }
}
