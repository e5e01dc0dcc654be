#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
using support::random_like;
using support::text_like;

// Sources hand out odd-sized pieces, as a real stream may.
constexpr std::size_t odd_piece = 7777;

bytes encode(const bytes& data, unsigned threads = 1) {
    support::memory_source src{data.data(), data.size(), odd_piece};
    support::memory_sink sink;
    encode_result r = encode_stream(support::source_of(src), support::sink_of(sink), threads);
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

namespace {

// Runs of one byte, of every length from 1 to a few hundred, and stretches
// that repeat at one distance: nodes with equal keys everywhere.
bytes runs_like(std::size_t size, std::uint64_t seed) {
    support::rng r = support::seeded(seed);
    bytes b;
    while (b.size() < size) {
        if (r.below(4) == 0) {
            std::size_t from = b.size() - std::min<std::size_t>(b.size(), 1 + r.below(5000));
            for (std::size_t k = 0, n = r.below(300); k < n && from + k < b.size(); ++k)
                b.push_back(b[from + k]);
        } else {
            b.insert(b.end(), 1 + r.below(r.below(2) ? 20 : 400), static_cast<std::uint8_t>("ab\0z"[r.below(4)]));
        }
    }
    b.resize(size);
    return b;
}

// A source that gives `size` bytes and then fails, as a file that cannot
// be read further: 0, and more bytes if it is asked again.
struct failing_source {
    const bytes* data;
    std::size_t size;
    std::size_t given = 0;
    bool failed = false;
    int asked_after = 0;  // calls after the failure
};
std::size_t read_failing(void* context, std::uint8_t* out, std::size_t n) {
    auto* s = static_cast<failing_source*>(context);
    std::size_t k = std::min(n, s->data->size() - s->given);
    if (s->failed) {
        ++s->asked_after;
    } else {
        k = std::min({k, s->size - s->given, odd_piece});
        if (k == 0) {
            s->failed = true;
            return 0;
        }
    }
    std::memcpy(out, s->data->data() + s->given, k);
    s->given += k;
    return k;
}

// A sink that takes `good` writes and then fails (or throws) on every one.
struct failing_sink {
    int good;
    bool throws = false;
    bytes data;
    int writes = 0;
};
bool write_failing(void* context, const std::uint8_t* in, std::size_t n) {
    auto* s = static_cast<failing_sink*>(context);
    if (s->writes++ >= s->good) {
        if (s->throws)
            throw std::runtime_error("sink");
        return false;
    }
    s->data.insert(s->data.end(), in, in + n);
    return true;
}

}  // namespace

TEST(EncodeStream, ThreadsGiveTheSameBytes) {
    // Threads parse blocks apart, each warmed on the window before them,
    // and the groups run on across blocks: every size around the blocks
    // of 16 KiB and a few bytes past them, where the last positions see
    // fewer than 18 bytes ahead.
    const std::size_t b = 16 * 1024;
    const std::size_t sizes[] = {0,         1,         18,         b - 1,      b,          b + 1,     3 * b + 7,
                                 4 * b + 1, 4 * b + 2, 4 * b + 16, 4 * b + 17, 4 * b + 18, 8 * b + 5, 13 * b + 9};
    struct {
        const char* name;
        bytes (*make)(std::size_t, std::uint64_t);
    } kinds[] = {
        {"text", text_like},
        {"binary", binary_like},
        {"random", random_like},
        {"zeros", [](std::size_t n, std::uint64_t) { return bytes(n, 0x00); }},
        {"runs", runs_like},
        // Every match exactly 4096 bytes back: a job's first position needs
        // the first position of its warming.
        {"period 4096",
         [](std::size_t n, std::uint64_t seed) {
             bytes unit = random_like(4096, seed), repeated;
             while (repeated.size() < n)
                 repeated.insert(repeated.end(), unit.begin(), unit.end());
             repeated.resize(n);
             return repeated;
         }},
    };
    for (const auto& kind : kinds) {
        for (std::size_t size : sizes) {
            bytes data = kind.make(size, size + 41);
            bytes one = encode(data);
            for (unsigned threads : {2u, 3u, 8u})
                EXPECT_TRUE(encode(data, threads) == one) << kind.name << ", " << size << " bytes, " << threads;
        }
    }
    // A few MiB, many jobs in flight at once.
    for (const bytes& data : {text_like(3 * 1024 * 1024 + 11, 42), binary_like(2 * 1024 * 1024 + 3, 43),
                              runs_like(2 * 1024 * 1024 + 2, 44)}) {
        bytes one = encode(data);
        for (unsigned threads : {2u, 3u, 8u})
            EXPECT_TRUE(encode(data, threads) == one) << data.size() << " bytes, " << threads;
    }
}

TEST(EncodeStream, ThreadsStopAtAFailedWrite) {
    // The sink is called from the calling thread only, in order, and never
    // again once it has failed; the workers stop with it, and the input is
    // not read to its end (the jobs in flight are bounded). A sink that
    // throws leaves through encode_stream with the threads ended.
    const bytes data = text_like(4 * 1024 * 1024, 45);
    const bytes whole = encode(data);
    const struct {
        int good;
        bool throws;
        unsigned threads;
    } cases[] = {{0, false, 2}, {0, false, 8}, {3, false, 3}, {0, true, 2}, {5, true, 8}};
    for (const auto& c : cases) {
        support::memory_source src{data.data(), data.size(), odd_piece};
        failing_sink sink{c.good, c.throws, {}};
        lzss::byte_sink out{write_failing, &sink};
        if (c.throws) {
            EXPECT_THROW(encode_stream(support::source_of(src), out, c.threads), std::runtime_error) << c.good;
        } else {
            encode_result r = encode_stream(support::source_of(src), out, c.threads);
            EXPECT_TRUE(r.write_failed) << c.good;
        }
        EXPECT_EQ(sink.writes, c.good + 1) << c.good;
        EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), whole.begin())) << c.good;
        EXPECT_LT(src.given, data.size()) << c.good;
    }
}

