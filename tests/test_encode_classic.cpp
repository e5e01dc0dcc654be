#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/lzss_format.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "compressor/encode_classic.h"
#include "decompressor/decode.h"
#include "tests/support/data_gen.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reference_codecs.h"

namespace {

using namespace lzss;
using support::binary_like;
using support::bytes;
using support::plain_classic_encode;
using support::random_like;
using support::text_like;

// Sources hand out odd-sized pieces, as a real stream may.
constexpr std::size_t odd_piece = 7777;

bytes classic(const bytes& data, std::size_t piece = odd_piece) {
    support::memory_source src{data.data(), data.size(), piece};
    support::memory_sink sink;
    encode_result r = encode_classic(support::source_of(src), support::sink_of(sink));
    EXPECT_EQ(r.consumed, data.size());
    EXPECT_EQ(r.produced, sink.data.size());
    EXPECT_FALSE(r.write_failed);
    return sink.data;
}

bytes optimal(const bytes& data) {
    support::memory_source src{data.data(), data.size(), odd_piece};
    support::memory_sink sink;
    encode_stream(support::source_of(src), support::sink_of(sink));
    return sink.data;
}

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// A token the way a test writes it down, and the payload of a list of them
// (flag bytes and groups of eight), for the cases too long to spell out
// byte by byte.
struct token {
    bool literal;
    std::uint8_t byte;
    std::size_t pos;
    std::uint32_t len;
};
token lit(std::uint8_t b) { return {true, b, 0, 0}; }
token cp(std::size_t pos, std::uint32_t len) { return {false, 0, pos, len}; }

bytes payload_of(const std::vector<token>& tokens) {
    bytes out;
    std::size_t flag_at = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (k % 8 == 0) {
            flag_at = out.size();
            out.push_back(0);
        }
        if (tokens[k].literal) {
            out[flag_at] = static_cast<std::uint8_t>(out[flag_at] | 1u << (k % 8));
            out.push_back(tokens[k].byte);
        } else {
            std::uint8_t t[2];
            pack_copy(t, tokens[k].pos, tokens[k].len);
            out.insert(out.end(), t, t + 2);
        }
    }
    return out;
}

// 4096 bytes, none of them zero, in which no two bytes in a row come twice:
// no 3-byte match anywhere in it, nor against the initial zeros. Pairs of
// a high byte 0x80 + i / 64 and a low byte 0x01 + i % 64 for i from 0 to
// 2047; the pairs (high, low) differ by i, and so do the pairs (low of i,
// high of i + 1).
bytes no_repeats() {
    bytes u;
    for (std::size_t i = 0; i < 2048; ++i) {
        u.push_back(static_cast<std::uint8_t>(0x80 + i / 64));
        u.push_back(static_cast<std::uint8_t>(0x01 + i % 64));
    }
    return u;
}

// The first d bytes of no_repeats(), then its first 24 again: a repeat at
// distance d and nothing else to match.
bytes repeat_at(std::size_t d) {
    bytes u = no_repeats();
    bytes b(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(d));
    b.insert(b.end(), u.begin(), u.begin() + 24);
    return b;
}

std::vector<token> literals(const bytes& b) {
    std::vector<token> t;
    for (std::uint8_t x : b)
        t.push_back(lit(x));
    return t;
}

}  // namespace

