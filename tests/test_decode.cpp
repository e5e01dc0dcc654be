#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/payload_check.h"
#include "compressor/encode.h"
#include "decompressor/decode.h"
#include "decompressor/decode_paths.h"
#include "tests/support/data_gen.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reference_codecs.h"

namespace {

using namespace lzss;
using support::bytes;
using support::reference_decode;

struct decoded {
    bytes out;
    std::uint64_t result;
    std::size_t read;  // payload bytes taken from the source
};

// Decodes `payload`, of which the source hands out only the first
// `stream_length` bytes, with `decoder` (decode_stream's signature).
template <class Decoder>
decoded decode_with(Decoder decoder, const bytes& payload, std::uint32_t original_size, std::size_t stream_length) {
    support::memory_source src{payload.data(), std::min(stream_length, payload.size())};
    support::memory_sink sink;
    std::uint64_t r = decoder(support::source_of(src), static_cast<std::uint32_t>(payload.size()),
                              support::sink_of(sink), original_size);
    return {sink.data, r, src.given};
}

decoded decode(const bytes& payload, std::uint32_t original_size, std::size_t stream_length = SIZE_MAX) {
    return decode_with(decode_stream, payload, original_size, stream_length);
}

decoded decode_by(group_path path, const bytes& payload, std::uint32_t original_size, std::size_t max_read = SIZE_MAX) {
    support::memory_source src{payload.data(), payload.size(), max_read};
    support::memory_sink sink;
    std::uint64_t r = decode_stream_by(path, support::source_of(src), static_cast<std::uint32_t>(payload.size()),
                                       support::sink_of(sink), original_size);
    return {sink.data, r, src.given};
}

// decode_memory_by into a buffer of `capacity` bytes (and a guard band
// after it), all set to a byte no decoding writes there: the output, the
// count it returns, and whether every byte past the first min(count,
// capacity) was left alone.
struct decoded_in_memory {
    bytes out;
    std::uint64_t result;
    bool untouched_past;
};

decoded_in_memory decode_in_memory(group_path path, const bytes& payload, std::uint32_t original_size,
                                   std::size_t capacity) {
    constexpr std::uint8_t guard = 0xA5;
    bytes buffer(capacity + 64, guard);
    std::uint64_t r = decode_memory_by(path, payload.data(), static_cast<std::uint32_t>(payload.size()),
                                       capacity == 0 ? nullptr : buffer.data(), capacity, original_size);
    auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r, capacity));
    bool untouched = std::all_of(buffer.begin() + kept, buffer.end(), [](std::uint8_t b) { return b == guard; });
    return {bytes(buffer.begin(), buffer.begin() + kept), r, untouched};
}

// The ways through groups this processor has; the portable one always.
std::vector<group_path> paths_here() {
    std::vector<group_path> paths{group_path::portable};
    for (group_path path : {group_path::ssse3, group_path::avx2})
        if (group_path_available(path))
            paths.push_back(path);
    return paths;
}

const char* path_name(group_path path) {
    switch (path) {
    case group_path::portable:
        return "portable way";
    case group_path::ssse3:
        return "SSSE3 way";
    case group_path::avx2:
        return "AVX2 way";
    }
    return "?";
}

bytes repeat(std::uint8_t b, std::size_t n) { return bytes(n, b); }

// A token stream made token by token, as no encoder would: each copy is
// aimed at a distance back from where it writes, and a group opens every
// eight tokens, so the caller picks each token's place in its group.
struct token_stream {
    bytes payload;
    std::uint64_t written = 0;  // bytes it decodes to
    std::size_t flag_at = 0;
    unsigned in_group = 8;  // tokens in the last group

    void open_token(bool is_literal) {
        if (in_group == 8) {
            flag_at = payload.size();
            payload.push_back(0);
            in_group = 0;
        }
        if (is_literal)
            payload[flag_at] = static_cast<std::uint8_t>(payload[flag_at] | 1u << in_group);
        ++in_group;
    }
    void literal(std::uint8_t b) {
        open_token(true);
        payload.push_back(b);
        ++written;
    }
    // `back` from 1 to 4096, `length` from 3 to 18.
    void copy(std::size_t back, std::size_t length) {
        open_token(false);
        std::size_t src = (4096 - 18 + written - back) & 4095;
        payload.push_back(static_cast<std::uint8_t>(src));
        payload.push_back(static_cast<std::uint8_t>((src >> 8) << 4 | (length - 3)));
        written += length;
    }
};

