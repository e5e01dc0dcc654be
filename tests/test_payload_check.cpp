#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/payload_check.h"
#include "compressor/encode.h"
#include "tests/support/data_gen.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reference_codecs.h"

namespace {

using namespace lzss;
using support::bytes;

// Walks `payload` in pieces of at most `piece` bytes.
payload_walk walk(const bytes& payload, std::uint32_t original_size, std::size_t piece = SIZE_MAX) {
    payload_walk w = start_walk(original_size);
    for (std::size_t at = 0; at < payload.size(); at += std::min(piece, payload.size() - at))
        walk_payload(w, payload.data() + at, std::min(piece, payload.size() - at));
    return w;
}

struct check_case {
    const char* name;
    bytes payload;
    std::uint32_t original_size;
    payload_form form;
    std::uint64_t produced;
    std::uint64_t after;
};

TEST(PayloadCheck, Verdicts) {
    const check_case cases[] = {
        {"empty original, empty payload", {}, 0, payload_form::well_formed, 0, 0},
        // An empty original is reached before the flag byte: both bytes lie after it.
        {"empty original, a literal", {0x01, 'A'}, 0, payload_form::bytes_after, 0, 2},
        {"one literal", {0x01, 'A'}, 1, payload_form::well_formed, 1, 0},
        {"one literal short of two", {0x01, 'A'}, 2, payload_form::decodes_short, 1, 0},
        // flag 03: literal A reaches 1; literal B is one byte after.
        {"a literal after the end", {0x03, 'A', 'B'}, 1, payload_form::bytes_after, 1, 1},
        // flag 00: a copy of (0 & 0F) + 3 = 3 bytes.
        {"one copy", {0x00, 0xEF, 0xF0}, 3, payload_form::well_formed, 3, 0},
        {"a copy past the size", {0x00, 0xEF, 0xF0}, 2, payload_form::decodes_long, 3, 0},
        // The copy's second byte is missing: it decodes to nothing.
        {"a copy cut off", {0x00, 0xEF}, 3, payload_form::decodes_short, 0, 0},
        {"a flag byte alone", {0x00}, 3, payload_form::decodes_short, 0, 0},
        // flag 03: literal 41, literal 42, copy EF FF (18), copy 00 0F (18): 38.
        {"literals and copies", {0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F}, 38, payload_form::well_formed, 38, 0},
        {"literals and copies, one short",
         {0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F},
         39,
         payload_form::decodes_short,
         38,
         0},
        // Eight literals fill the group; the next flag byte is one too many.
        {"a flag byte after the last group", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x00}, 8, payload_form::bytes_after, 8, 1},
        // "Hello world" read as a file: "Hell" says 1214606444 bytes; flag
        // 'o' (6F: 1 1 1 1 0 1 1 0, low bit first) gives literals ' ', 'w',
        // 'o', 'r', then the copy 'l' 'd' of (64 & 0F) + 3 = 7 bytes: 11.
        {"plain text", {'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 1214606444u, payload_form::decodes_short, 11, 0},
    };
    for (const check_case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
            payload_verdict v = verdict_of(walk(c.payload, c.original_size, piece));
            EXPECT_EQ(v.form, c.form) << c.name << ", pieces of " << piece;
            EXPECT_EQ(v.produced, c.produced) << c.name << ", pieces of " << piece;
            EXPECT_EQ(v.after, c.after) << c.name << ", pieces of " << piece;
        }
    }
}

// The walk agrees with the reference decoder: a payload it calls
// well-formed decodes to exactly the original size, and one that decodes
// short gives what the decoder gives. Whole groups at a time (the fast
// way) and a byte at a time agree.
TEST(PayloadCheck, AgreesWithTheDecoder) {
    support::rng r = support::seeded(11);
    for (int round = 0; round < 300; ++round) {
        std::size_t n = r.below(3000);
        bytes payload(n);
        for (auto& b : payload)
            b = static_cast<std::uint8_t>(r.next() >> 56);
        // Sizes around what such a payload decodes to, so that every
        // verdict comes up.
        std::uint32_t original_size = r.below(static_cast<std::uint32_t>(n * 6 + 20));
        payload_walk whole = walk(payload, original_size);
        payload_walk bytewise = walk(payload, original_size, 1);
        payload_verdict v = verdict_of(whole);
        payload_verdict b = verdict_of(bytewise);
        ASSERT_EQ(v.form, b.form) << round;
        ASSERT_EQ(v.produced, b.produced) << round;
        ASSERT_EQ(v.after, b.after) << round;
        bytes decoded = support::reference_decode(payload.data(), payload.size(), original_size);
        if (v.form == payload_form::well_formed) {
            EXPECT_EQ(decoded.size(), original_size) << round;
        }
        if (v.form == payload_form::decodes_short) {
            EXPECT_EQ(decoded.size(), v.produced) << round;
        }
    }
}

// Long payloads, whose stretches the walk takes by two chains or one as
// they look, give the byte-at-a-time walk's verdict: compressible and
// incompressible data in turn, noise (where a chain from a guess may not
// fall onto the true groups), and sizes that stop the walk in the middle.
TEST(PayloadCheck, LongPayloadsAgreeByteAtATime) {
    bytes mixed;
    for (int k = 0; k < 6; ++k) {
        bytes part = k % 2 == 0 ? support::text_like(90000, static_cast<std::uint64_t>(k))
                                : support::random_like(80000, static_cast<std::uint64_t>(k));
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    support::rng r = support::seeded(12);
    bytes noise(300000);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(r.next() >> 56);
    std::vector<std::pair<bytes, std::uint32_t>> payloads;
    for (const bytes& data : {support::text_like(400000, 4), support::binary_like(300000, 5), mixed,
                              support::random_like(200000, 6), bytes(900000, 0)}) {
        support::memory_source src{data.data(), data.size()};
        support::memory_sink sink;
        encode_stream(support::source_of(src), support::sink_of(sink));
        auto size = static_cast<std::uint32_t>(data.size());
        for (std::uint32_t original : {size, size - 1, size + 1, size / 3, size * 2})
            payloads.emplace_back(sink.data, original);
    }
    for (std::uint32_t original : {100000u, 900000u, 2000000u})
        payloads.emplace_back(noise, original);
    for (const auto& [payload, original] : payloads) {
        payload_verdict b = verdict_of(walk(payload, original, 1));
        for (std::size_t piece : {std::size_t{9000}, std::size_t{70001}, SIZE_MAX}) {
            payload_verdict v = verdict_of(walk(payload, original, piece));
            EXPECT_EQ(v.form, b.form) << payload.size() << " for " << original << ", pieces of " << piece;
            EXPECT_EQ(v.produced, b.produced) << payload.size() << " for " << original << ", pieces of " << piece;
            EXPECT_EQ(v.after, b.after) << payload.size() << " for " << original << ", pieces of " << piece;
        }
    }
}

// What the encoder makes is well-formed, to its last byte.
TEST(PayloadCheck, EncoderOutputIsWellFormed) {
    for (const bytes& data : {bytes{}, bytes{'x'}, support::text_like(100000, 1), support::binary_like(70000, 2),
                              support::random_like(40000, 3), bytes(50000, 0)}) {
        support::memory_source src{data.data(), data.size()};
        support::memory_sink sink;
        encode_stream(support::source_of(src), support::sink_of(sink));
        payload_walk w = walk(sink.data, static_cast<std::uint32_t>(data.size()), 4093);
        EXPECT_EQ(verdict_of(w).form, payload_form::well_formed) << data.size();
        EXPECT_EQ(w.end_of_data, sink.data.size()) << data.size();
        EXPECT_TRUE(size_within_reach(static_cast<std::uint32_t>(data.size()), sink.data.size())) << data.size();
    }
}

TEST(PayloadCheck, SizesOutOfReach) {
    // The densest payload there is: groups of eight copies of 18, 17 bytes
    // for 144. Two of them and one lone copy (3 bytes for 18): 37 bytes
    // that decode to 306, and no payload of 37 bytes to more.
    bytes densest;
    for (int g = 0; g < 2; ++g) {
        densest.push_back(0x00);
        for (int k = 0; k < 8; ++k)
            densest.insert(densest.end(), {0xEF, 0xFF});
    }
    densest.insert(densest.end(), {0x00, 0xEF, 0xFF});
    EXPECT_EQ(verdict_of(walk(densest, 306)).form, payload_form::well_formed);
    EXPECT_TRUE(size_within_reach(306, densest.size()));
    EXPECT_FALSE(size_within_reach(307, densest.size()));
    EXPECT_FALSE(size_within_reach(333, densest.size()));
    // No payload: only the empty original.
    EXPECT_TRUE(size_within_reach(0, 0));
    EXPECT_FALSE(size_within_reach(1, 0));
    // A text's first four bytes ("/* C") against the rest of 16 MiB.
    EXPECT_FALSE(size_within_reach(0x2F2A2043u, 16u << 20));
    EXPECT_FALSE(size_within_reach(UINT32_MAX, UINT32_MAX / 9));
    EXPECT_TRUE(size_within_reach(UINT32_MAX, std::uint64_t{UINT32_MAX}));
}

// The most a payload decodes to, row by row: a flag byte alone gives
// nothing, a literal 1, a copy 18; whole groups of eight copies give 144 for
// 17 bytes.
TEST(PayloadCheck, MaxDecodedSizeRows) {
    const struct {
        std::uint64_t payload, most;
    } rows[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {3, 18},
        {4, 19},
        {5, 36},
        {15, 126},
        {16, 127},
        {17, 144},
        {18, 144},
        {19, 145},
        {20, 162},
        {34, 288},
        {37, 306},
        {7, 54},
        {6, 37},
        {1700, 14400},
        {std::uint64_t{UINT32_MAX}, 36380899440u},
        {std::uint64_t{UINT32_MAX} - 1, 36380899440u - 144 + 127},
    };
    for (const auto& r : rows)
        EXPECT_EQ(max_decoded_size(r.payload), r.most) << r.payload;
}

// The same against every way of laying out tokens, by dynamic programming:
// groups of exactly eight tokens (c copies, 8 - c literals), then a last
// group that holds what is left, a flag byte and up to eight tokens.
TEST(PayloadCheck, MaxDecodedSizeIsTheMostAnyPayloadGives) {
    constexpr std::size_t top = 400;
    constexpr std::uint64_t none = ~std::uint64_t{0};
    std::vector<std::uint64_t> whole(top + 1, none);  // the most from whole groups of exactly n bytes
    whole[0] = 0;
    for (std::size_t n = 1; n <= top; ++n)
        for (std::size_t c = 0; c <= 8; ++c) {
            std::size_t in = 1 + 2 * c + (8 - c);
            if (in <= n && whole[n - in] != none && (whole[n] == none || whole[n - in] + 18 * c + (8 - c) > whole[n]))
                whole[n] = whole[n - in] + 18 * c + (8 - c);
        }
    auto last_group = [](std::size_t n) {  // n bytes: a flag byte and tokens, a cut copy writing nothing
        std::uint64_t most = 0;
        for (std::size_t c = 0; c <= 8; ++c)
            for (std::size_t l = 0; c + l <= 8; ++l)
                if (n >= 1 && 1 + 2 * c + l <= n)
                    most = std::max<std::uint64_t>(most, 18 * c + l);
        return most;
    };
    for (std::size_t p = 0; p <= top; ++p) {
        std::uint64_t most = 0;
        for (std::size_t s = 0; s <= p; ++s)
            if (whole[s] != none && p - s <= 17)
                most = std::max(most, whole[s] + last_group(p - s));
        EXPECT_EQ(max_decoded_size(p), most) << p;
        EXPECT_TRUE(size_within_reach(static_cast<std::uint32_t>(most), p)) << p;
        EXPECT_FALSE(size_within_reach(static_cast<std::uint32_t>(most + 1), p)) << p;
    }
}

}  // namespace