TEST(EncodeClassic, HandWorkedPayloads) {
    // Ring positions as the copies name them: the data's first byte goes
    // to 4078 (0xFEE), the initial zeros' trees hold 4060 (0xFDC) to 4077.
    // A copy token is the position's low byte, then its high nibble over
    // the length less 3.
    const struct {
        const char* name;
        bytes data;
        bytes payload;
    } cases[] = {
        // No input, no group: the header alone.
        {"empty", {}, {}},
        // 41 goes into tree 0x41, empty: best length 0, a literal.
        // 01: flags, one literal.
        {"one byte", of("A"), {0x01, 0x41}},
        // 41: tree 0x41 is empty, a literal. Then 4079, key 41 41 41 00...,
        // meets 4078, key 41 41 41 41 00...: they differ at index 3, a match
        // of 3 at 4078, n = 3 left, so it stands. EE F0: position 0xFEE,
        // length 3. 01: a literal, then a copy.
        {"AAAA", of("AAAA"), {0x01, 0x41, 0xEE, 0xF0}},
        // The whole ring is zero, so every key is: 4076 replaces 4077 in
        // tree 0, 4075 replaces 4076, and so on down to 4060, which 4078
        // meets, equal in all 18 bytes. The match of 18 is cut to n = 3:
        // DC F0, 3 bytes from 4060. 00: one copy.
        {"3 zeros, from the initial window", bytes(3, 0x00), {0x00, 0xDC, 0xF0}},
        // DC FF: 18 bytes from 4060, as above. Two more bytes are read into
        // positions 0 and 1, after which the input has ended; r goes on to
        // 0 with n falling to 2, each position replacing the one before in
        // tree 0. At r = 0 the match is 4095, all 18, cut to n = 2: a
        // literal 00; then at r = 1 (n = 1), another. 06: a copy, two
        // literals.
        {"20 zeros, the last match cut to 2", bytes(20, 0x00), {0x06, 0xDC, 0xFF, 0x00, 0x00}},
        // As with 20, but n = 3 at r = 0: FF F0, 3 bytes from 4095 (the
        // decoder's 4095, 0 and 1, written as it copies). 00: two copies.
        {"21 zeros, the last match cut to 3", bytes(21, 0x00), {0x00, 0xDC, 0xFF, 0xFF, 0xF0}},
        // DC FF from 4060, then FF FF: 18 bytes from 4095, the one
        // position left in tree 0 when r is 0.
        {"36 zeros", bytes(36, 0x00), {0x00, 0xDC, 0xFF, 0xFF, 0xFF}},
        // 41: literal (tree 0x41 empty). Then 4079, key 00 00 00 41 00 00
        // 00 00...: tree 0 is the chain 4077, 4076, ..., 4060, each the
        // left child of the one before. 4077 (00 41...) gives 1, 4076 (00
        // 00 41...) 2, 4075 (00 00 00 41 00 00 00 41...) 7 (index 7: 00
        // below 41, left), 4074 (00 00 00 00 41...) differs at index 3 and
        // sends it right, to an empty child. The match of 7 at 4075 is cut
        // to n = 6: EB F3, from 0xFEB: the initial 00 00 00, then the 41 and
        // what the copy itself writes. 01: a literal, a copy.
        {"zeros before and after, cut to 6", {0x41, 0, 0, 0, 0x41, 0, 0}, {0x01, 0x41, 0xEB, 0xF3}},
        // Eight literals fill a group (FF), the ninth opens another (01).
        {"nine literals", of("ABCDEFGHI"), {0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x01, 'I'}},
        // a b r a c a d: literals; the second a (acad...) and the third
        // (adab...) agree with the a's before them for one byte only. Then
        // 4085, key a b r a 00..., meets 4078 (a b r a c...) for 4 bytes,
        // n = 4: EE F1. Eight tokens, seven literals: 7F, and no second
        // group.
        {"abracadabra", of("abracadabra"), {0x7F, 'a', 'b', 'r', 'a', 'c', 'a', 'd', 0xEE, 0xF1}},
        // a b c X: literals. abcY at 4082 meets 4078 (abcX): 3 bytes, EE F0;
        // it goes right of 4078 (Y above X). Y: literal. abcZ at 4086 meets
        // 4078 first (3 bytes, Z above X: right), then 4082 (3 bytes too):
        // the one found first stays, EE F0 again, not 4082 (F2 F0). Z:
        // literal. Flags, low bit first: 1 1 1 1 0 1 0 1 = AF.
        {"a tie goes to the match found first",
         of("abcXabcYabcZ"),
         {0xAF, 'a', 'b', 'c', 'X', 0xEE, 0xF0, 'Y', 0xEE, 0xF0, 'Z'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classic(c.data), c.payload) << c.name;
        EXPECT_EQ(classic(c.data, 1), c.payload) << c.name << ", a byte a read";
    }
}

TEST(EncodeClassic, RepeatsAtTheEdgeOfTheTrees) {
    // The trees hold positions r - 4078 to r: s = r + 18 = r - 4078 is the
    // oldest, and it leaves before the next input byte overwrites it. The
    // 17 positions after r hold the lookahead, so the data 4079 to 4096
    // bytes back is no longer in the ring at all.
    const bytes u = no_repeats();

    // Distance 4078: when r reaches the repeat (at 4060), s = 4078 still
    // holds the data's first bytes. EE FF: all 18 from 4078. Then r = 4078
    // and s = 0, which holds byte 18 on; only 6 bytes are left (n = 6).
    // r's key is those 6, then what the ring still holds past them:
    // positions 4084 to 4095, bytes 6 to 17 from the first pass. Position
    // 0's key is bytes 18 to 35, and byte 6 (0x80) happens to equal byte
    // 24: the keys agree for 7 bytes, and the match is cut to n = 6: 00 03.
    // 4078 literals make 509 groups and 6 tokens: the group of the 6 and
    // the two copies has flags 3F.
    {
        std::vector<token> t = literals(bytes(u.begin(), u.begin() + 4078));
        t.push_back(cp(4078, 18));
        t.push_back(cp(0, 6));
        bytes expected = payload_of(t);
        EXPECT_EQ(expected[509 * 9], 0x3F);
        EXPECT_EQ(classic(repeat_at(4078)), expected);
    }
    // Distances 4079, 4095 and 4096: the first copy of a repeated byte is
    // at r + 17, r + 1 and r itself, all lookahead by then, so every token
    // is a literal.
    for (std::size_t d : {std::size_t{4079}, std::size_t{4095}, std::size_t{4096}}) {
        bytes data = repeat_at(d);
        EXPECT_EQ(classic(data), payload_of(literals(data))) << d;
    }
}

namespace {

// Runs of one byte of every length up to a few hundred, and stretches
// that repeat at one distance: equal keys everywhere.
bytes runs_like(std::size_t size, std::uint64_t seed) {
    support::rng r = support::seeded(seed);
    bytes b;
    while (b.size() < size) {
        if (r.below(4) == 0 && !b.empty()) {
            std::size_t from = b.size() - std::min<std::size_t>(b.size(), 1 + r.below(5000));
            for (std::size_t k = 0, n = r.below(300); k < n; ++k)
                b.push_back(b[from + k]);
        } else {
            b.insert(b.end(), 1 + r.below(r.below(2) ? 20 : 400), static_cast<std::uint8_t>("ab\0z"[r.below(4)]));
        }
    }
    b.resize(size);
    return b;
}

bytes zeros_like(std::size_t size, std::uint64_t) { return bytes(size, 0x00); }

// How far the keys at ring positions a and b agree, up to 18 bytes.
std::size_t agree(const std::uint8_t* ring, std::size_t a, std::size_t b) {
    std::size_t k = 0;
    while (k < 18 && ring[a + k] == ring[b + k])
        ++k;
    return k;
}

// The payload against a model without trees: the same ring and the same
// steps, a flag for each position the trees hold, and at each token the
// longest match over all of them by a plain scan. The lengths, literals
// and copies must be the model's; a copy's position must be held and
// agree that far (which of equal matches it names is the trees' choice).
void check_against_scan(const bytes& data, const bytes& payload) {
    std::uint8_t ring[4096 + 17] = {};
    bool held[4096] = {};
    auto store = [&](std::size_t pos, std::uint8_t b) {
        ring[pos] = b;
        if (pos < 17)
            ring[4096 + pos] = b;
    };
    std::size_t r = 4078, s = 0, n = 0, next = 0, at = 0;
    while (n < 18 && next < data.size())
        store(r + n++, data[next++]);
    for (std::size_t p = 4060; p <= 4078; ++p)
        held[p] = n > 0;
    unsigned flags = 0, left = 0;
    while (n > 0) {
        std::size_t longest = 0;
        for (std::size_t p = 0; p < 4096 && longest < 18; ++p)
            if (held[p] && p != r)
                longest = std::max(longest, agree(ring, r, p));
        const std::size_t len = std::min(longest, n);
        if (left == 0) {
            ASSERT_LT(at, payload.size());
            flags = payload[at++];
            left = 8;
        }
        const bool is_literal = flags & 1;
        flags >>= 1;
        --left;
        std::size_t step = 1;
        if (len < 3) {
            ASSERT_TRUE(is_literal) << "at " << next - n;
            ASSERT_LT(at, payload.size());
            ASSERT_EQ(payload[at++], ring[r]) << "at " << next - n;
        } else {
            ASSERT_FALSE(is_literal) << "at " << next - n;
            ASSERT_LE(at + 2, payload.size());
            const std::size_t pos = copy_source(&payload[at]);
            ASSERT_EQ(copy_length(&payload[at]), len) << "at " << next - n;
            ASSERT_TRUE(held[pos] && pos != r && agree(ring, r, pos) == longest) << "at " << next - n;
            at += 2;
            step = len;
        }
        for (std::size_t k = 0; k < step; ++k) {
            held[s] = false;
            if (next < data.size())
                store(s, data[next++]);
            else
                --n;
            s = (s + 1) & 4095;
            r = (r + 1) & 4095;
            held[r] = n > 0;
        }
    }
    EXPECT_EQ(at, payload.size());
}

struct kind {
    const char* name;
    bytes (*make)(std::size_t, std::uint64_t);
};
const kind kinds[] = {
    {"text", text_like}, {"binary", binary_like}, {"random", random_like}, {"zeros", zeros_like}, {"runs", runs_like},
};

}  // namespace

TEST(EncodeClassic, SameBytesAsThePlainAlgorithm) {
    // Every kind of data, from one byte to a few MiB, and the repeats at
    // the trees' edge.
    for (const kind& k : kinds) {
        for (std::size_t size :
             {std::size_t{1}, std::size_t{19}, std::size_t{4097}, std::size_t{70001}, std::size_t{1024 * 1024 + 3}}) {
            const bytes data = k.make(size, size + 7);
            EXPECT_TRUE(classic(data) == plain_classic_encode(data)) << k.name << ", " << size;
        }
    }
    EXPECT_TRUE(classic(text_like(4 * 1024 * 1024, 21)) == plain_classic_encode(text_like(4 * 1024 * 1024, 21)));
    for (std::size_t d : {std::size_t{4078}, std::size_t{4079}, std::size_t{4095}, std::size_t{4096}})
        EXPECT_TRUE(classic(repeat_at(d)) == plain_classic_encode(repeat_at(d))) << d;
    // The hand-worked cases agree with the plain algorithm too.
    EXPECT_EQ(plain_classic_encode(of("AAAA")), (bytes{0x01, 0x41, 0xEE, 0xF0}));
    EXPECT_EQ(plain_classic_encode(bytes(21, 0x00)), (bytes{0x00, 0xDC, 0xFF, 0xFF, 0xF0}));
}

TEST(EncodeClassic, GreedyLongestMatchesAsAPlainScanFindsThem) {
    for (const kind& k : kinds) {
        for (std::size_t size : {std::size_t{37}, std::size_t{4097}, std::size_t{40000}}) {
            bytes data = k.make(size, size + 5);
            check_against_scan(data, classic(data));
        }
    }
    for (std::size_t d : {std::size_t{4078}, std::size_t{4079}, std::size_t{4096}})
        check_against_scan(repeat_at(d), classic(repeat_at(d)));
}

TEST(EncodeClassic, RoundTrips) {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 40; ++n)
        sizes.push_back(n);
    for (std::size_t n : {4095u, 4096u, 4097u, 16383u, 16384u, 16385u, 3u * 1024 * 1024 + 5})
        sizes.push_back(n);
    for (const kind& k : kinds) {
        for (std::size_t size : sizes) {
            const bytes data = k.make(size, size * 3 + 1);
            const bytes payload = classic(data);
            const auto original = static_cast<std::uint32_t>(size);
            const auto payload_size = static_cast<std::uint32_t>(payload.size());

            support::memory_source src{payload.data(), payload.size(), odd_piece};
            support::memory_sink sink;
            EXPECT_EQ(decode_stream(support::source_of(src), payload_size, support::sink_of(sink), original), size);
            EXPECT_TRUE(sink.data == data) << k.name << ", " << size;
            EXPECT_TRUE(support::reference_decode(payload.data(), payload.size(), original) == data)
                << k.name << ", " << size;

            payload_walk w = start_walk(original);
            walk_payload(w, payload.data(), payload.size());
            EXPECT_EQ(verdict_of(w).form, payload_form::well_formed) << k.name << ", " << size;
            EXPECT_EQ(w.end_of_data, payload.size()) << k.name << ", " << size;
            // Never more than all literals.
            EXPECT_LE(payload.size(), size + (size + 7) / 8) << k.name << ", " << size;
        }
    }
}