// decode_memory_by against the byte-at-a-time decoder, into buffers of the
// whole size, larger, and smaller: cut inside the first 4096 bytes, at
// and around them, and within a group's reach of the end.
void expect_in_memory_as_byte_at_a_time(group_path path, const bytes& payload, std::uint32_t original) {
    bytes expected = reference_decode(payload.data(), payload.size(), original);
    std::size_t n = expected.size();
    for (std::size_t capacity : {n, n + 200, n - std::min<std::size_t>(n, 1), n - std::min<std::size_t>(n, 17),
                                 n - std::min<std::size_t>(n, 150), n / 2, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{100}, std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity << " of " << n);
        decoded_in_memory d = decode_in_memory(path, payload, original, capacity);
        EXPECT_EQ(d.result, n);
        EXPECT_TRUE(d.untouched_past);
        ASSERT_EQ(d.out.size(), std::min(capacity, n));
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), expected.begin()));
    }
}

// Decodes `payload` (which decodes to `written` bytes) on each way through
// groups this processor has, against the byte-at-a-time decoder: whole,
// stopped at an original size mid-way, cut off mid-token, and with the
// payload handed out `piece` bytes at a time (so that runs of whole groups
// end at other tokens).
void expect_as_byte_at_a_time(const bytes& payload, std::uint64_t written, std::size_t piece = 1000) {
    bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(payload.size() * 3 / 7 + 1));
    bytes expected_cut = reference_decode(cut.data(), cut.size(), UINT32_MAX);
    for (group_path path : paths_here()) {
        SCOPED_TRACE(path_name(path));
        for (std::uint32_t original : {UINT32_MAX, static_cast<std::uint32_t>(written / 2 + 7)}) {
            bytes expected = reference_decode(payload.data(), payload.size(), original);
            decoded d = decode_by(path, payload, original);
            ASSERT_EQ(d.out.size(), expected.size());
            EXPECT_TRUE(d.out == expected);
            EXPECT_EQ(d.result, expected.size());
        }
        EXPECT_TRUE(decode_by(path, cut, UINT32_MAX).out == expected_cut);
        EXPECT_TRUE(decode_by(path, payload, UINT32_MAX, piece).out ==
                    reference_decode(payload.data(), payload.size(), UINT32_MAX));
        expect_in_memory_as_byte_at_a_time(path, payload, static_cast<std::uint32_t>(written / 2 + 7));
        expect_in_memory_as_byte_at_a_time(path, cut, UINT32_MAX);
    }
}

bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(DecodeStream, Cases) {
    struct {
        const char* name;
        bytes payload;
        std::uint32_t original_size;
        bytes expected;
    } cases[] = {
        {"empty payload, size 0", {}, 0, {}},
        {"size 0 reads nothing", {0x01, 0x41}, 0, {}},
        {"empty payload, size 3", {}, 3, {}},
        // 03: two literals 41 42 at 4078 and 4079; EF FF: 18 bytes from
        // 4079, a run of 42 while the write position wraps past 4095;
        // 00 0F: 18 bytes from position 0, all 42 by then.
        {"literals, wrap and run", {0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F}, 38, cat({0x41}, repeat(0x42, 37))},
        // F0 F2: position 0xFF0 = 4080, the write position itself, length 5:
        // bytes never written are zeros.
        {"source at the write position", {0x03, 0x58, 0x59, 0xF0, 0xF2}, 7, {0x58, 0x59, 0, 0, 0, 0, 0}},
        // 01: a literal, then a copy of code 0 from 4078: three bytes.
        {"length code 0 copies 3", {0x01, 0x41, 0xEE, 0xF0}, 4, {0x41, 0x41, 0x41, 0x41}},
        {"length code 15 copies 18", {0x01, 0x41, 0xEE, 0xFF}, 19, repeat(0x41, 19)},
        {"unused flag bits 03", {0x03, 0x41, 0x42}, 2, {0x41, 0x42}},
        {"unused flag bits FF", {0xFF, 0x41, 0x42}, 2, {0x41, 0x42}},
        // The copy after the second literal belongs to the group begun.
        {"group runs past the size", {0x03, 0x41, 0x42, 0xEF, 0xFF}, 2, cat({0x41}, repeat(0x42, 19))},
        {"overrun of 143",
         {0x00, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F},
         1,
         repeat(0x00, 144)},
        {"second group unread",
         {0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0xFF, 0x49},
         8,
         {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
        {"payload ends early", {0x01, 0x41}, 5, {0x41}},
        // Fewer bytes than a whole group are left when the second begins.
        {"two short groups",
         {0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x01, 0x49},
         9,
         {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}},
        // Truncated tokens write nothing.
        {"ends after a flag byte",
         {0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0xFF},
         20,
         {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
        {"literal byte missing", {0x03, 0x41}, 5, {0x41}},
        {"copy token missing", {0x01, 0x41}, 5, {0x41}},
        {"copy token cut in half", {0x01, 0x41, 0xEE}, 5, {0x41}},
    };
    for (const auto& c : cases) {
        decoded d = decode(c.payload, c.original_size);
        EXPECT_EQ(d.out, c.expected) << c.name;
        EXPECT_EQ(d.result, c.expected.size()) << c.name;
        for (group_path path : paths_here()) {
            SCOPED_TRACE(path_name(path));
            for (std::size_t capacity : {c.expected.size(), c.expected.size() + 150}) {
                decoded_in_memory m = decode_in_memory(path, c.payload, c.original_size, capacity);
                EXPECT_EQ(m.out, c.expected) << c.name;
                EXPECT_EQ(m.result, c.expected.size()) << c.name;
                EXPECT_TRUE(m.untouched_past) << c.name;
            }
        }
    }
}

// Streams of one pattern of tokens, at the very start of the output (where
// copies reach back into the window's zeros), over and over past the first
// 4096 bytes and the decoder's buffers, and at the very end: each decoded
// by every way, by stream and into memory, the memory into buffers that
// end at each of the last 18 bytes too.
TEST(DecodeMemory, PatternsAtTheStartTheMiddleAndTheEnd) {
    struct pattern {
        std::string name;
        std::function<void(token_stream&, support::rng&)> add;
    };
    std::vector<pattern> patterns;
    for (std::size_t back = 1; back <= 18; ++back) {
        // The group's last token and the next group's first both copy from
        // `back` bytes back, overlapping their own output where shorter.
        patterns.push_back({"from " + std::to_string(back) + " back across a group's edge",
                            [back](token_stream& s, support::rng& rng) {
                                while (s.in_group != 7)
                                    s.literal(static_cast<std::uint8_t>(rng.below(256)));
                                s.copy(back, 18);
                                s.copy(back, 3 + back % 16);
                                s.copy(back, std::min<std::size_t>(18, back + 1));
                                s.literal(static_cast<std::uint8_t>(rng.below(256)));
                            }});
    }
    patterns.push_back({"copies first, from far and near", [](token_stream& s, support::rng& rng) {
                            s.copy(4096, 18);
                            s.copy(1, 18);
                            s.copy(7, 12);
                            s.literal(static_cast<std::uint8_t>(rng.below(256)));
                            s.copy(3, 10);
                        }});
    patterns.push_back({"literal runs across group edges", [](token_stream& s, support::rng& rng) {
                            for (int k = 0; k < 13; ++k)
                                s.literal(static_cast<std::uint8_t>(rng.below(256)));
                            s.copy(20 + rng.below(100), 5);
                            for (int k = 0; k < 11; ++k)
                                s.literal(static_cast<std::uint8_t>(rng.below(256)));
                        }});
    patterns.push_back({"eight near copies in a group", [](token_stream& s, support::rng& rng) {
                            while (s.in_group != 8)
                                s.literal(static_cast<std::uint8_t>(rng.below(256)));
                            for (std::size_t back = 1; back <= 8; ++back)
                                s.copy(back + rng.below(8), 3 + rng.below(16));
                        }});
    for (const pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        support::rng rng = support::seeded(19);
        token_stream s;
        while (s.written < 9000)
            p.add(s, rng);
        expect_as_byte_at_a_time(s.payload, s.written, 97);
        bytes expected = reference_decode(s.payload.data(), s.payload.size(), UINT32_MAX);
        for (group_path path : paths_here()) {
            SCOPED_TRACE(path_name(path));
            for (std::size_t short_by = 0; short_by <= 18; ++short_by) {
                decoded_in_memory m = decode_in_memory(path, s.payload, UINT32_MAX, expected.size() - short_by);
                EXPECT_EQ(m.result, expected.size());
                EXPECT_TRUE(m.untouched_past);
                EXPECT_TRUE(std::equal(m.out.begin(), m.out.end(), expected.begin()) &&
                            m.out.size() == expected.size() - short_by)
                    << "short by " << short_by;
            }
        }
    }
}

TEST(DecodeStream, NeverAsksPastThePayload) {
    // The payload's declared size is smaller than the bytes behind it.
    bytes stream = {0x01, 0x41, 0xFF, 0x42};
    support::memory_source src{stream.data(), stream.size()};
    support::memory_sink sink;
    decode_stream(support::source_of(src), 2, support::sink_of(sink), 100);
    EXPECT_EQ(src.given, 2u);
    EXPECT_EQ(sink.data, (bytes{0x41}));
}

TEST(DecodeStream, StreamEndingBeforeThePayloadEndsDecoding) {
    bytes payload = {0xFF, 0x41, 0x42, 0x43, 0x44};
    decoded d = decode(payload, 100, 3);
    EXPECT_EQ(d.out, (bytes{0x41, 0x42}));
}

// The payload bytes the decoded tokens took, on every way through groups,
// whatever the pieces the payload comes in.
TEST(DecodeStream, ConsumedCases) {
    struct {
        const char* name;
        bytes payload;
        std::uint32_t original_size;
        std::size_t stream_length;
        std::uint64_t written, consumed;
    } cases[] = {
        {"empty payload, size 0", {}, 0, SIZE_MAX, 0, 0},
        {"size 0 takes nothing", {0x01, 'A'}, 0, SIZE_MAX, 0, 0},
        {"one literal", {0x01, 'A'}, 1, SIZE_MAX, 1, 2},
        {"a literal after the end", {0x03, 'A', 'B'}, 1, SIZE_MAX, 2, 3},
        // The one byte after the end begins a copy, which is cut off: the
        // output is the original size, and one byte is left.
        {"half a copy after the end", {0x01, 'A', 0xEE}, 1, SIZE_MAX, 1, 2},
        {"a flag byte after the last group", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x00}, 8, SIZE_MAX, 8, 9},
        {"a copy cut off", {0x00, 0xEF}, 3, SIZE_MAX, 0, 1},
        {"a flag byte alone", {0x00}, 3, SIZE_MAX, 0, 1},
        {"literals and copies", {0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F}, 38, SIZE_MAX, 38, 7},
        // The stream gives 3 of the 5 bytes: only what came is counted.
        {"stream ending early", {0xFF, 0x41, 0x42, 0x43, 0x44}, 100, 3, 2, 3},
    };
    for (const auto& c : cases)
        for (group_path path : paths_here())
            for (std::size_t piece : {std::size_t{1}, SIZE_MAX}) {
                support::memory_source src{c.payload.data(), std::min(c.stream_length, c.payload.size()), piece};
                support::memory_sink sink;
                std::uint64_t consumed = 99;
                std::uint64_t r =
                    decode_stream_by(path, support::source_of(src), static_cast<std::uint32_t>(c.payload.size()),
                                     support::sink_of(sink), c.original_size, &consumed);
                EXPECT_EQ(r, c.written) << c.name << ", pieces of " << piece;
                EXPECT_EQ(consumed, c.consumed) << c.name << ", pieces of " << piece;
            }
    // In memory, the payload what the stream gives, into a buffer of the
    // original size: the same counts.
    for (const auto& c : cases)
        for (group_path path : paths_here()) {
            std::size_t n = std::min(c.stream_length, c.payload.size());
            bytes out(c.original_size);
            std::uint64_t consumed = 99;
            std::uint64_t r = decode_memory_by(path, c.payload.data(), static_cast<std::uint32_t>(n), out.data(),
                                               out.size(), c.original_size, &consumed);
            EXPECT_EQ(r, c.written) << c.name << ", in memory";
            EXPECT_EQ(consumed, c.consumed) << c.name << ", in memory";
        }
}

// Decoded to the original size with every byte consumed, exactly when the
// walk of the tokens finds the payload well-formed: packed data as made, cut
// short, with bytes after it, with another size in its header, and noise.
TEST(DecodeStream, CountsTellWellFormed) {
    support::rng r = support::seeded(32);
    for (int round = 0; round < 400; ++round) {
        bytes data = round % 3 == 0 ? support::text_like(r.below(5000), static_cast<std::uint64_t>(round))
                                    : support::binary_like(r.below(3000), static_cast<std::uint64_t>(round));
        support::memory_source plain{data.data(), data.size()};
        support::memory_sink packed;
        encode_stream(support::source_of(plain), support::sink_of(packed));
        bytes payload = packed.data;
        auto original = static_cast<std::uint32_t>(data.size());
        switch (round % 5) {
        case 1:
            payload.resize(payload.size() - std::min<std::size_t>(payload.size(), r.below(3) + 1));
            break;
        case 2:
            for (std::uint32_t k = r.below(3) + 1; k != 0; --k)
                payload.push_back(static_cast<std::uint8_t>(r.next() >> 56));
            break;
        case 3:
            original = original + r.below(5) - 2;
            break;
        case 4:
            for (auto& b : payload)
                b = static_cast<std::uint8_t>(r.next() >> 56);
            break;
        }
        payload_walk w = start_walk(original);
        walk_payload(w, payload.data(), payload.size());
        bool well_formed = verdict_of(w).form == payload_form::well_formed;
        for (group_path path : paths_here()) {
            support::memory_source src{payload.data(), payload.size(), round % 2 == 0 ? SIZE_MAX : r.below(40) + 1};
            support::memory_sink sink;
            std::uint64_t consumed = 0;
            std::uint64_t written =
                decode_stream_by(path, support::source_of(src), static_cast<std::uint32_t>(payload.size()),
                                 support::sink_of(sink), original, &consumed);
            EXPECT_EQ(written == original && consumed == payload.size(), well_formed) << round;
            bytes out(original);
            consumed = 0;
            written = decode_memory_by(path, payload.data(), static_cast<std::uint32_t>(payload.size()), out.data(),
                                       out.size(), original, &consumed);
            EXPECT_EQ(written == original && consumed == payload.size(), well_formed) << round << ", in memory";
        }
    }
}

TEST(DecodeStream, StopsAtAFailedWrite) {
    // A long run of zeros: 4000 copies of 18 bytes, far more than one
    // buffer of output.
    bytes payload;
    for (int g = 0; g < 500; ++g) {
        payload.push_back(0x00);
        for (int t = 0; t < 8; ++t)
            payload.insert(payload.end(), {0x00, 0x0F});
    }
    support::memory_source src{payload.data(), payload.size()};
    support::memory_sink sink;
    sink.fail_after = 0;
    decode_stream(support::source_of(src), static_cast<std::uint32_t>(payload.size()), support::sink_of(sink), 72000);
    EXPECT_EQ(sink.writes, 1);
    EXPECT_TRUE(sink.data.empty());
}

// Token streams no encoder would make, built to reach every way through
// the decoder, on each way through groups this processor has: literal
// shares from none to all (the portable way picks its way by them), copies
// from 1 to 4096 bytes back with many under 16 (they overlap their own
// output), lengths 3 to 18, and payloads long enough to cross its input and
// output buffers. Each is decoded whole, stopped at an original size
// mid-way, and cut off mid-token, against the byte-at-a-time decoder.
TEST(DecodeStream, SameBytesAsTheByteAtATimeDecoder) {
    std::mt19937 rng(2026);
    for (unsigned literal_percent : {0u, 10u, 50u, 90u, 100u}) {
        for (unsigned near_percent : {0u, 30u}) {
            bytes payload;
            std::uint64_t written = 0;
            while (payload.size() < 700 * 1024) {
                std::size_t flag_at = payload.size();
                payload.push_back(0);
                for (int bit = 0; bit < 8; ++bit) {
                    if (rng() % 100 < literal_percent) {
                        payload[flag_at] |= static_cast<std::uint8_t>(1u << bit);
                        payload.push_back(static_cast<std::uint8_t>(rng()));
                        ++written;
                        continue;
                    }
                    std::size_t back = rng() % 100 < near_percent ? 1 + rng() % 20 : 1 + rng() % 4096;
                    std::size_t length = 3 + rng() % 16;
                    std::size_t src = (4096 - 18 + written - back) & 4095;
                    payload.push_back(static_cast<std::uint8_t>(src));
                    payload.push_back(static_cast<std::uint8_t>((src >> 8) << 4 | (length - 3)));
                    written += length;
                }
            }
            SCOPED_TRACE(testing::Message() << literal_percent << "% literals, " << near_percent << "% near");
            expect_as_byte_at_a_time(payload, written);
        }
    }
}

// Copies of 17 and 18 bytes (moved in two steps) and copies from 1 to 17
// bytes back (overlapping their own output where shorter than their length,
// taken apart from the rest of their group), in every place of groups of
// every shape: for each flag byte and each copy in it, that copy from each
// distance from 1 to 17 with lengths on both sides of it and of 16, the
// group's other copies mostly long ones too, far or near. The stream runs
// past the decoder's input and output buffers, so that their ends fall
// among such groups.
TEST(DecodeStream, LongAndNearCopiesInEveryPlaceOfAGroup) {
    support::rng rng = support::seeded(17);
    token_stream s;
    for (unsigned i = 0; i < 64; ++i)
        s.literal(static_cast<std::uint8_t>(rng.below(256)));
    auto some_copy = [&] {
        switch (rng.below(4)) {
        case 0:
        case 1:
            s.copy(18 + rng.below(4096 - 17), 17 + rng.below(2));  // long, far
            break;
        case 2:
            s.copy(1 + rng.below(17), 3 + rng.below(16));  // near
            break;
        default:
            s.copy(1 + rng.below(4096), 3 + rng.below(16));
        }
    };
    for (unsigned bits = 0; bits < 255; ++bits) {
        for (unsigned k = 0; k < 8; ++k) {
            if (bits >> k & 1)
                continue;
            for (std::size_t back = 1; back <= 17; ++back) {
                for (std::size_t length :
                     {std::size_t{3}, back, back + 1, std::size_t{16}, std::size_t{17}, std::size_t{18}}) {
                    if (length < 3 || length > 18)
                        continue;
                    while (s.in_group != 8)
                        s.literal(static_cast<std::uint8_t>(rng.below(256)));
                    for (unsigned t = 0; t < 8; ++t) {
                        if (bits >> t & 1)
                            s.literal(static_cast<std::uint8_t>(rng.below(256)));
                        else if (t == k)
                            s.copy(back, length);
                        else
                            some_copy();
                    }
                }
            }
        }
    }
    ASSERT_GT(s.payload.size(), 2u * 64 * 1024);
    ASSERT_GT(s.written, 2u * 512 * 1024);
    expect_as_byte_at_a_time(s.payload, s.written, 4099);
}

// Groups of eight copies from 1 byte back (runs of one byte, which the
// SSSE3 way fills at once) among groups that fall just short of one: a
// literal in place of a copy, one copy from 2 back, or from up to 40 back,
// or from far back; at the very start (the window's zeros), after a group
// of literals, after other runs, out of step with the groups, and in a
// stream long enough to cross the output buffer's end.
TEST(DecodeStream, RunsOfOneByte) {
    support::rng rng = support::seeded(18);
    token_stream s;
    for (unsigned t = 0; t < 8; ++t)
        s.copy(1, 18);
    while (s.written < 1200 * 1024) {
        unsigned odd_one = rng.below(8);
        unsigned kind = rng.below(7);
        if (kind == 0) {
            for (unsigned t = 0; t < 8; ++t)
                s.literal(static_cast<std::uint8_t>(rng.below(256)));
        } else if (kind == 1) {
            s.literal(static_cast<std::uint8_t>(rng.below(256)));
        }
        for (unsigned t = 0; t < 8; ++t) {
            std::size_t length = 3 + rng.below(16);
            if (t != odd_one || kind < 3)
                s.copy(1, length);
            else if (kind == 3)
                s.literal(static_cast<std::uint8_t>(rng.below(256)));
            else if (kind == 4)
                s.copy(2, length);
            else if (kind == 5)
                s.copy(1 + rng.below(40), length);
            else
                s.copy(18 + rng.below(4000), 18);
        }
    }
    expect_as_byte_at_a_time(s.payload, s.written, 777);
}