TEST(EncodeStream, ThreadsStopWhereTheSourceFails) {
    // A source that fails gives 0, as at its end: what it gave is encoded
    // whole, as by one thread, and it is not asked again.
    const bytes data = text_like(1024 * 1024, 46);
    for (std::size_t fails_at :
         {std::size_t{0}, std::size_t{5}, std::size_t{16384}, std::size_t{65536 + 3}, std::size_t{300000}}) {
        const bytes given(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(fails_at));
        for (unsigned threads : {1u, 4u}) {
            failing_source src{&data, fails_at};
            support::memory_sink sink;
            encode_result r = encode_stream(lzss::byte_source{read_failing, &src}, support::sink_of(sink), threads);
            EXPECT_EQ(r.consumed, fails_at) << fails_at;
            EXPECT_FALSE(r.write_failed) << fails_at;
            EXPECT_EQ(src.asked_after, 0) << fails_at;
            EXPECT_TRUE(sink.data == encode(given)) << fails_at << ", " << threads;
            EXPECT_TRUE(decode_all(sink.data) == given) << fails_at;
        }
    }
}

namespace {

// What a progress hook was told, in order.
std::vector<std::uint64_t> told;
void note_progress(void*, std::uint64_t done) { told.push_back(done); }

}  // namespace

TEST(EncodeStream, ProgressIsToldAboutOnceAMiB) {
    // Every encoder tells the hook, from the calling thread, how far it is:
    // rising, never past the input, about one step of progress_step apart,
    // and the payload is the same bytes as without the hook.
    const bytes data = text_like(5 * 1024 * 1024 + 321, 11);
    for (unsigned threads : {1u, 4u}) {
        for (bool classic : {false, true}) {
            told.clear();
            support::memory_source src{data.data(), data.size(), odd_piece};
            support::memory_sink sink;
            progress_hook hook{note_progress, nullptr};
            encode_result r = classic ? encode_classic(support::source_of(src), support::sink_of(sink), hook)
                                      : encode_stream(support::source_of(src), support::sink_of(sink), threads, hook);
            EXPECT_EQ(r.consumed, data.size());
            support::memory_source plain_src{data.data(), data.size(), odd_piece};
            support::memory_sink plain;
            if (classic)
                encode_classic(support::source_of(plain_src), support::sink_of(plain));
            else
                encode_stream(support::source_of(plain_src), support::sink_of(plain), threads);
            EXPECT_TRUE(sink.data == plain.data) << threads << (classic ? " classic" : "");
            ASSERT_GE(told.size(), 4u) << threads << (classic ? " classic" : "");
            EXPECT_LE(told.size(), 6u) << threads << (classic ? " classic" : "");
            EXPECT_GE(told.front(), progress_step);
            for (std::size_t k = 1; k < told.size(); ++k)
                EXPECT_GE(told[k], told[k - 1] + progress_step) << k;
            EXPECT_LE(told.back(), data.size());
        }
    }
}