TEST(EncodeClassic, PiecesOfAnySizeGiveTheSameBytes) {
    const bytes data = text_like(200 * 1024 + 3, 11);
    const bytes whole = classic(data, SIZE_MAX);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{8192}, odd_piece})
        EXPECT_TRUE(classic(data, piece) == whole) << piece;
}

namespace {

// A source that counts the calls made after it has said it has ended.
struct ending_source {
    const bytes* data;
    std::size_t given = 0;
    bool ended = false;
    int asked_after = 0;
};
std::size_t read_ending(void* context, std::uint8_t* out, std::size_t n) {
    auto* s = static_cast<ending_source*>(context);
    if (s->ended) {
        ++s->asked_after;
        return 0;
    }
    std::size_t k = std::min({n, s->data->size() - s->given, odd_piece});
    if (k != 0)  // an empty input has no bytes to point at
        std::memcpy(out, s->data->data() + s->given, k);
    s->given += k;
    s->ended = k == 0;
    return k;
}

}  // namespace

TEST(EncodeClassic, TheSourceIsNotAskedAgainOnceItHasEnded) {
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{18}, std::size_t{19}, std::size_t{50000}}) {
        const bytes data = text_like(size, 12);
        ending_source src{&data};
        support::memory_sink sink;
        encode_result r = encode_classic(byte_source{read_ending, &src}, support::sink_of(sink));
        EXPECT_EQ(r.consumed, size);
        EXPECT_EQ(src.asked_after, 0) << size;
        EXPECT_TRUE(sink.data == classic(data)) << size;
    }
}

namespace {

// A sink that takes `fail_after` bytes and then fails, counting the calls
// made after the first failure.
struct failing_sink {
    std::size_t fail_after;
    bytes data;
    int writes = 0;
    bool failed = false;
    int asked_after = 0;
};
bool write_failing(void* context, const std::uint8_t* in, std::size_t n) {
    auto* s = static_cast<failing_sink*>(context);
    ++s->writes;
    if (s->failed)
        ++s->asked_after;
    if (s->failed || n > s->fail_after - s->data.size()) {
        s->failed = true;
        return false;
    }
    s->data.insert(s->data.end(), in, in + n);
    return true;
}

}  // namespace

TEST(EncodeClassic, AFailedWriteStopsIt) {
    const bytes data = text_like(1024 * 1024, 13);
    const bytes whole = classic(data);
    for (std::size_t fail_after : {std::size_t{0}, std::size_t{100}, std::size_t{8192}, std::size_t{50001}}) {
        support::memory_source src{data.data(), data.size(), odd_piece};
        failing_sink sink{fail_after, {}};
        encode_result r = encode_classic(support::source_of(src), byte_sink{write_failing, &sink});
        EXPECT_TRUE(r.write_failed) << fail_after;
        // What was written is the payload's start, all of it counted; the
        // failed write was the last one; the input was not read to its end.
        EXPECT_TRUE(sink.failed) << fail_after;
        EXPECT_EQ(sink.asked_after, 0) << fail_after;
        EXPECT_EQ(r.produced, sink.data.size()) << fail_after;
        EXPECT_LE(sink.data.size(), fail_after);
        EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), whole.begin())) << fail_after;
        EXPECT_LT(src.given, data.size()) << fail_after;
        EXPECT_EQ(r.consumed, src.given) << fail_after;
    }
    // A small payload fails in the one write at the end.
    const bytes small = of("abracadabra");
    support::memory_source src{small.data(), small.size()};
    failing_sink sink{0, {}};
    encode_result r = encode_classic(support::source_of(src), byte_sink{write_failing, &sink});
    EXPECT_TRUE(r.write_failed);
    EXPECT_EQ(r.produced, 0u);
    EXPECT_EQ(sink.writes, 1);
}

TEST(EncodeClassic, LargerThanTheOptimalParse) {
    const struct {
        const char* name;
        bytes data;
    } cases[] = {
        {"text", text_like(4 * 1024 * 1024, 14)},
        {"binary", binary_like(4 * 1024 * 1024, 15)},
    };
    for (const auto& c : cases) {
        const std::size_t greedy = classic(c.data).size();
        const std::size_t best = optimal(c.data).size();
        const double more = 100.0 * (static_cast<double>(greedy) / static_cast<double>(best) - 1.0);
        std::printf("classic %zu, optimal %zu bytes of %zu %s: %+.2f %%\n", greedy, best, c.data.size(), c.name, more);
        RecordProperty(std::string(c.name) + "_classic_over_optimal_percent", std::to_string(more));
        if (std::string(c.name) == "text") {
            EXPECT_GE(greedy, best);
        }
    }
}
