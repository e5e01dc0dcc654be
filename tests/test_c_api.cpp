// libtavol's C interface (lib/tavol.h.in) at its edges: what each function
// refuses and reports, buffers too small, empty input, the same bytes as
// the cores it wraps, memory running out inside it, and several threads
// calling it at once. Linked with the static library, the same objects as
// the shared one: the programs here carry their own C++ runtime, and the
// shared library would bring in a second one
// (tests/lib/check_installed.sh runs a C program on the shared library).
#include <gtest/gtest.h>

#include <barrier>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/payload_check.h"
#include "compressor/encode.h"
#include "decompressor/decode.h"
#include "splitter/bank.h"
#include "tavol.h"
#include "tavol_version.h"
#include "tests/support/data_gen.h"
#include "tests/support/memory_streams.h"

namespace {

using support::bytes;

// The first argument comes by value, so the bytes are added to a copy and the caller's vector
// stays as it was. The tests rely on this when they build several variants from one `good` file.
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes repeat(std::uint8_t byte, std::size_t n) { return bytes(n, byte); }

// Builds a compressed file by hand: the original size as four bytes, highest first, then the
// payload. The size is not compared with the payload, so a test can pair a payload with a wrong
// size; 9 gives 00 00 00 09.
bytes with_header(std::uint32_t original_size, const bytes& payload) {
    bytes file(4);
    file[0] = static_cast<std::uint8_t>(original_size >> 24);
    file[1] = static_cast<std::uint8_t>(original_size >> 16);
    file[2] = static_cast<std::uint8_t>(original_size >> 8);
    file[3] = static_cast<std::uint8_t>(original_size);
    return cat(file, payload);
}

// Needs a file of at least four bytes: with fewer, the start of the range would lie past its end.
bytes payload_of(const bytes& file) { return bytes(file.begin() + 4, file.end()); }

// What the cores themselves make of a whole file, over memory streams.
bytes decode_by_core(const bytes& file) {
    // The core gets the payload without its header. The file must hold at least four bytes, or
    // `file.size() - 4` wraps round to a huge length.
    support::memory_source in{file.data() + 4, file.size() - 4};
    support::memory_sink out;
    // Each byte is widened to 32 unsigned bits before its shift. A plain `file[0] << 24` would be
    // done in int, where a first byte of 80 or more reaches the sign bit.
    std::uint32_t original =
        std::uint32_t{file[0]} << 24 | std::uint32_t{file[1]} << 16 | std::uint32_t{file[2]} << 8 | file[3];
    lzss::decode_stream(support::source_of(in), static_cast<std::uint32_t>(file.size() - 4), support::sink_of(out),
                        original);
    return out.data;
}

// The core's encoder writes the payload alone, so the header is put in front afterwards. The
// result is what tavol_encode is compared with, byte for byte.
bytes encode_by_core(const bytes& input) {
    support::memory_source in{input.data(), input.size()};
    support::memory_sink out;
    lzss::encode_stream(support::source_of(in), support::sink_of(out));
    return with_header(static_cast<std::uint32_t>(input.size()), out.data);
}

bytes encode(const bytes& input) {
    // The bound is an upper limit, so the buffer starts too long and is cut to `written` below.
    // The check is an EXPECT because gtest's ASSERT macros return without a value, which a
    // function returning bytes can't do.
    bytes out(tavol_encode_bound(input.size()));
    std::size_t written = 0;
    EXPECT_EQ(tavol_encode(input.data(), input.size(), out.data(), out.size(), &written), TAVOL_OK);
    out.resize(written);
    return out;
}

// `call(out, capacity, &written)` into buffers too small for `whole`: each
// fails with TAVOL_E_BUFFER_TOO_SMALL, says the size it needs, and holds the
// first `capacity` bytes of `whole` and nothing past them.
template <typename Call>
void expect_too_small(const Call& call, const bytes& whole, std::initializer_list<std::size_t> capacities) {
    // Each capacity must be below `whole.size()`: the buffer has just that many bytes, and
    // `out[capacity]` is read as the guard byte after the call.
    for (std::size_t capacity : capacities) {
        bytes out(whole.size(), 0xA5);
        std::size_t written = 0;
        // With a capacity of 0 the call gets a null pointer, which has to count as a request for
        // the size and not as an invalid argument.
        EXPECT_EQ(call(capacity ? out.data() : nullptr, capacity, &written), TAVOL_E_BUFFER_TOO_SMALL) << capacity;
        // `written` here is the size of the whole result, not the number of bytes stored, so a
        // caller can allocate that much and call again.
        EXPECT_EQ(written, whole.size()) << capacity;
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(capacity), out.begin()))
            << capacity;
        EXPECT_EQ(out[capacity], 0xA5) << capacity << ": written past the capacity";
    }
}

// Files of every shape tavol_decode_lenient takes: well-formed ones of each
// kind of data, and ones that are not (garbage, cut short, a header too
// small or too large for the payload, a group that runs past the size),
// which tavol_decode refuses.
std::vector<std::pair<std::string, bytes>> decodable_files() {
    // In these payloads a flag byte leads a group of up to eight tokens, its lowest bit first: 1
    // is a literal byte, 0 a two-byte copy whose length is the low four bits of its second byte
    // plus 3. So 00 0F copies 15 + 3 = 18 bytes, and eight of them after a zero flag byte make
    // 144, which is 143 past an original size of 1.
    std::vector<std::pair<std::string, bytes>> files = {
        {"empty original, empty payload", with_header(0, {})},
        {"empty original, payload after", with_header(0, {0x01, 0x41})},
        {"one literal", with_header(1, {0x01, 0x41})},
        {"group runs past the size", with_header(2, {0x03, 0x41, 0x42, 0xEF, 0xFF})},
        {"overrun of 143", with_header(1, {0x00, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F,
                                           0x00, 0x0F, 0x00, 0x0F})},
        {"header far above the payload", with_header(1249211252u, {'o', ' ', 'w', 'o', 'r', 'l', 'd'})},
        {"copy token cut in half", with_header(5, {0x01, 0x41, 0xEE})},
    };
    const std::pair<const char*, bytes> inputs[] = {
        {"text", support::text_like(70000, 1)},
        {"binary", support::binary_like(40000, 2)},
        {"random", support::random_like(20000, 3)},
    };
    // Each input gives three files: its encoding, the first half of that encoding, and the raw
    // input itself, whose first four bytes are then read as an original size. All have at least
    // the four bytes that decode_by_core needs.
    for (const auto& [name, input] : inputs) {
        bytes file = encode_by_core(input);
        files.emplace_back(std::string(name) + ", well-formed", file);
        files.emplace_back(std::string(name) + ", cut short",
                           bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)));
        files.emplace_back(std::string(name) + ", read as a compressed file", input);
    }
    return files;
}

TEST(CApi, Version) {
    // The version is checked against the header's string, the build's string and, below, the three
    // numeric parts joined with dots, so a change to one of them alone fails here.
    EXPECT_STREQ(tavol_version(), TAVOL_VERSION_STRING);
    EXPECT_STREQ(tavol_version(), TAVOL_VERSION);  // project()'s, as the programs print it
    EXPECT_EQ(std::to_string(TAVOL_VERSION_MAJOR) + "." + std::to_string(TAVOL_VERSION_MINOR) + "." +
                  std::to_string(TAVOL_VERSION_PATCH),
              TAVOL_VERSION_STRING);
}

TEST(CApi, ErrorTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {TAVOL_OK, "success"},
        {TAVOL_E_INVALID_ARGUMENT, "invalid argument: a NULL pointer where a buffer is needed"},
        {TAVOL_E_NO_MEMORY, "out of memory"},
        {TAVOL_E_BUFFER_TOO_SMALL, "the output buffer is too small for the whole result"},
        {TAVOL_E_TOO_SHORT, "too short: a compressed file has a 4-byte header"},
        {TAVOL_E_TOO_LARGE, "too large for the format (a payload or an input over 4294967295 bytes)"},
        {TAVOL_E_NOT_COMPRESSED, "not compressed: the payload does not decode to exactly the original size"},
        {TAVOL_E_BYTES_AFTER, "bytes after the end of the data"},
        {TAVOL_E_TABLE_OVERRUN, "the bank's size table runs past its end"},
        {TAVOL_E_PIECE_PAST_END, "a piece runs past the end of the bank"},
        {TAVOL_E_PIECE_SIZE, "a piece holds 1 to 65535 bytes"},
        {TAVOL_E_TOO_MANY_PIECES, "too many pieces: a bank holds 20, more only when the data spells their sizes"},
        {TAVOL_E_TRUNCATED, "truncated: the payload ends before the original size is reached"},
        {-1, "unknown error code"},
        {TAVOL_E_TRUNCATED + 1, "unknown error code"},
        {INT_MAX, "unknown error code"},
        {INT_MIN, "unknown error code"},
    };
    // Gathers the texts of the real codes alone. The four rows outside the range share one text on
    // purpose and would spoil the count.
    std::set<std::string> known;
    for (const auto& c : cases) {
        EXPECT_STREQ(tavol_strerror(c.code), c.text) << c.code;
        if (c.code >= TAVOL_OK && c.code <= TAVOL_E_TRUNCATED)
            known.insert(tavol_strerror(c.code));
    }
    // The set is as large as the range of codes only if each code from TAVOL_OK to
    // TAVOL_E_TRUNCATED has a row and a text of its own. A new code past TAVOL_E_TRUNCATED needs a
    // row, and the range's upper end moved here and in the loop.
    EXPECT_EQ(known.size(), std::size_t{TAVOL_E_TRUNCATED + 1}) << "two codes share a text";
}

// The lenient decode gives the core's bytes of every file, as tavolext
// does (and as tavol_decode did before it judged the file first).
TEST(CApi, LenientDecodeGivesTheCoreBytes) {
    for (const auto& [name, file] : decodable_files()) {
        bytes expected = decode_by_core(file);
        std::size_t bound = tavol_decode_bound(file.data(), file.size());
        // The bound may be larger than the result but not smaller, since the call below gets
        // exactly `bound` as its capacity.
        EXPECT_GE(bound, expected.size()) << name;
        // One byte more than the capacity serves as a guard. It also keeps `out.data()` a real
        // pointer when the bound is 0, as it is for an original size of 0.
        bytes out(bound + 1, 0xA5);
        // A value no call would report here, so a call that leaves `written` alone is noticed.
        std::size_t written = 12345;
        ASSERT_EQ(tavol_decode_lenient(file.data(), file.size(), out.data(), bound, &written), TAVOL_OK) << name;
        ASSERT_EQ(written, expected.size()) << name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << name;
        EXPECT_EQ(out[bound], 0xA5) << name << ": written past the capacity";
    }
}

// The strict decode: the core's bytes of a file tavol_check passes, into a
// buffer of the original size; of any other, a failure and nothing written.
TEST(CApi, DecodeGivesTheCoreBytesOfWellFormedFilesOnly) {
    for (const auto& [name, file] : decodable_files()) {
        bytes expected = decode_by_core(file);
        tavol_verdict v{};
        // tavol_check sorts the files, so the list needs no expected code of its own: what it
        // passes must decode, and what it refuses must fail below.
        bool well_formed = tavol_check(file.data(), file.size(), &v) == TAVOL_OK;
        // A well-formed file gets exactly its original size, which must be enough. The others get
        // the full decode bound, so that their failure can't come from a lack of room.
        std::size_t capacity = well_formed ? v.original_size : tavol_decode_bound(file.data(), file.size());
        bytes out(capacity + 1, 0xA5);
        std::size_t written = 12345;
        int code = tavol_decode(file.data(), file.size(), out.data(), capacity, &written);
        // The pointer starts out non-null and the size nonsense, to show that a failure resets
        // both. It points into `out`, so it must not reach tavol_free unless the call has replaced
        // it.
        unsigned char* allocated = out.data();
        std::size_t allocated_size = 12345;
        int alloc_code = tavol_decode_alloc(file.data(), file.size(), &allocated, &allocated_size);
        if (well_formed) {
            ASSERT_EQ(code, TAVOL_OK) << name;
            ASSERT_EQ(written, expected.size()) << name;
            EXPECT_EQ(written, v.original_size) << name;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << name;
            EXPECT_EQ(out[capacity], 0xA5) << name << ": written past the capacity";
            ASSERT_EQ(alloc_code, TAVOL_OK) << name;
            ASSERT_NE(allocated, nullptr) << name;
            EXPECT_EQ(allocated_size, expected.size()) << name;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), allocated)) << name;
            tavol_free(allocated);
        } else {
            EXPECT_NE(code, TAVOL_OK) << name;
            EXPECT_EQ(written, 0u) << name;
            // The buffer is compared whole, guard included: the strict decode has to judge the
            // file before it stores a byte. A buffer that is too small for a good file is
            // different, and does receive the first part.
            EXPECT_EQ(out, bytes(capacity + 1, 0xA5)) << name << ": written on a failure";
            EXPECT_EQ(alloc_code, code) << name;
            EXPECT_EQ(allocated, nullptr) << name;
            EXPECT_EQ(allocated_size, 0u) << name;
        }
    }
}

// What the strict decode says of each kind of file that is not
// well-formed, beside the lenient decode's bytes of the same file and
// tavol_check's verdict.
TEST(CApi, DecodeRefusesWhatIsNotWellFormed) {
    bytes text = support::text_like(5000, 5);
    bytes good = encode(text);
    bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // A complete group of its own, flag byte 01 and one literal, placed after a payload that has
    // already reached its size.
    bytes trailing = cat(good, {0x01, 'x'});
    // There are two expected codes because the decode tells a cut file from one that was never
    // compressed, while tavol_check reports both as not compressed. In the handmade rows, size 5
    // with three payload bytes is truncated, as 3 * 9 = 27 could have reached it; size 9 with no
    // payload at all is not compressed, as 0 * 9 falls short.
    const struct {
        const char* name;
        bytes file;
        int code;
        int check_code;
    } cases[] = {
        {"plain text", text, TAVOL_E_NOT_COMPRESSED, TAVOL_E_NOT_COMPRESSED},
        {"header only, size 9", with_header(9, {}), TAVOL_E_NOT_COMPRESSED, TAVOL_E_NOT_COMPRESSED},
        {"a cut file", cut, TAVOL_E_TRUNCATED, TAVOL_E_NOT_COMPRESSED},
        {"a copy token cut in half", with_header(5, {0x01, 0x41, 0xEE}), TAVOL_E_TRUNCATED, TAVOL_E_NOT_COMPRESSED},
        {"trailing bytes", trailing, TAVOL_E_BYTES_AFTER, TAVOL_E_BYTES_AFTER},
        {"a copy past the size", with_header(2, {0x00, 0xEF, 0xF0}), TAVOL_E_NOT_COMPRESSED, TAVOL_E_NOT_COMPRESSED},
        // The group that reaches the size runs on, so the one-pass decode
        // makes more than the size of both kinds: the walk tells them apart.
        {"a literal after the size in its group", with_header(1, {0xFF, 'a', 'b'}), TAVOL_E_BYTES_AFTER,
         TAVOL_E_BYTES_AFTER},
        {"a copy past the size, a literal after it", with_header(2, {0xFE, 0xEF, 0xF0, 'x'}), TAVOL_E_NOT_COMPRESSED,
         TAVOL_E_NOT_COMPRESSED},
        {"a whole file asking for a byte more",
         with_header(static_cast<std::uint32_t>(text.size() + 1), payload_of(good)), TAVOL_E_TRUNCATED,
         TAVOL_E_NOT_COMPRESSED},
        {"a whole file and a group of literals", cat(good, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}), TAVOL_E_BYTES_AFTER,
         TAVOL_E_BYTES_AFTER},
        {"a good file", good, TAVOL_OK, TAVOL_OK},
    };
    for (const auto& c : cases) {
        // The bound covers the lenient decode further down, which writes into this same buffer.
        // The extra byte keeps the pointer non-null for the row that is a header alone, whose
        // bound is 0.
        bytes out(tavol_decode_bound(c.file.data(), c.file.size()) + 1);
        std::size_t written = 12345;
        EXPECT_EQ(tavol_decode(c.file.data(), c.file.size(), out.data(), out.size(), &written), c.code) << c.name;
        // A refused file reports 0 bytes, not the part that could have been decoded. That part is
        // what the lenient call below returns.
        EXPECT_EQ(written, c.code == TAVOL_OK ? text.size() : 0u) << c.name;
        unsigned char* allocated = nullptr;
        EXPECT_EQ(tavol_decode_alloc(c.file.data(), c.file.size(), &allocated, &written), c.code) << c.name;
        EXPECT_EQ(allocated != nullptr, c.code == TAVOL_OK) << c.name;
        if (allocated != nullptr) {
            EXPECT_TRUE(std::equal(text.begin(), text.end(), allocated)) << c.name;
        }
        // On the refused rows this frees a null pointer, so the test also needs tavol_free to
        // accept one.
        tavol_free(allocated);
        EXPECT_EQ(tavol_check(c.file.data(), c.file.size(), nullptr), c.check_code) << c.name;
        // The lenient call still gives today's bytes: tavolext's.
        bytes expected = decode_by_core(c.file);
        // An ASSERT, because the next line uses `written` as the length of a range in `out`.
        ASSERT_EQ(tavol_decode_lenient(c.file.data(), c.file.size(), out.data(), out.size(), &written), TAVOL_OK)
            << c.name;
        EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), expected) << c.name;
    }
    // The cut file decodes leniently to its first part.
    bytes out(good.size() * 9);
    std::size_t written = 0;
    ASSERT_EQ(tavol_decode_lenient(cut.data(), cut.size(), out.data(), out.size(), &written), TAVOL_OK);
    // The strict bounds show that the cut really lost data and still left something to decode;
    // with either end reached, the comparison below would prove less.
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, text.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), text.begin()));
}

// tavol_decode_alloc judges as it decodes, tavol_decode before: the same
// code for every file, near each place a file can go wrong. Files cut at
// every length near their end and near a group loop's bounds, and headers
// asking for a few bytes more or fewer than the payload gives. Under the
// sanitizers, also that a failure frees its buffer.
TEST(CApi, DecodeAllocJudgesAsDecodeDoes) {
    std::vector<std::pair<std::string, bytes>> files;
    // The shorter file is mostly covered by the two 80-byte margins below. The longer one is there
    // for the lengths in the middle.
    for (std::size_t size : {std::size_t{300}, std::size_t{9000}}) {
        bytes good = encode(support::text_like(size, 7));
        // The upper end is included: at `n == good.size()` the file is whole and must decode. At 0
        // to 3 there is not even a header.
        for (std::size_t n = 0; n <= good.size(); ++n) {
            // Takes each length within 80 bytes of either end and between 4000 and 4200, and each
            // multiple of 97 elsewhere, which spares the test from trying all of them.
            if (n < 80 || good.size() - n < 80 || (n > 4000 && n < 4200) || n % 97 == 0)
                files.emplace_back("cut to " + std::to_string(n) + " of " + std::to_string(good.size()),
                                   bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        bytes payload = payload_of(good);
        // The payload stays the same while the header asks for 20 bytes fewer to 20 more than it
        // gives. For 300 the sizes run from 280 to 320, and a delta of 0 is the well-formed file
        // among them.
        for (int delta = -20; delta <= 20; ++delta)
            files.emplace_back("size " + std::to_string(size) + " by " + std::to_string(delta),
                               with_header(static_cast<std::uint32_t>(static_cast<int>(size) + delta), payload));
    }
    for (const auto& [name, file] : files) {
        std::size_t bound = tavol_decode_bound(file.data(), file.size());
        bytes out(bound + 1);
        std::size_t written = 12345;
        int code = tavol_decode(file.data(), file.size(), out.data(), out.size(), &written);
        // Starts non-null, so that the null expected after a failure must have been stored by the
        // call.
        unsigned char* allocated = out.data();
        std::size_t allocated_size = 12345;
        ASSERT_EQ(tavol_decode_alloc(file.data(), file.size(), &allocated, &allocated_size), code) << name;
        // Compared for failures too: neither call may report a size when it refuses the file.
        EXPECT_EQ(allocated_size, written) << name;
        if (code == TAVOL_OK) {
            ASSERT_NE(allocated, nullptr) << name;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), allocated)) << name;
            tavol_free(allocated);
        } else {
            EXPECT_EQ(allocated, nullptr) << name;
        }
    }
}

TEST(CApi, DecodeIntoTooSmallABuffer) {
    bytes input = support::text_like(5000, 4);
    bytes file = encode(input);
    // This file is well-formed, so the strict decode stores as much as fits and reports the full
    // size. Capacity 4095 ends inside the output, and `input.size() - 1` lacks a single byte.
    expect_too_small(
        [&](unsigned char* out, std::size_t capacity, std::size_t* written) {
            return tavol_decode(file.data(), file.size(), out, capacity, written);
        },
        input, {0, 1, 4095, input.size() - 1});
    expect_too_small(
        [&](unsigned char* out, std::size_t capacity, std::size_t* written) {
            return tavol_decode_lenient(file.data(), file.size(), out, capacity, written);
        },
        input, {0, 1, 4095, input.size() - 1});
    // The original size is enough for what the encoder makes.
    bytes out(input.size());
    std::size_t written = 0;
    EXPECT_EQ(tavol_decode(file.data(), file.size(), out.data(), out.size(), &written), TAVOL_OK);
    // With a buffer of exactly the original size, the result must fill it to the last byte, so the
    // vectors are compared whole and not up to `written`.
    EXPECT_EQ(out, input);
}

TEST(CApi, DecodeRefusals) {
    static const unsigned char three[3] = {0, 0, 1};
    // A header that asks for 9 bytes. In the last row it is passed with a size far beyond its four
    // bytes, which works because the call must return before it touches the payload.
    static const unsigned char header[4] = {0, 0, 0, 9};
    unsigned char out[16];
    // Two expected codes for a row, strict and lenient. The oversized row is `UINT32_MAX + 5`
    // bytes, that is a 4-byte header and a payload one byte over what 32 bits can count; it is
    // left out where size_t can't hold that number.
    struct {
        const char* name;
        const unsigned char* file;
        std::size_t size;
        unsigned char* out;
        std::size_t capacity;
        int code;
        int lenient_code;
    } cases[] = {
        {"no file at all", nullptr, 0, out, sizeof out, TAVOL_E_TOO_SHORT, TAVOL_E_TOO_SHORT},
        {"three bytes", three, sizeof three, out, sizeof out, TAVOL_E_TOO_SHORT, TAVOL_E_TOO_SHORT},
        {"NULL file with a size", nullptr, 8, out, sizeof out, TAVOL_E_INVALID_ARGUMENT, TAVOL_E_INVALID_ARGUMENT},
        {"NULL output with a capacity", header, sizeof header, nullptr, 1, TAVOL_E_INVALID_ARGUMENT,
         TAVOL_E_INVALID_ARGUMENT},
        // No payload reaches 9 bytes: no compressed file, which the lenient
        // call decodes to nothing.
        {"header alone, no output", header, sizeof header, nullptr, 0, TAVOL_E_NOT_COMPRESSED, TAVOL_OK},
#if SIZE_MAX > UINT32_MAX
        // Judged on the size alone: nothing past the header is read.
        {"payload over 32 bits", header, std::size_t{UINT32_MAX} + 5, out, sizeof out, TAVOL_E_TOO_LARGE,
         TAVOL_E_TOO_LARGE},
#endif
    };
    for (const auto& c : cases) {
        std::size_t written = 12345;
        EXPECT_EQ(tavol_decode(c.file, c.size, c.out, c.capacity, &written), c.code) << c.name;
        EXPECT_EQ(written, 0u) << c.name;
        // `written` is optional: without it the call has to give the same code and not store
        // through the null pointer.
        EXPECT_EQ(tavol_decode(c.file, c.size, c.out, c.capacity, nullptr), c.code) << c.name;
        written = 12345;
        EXPECT_EQ(tavol_decode_lenient(c.file, c.size, c.out, c.capacity, &written), c.lenient_code) << c.name;
        EXPECT_EQ(written, 0u) << c.name;
        EXPECT_EQ(tavol_decode_lenient(c.file, c.size, c.out, c.capacity, nullptr), c.lenient_code) << c.name;
        // tavol_decode_alloc takes no output buffer, so rows whose fault is a null output don't
        // apply to it. What remains is wrong in the file or its size, and for those
        // tavol_decode_bound must give 0 as well.
        if (c.lenient_code != TAVOL_OK && c.out != nullptr) {
            unsigned char* allocated = out;
            written = 12345;
            EXPECT_EQ(tavol_decode_alloc(c.file, c.size, &allocated, &written), c.code) << c.name;
            EXPECT_EQ(allocated, nullptr) << c.name;
            EXPECT_EQ(written, 0u) << c.name;
            EXPECT_EQ(tavol_decode_bound(c.file, c.size), 0u) << c.name;
        }
    }
    std::size_t written = 12345;
    // With nowhere to put the pointer the call fails, yet the size is still set to 0.
    EXPECT_EQ(tavol_decode_alloc(header, sizeof header, nullptr, &written), TAVOL_E_INVALID_ARGUMENT);
    EXPECT_EQ(written, 0u);
}

TEST(CApi, DecodeBound) {
    // The bound is the smaller of nine times the payload and the size plus 143, and 0 for size 0
    // or a file without a header. Two payload bytes for size 1000 give min(18, 1143) = 18; a
    // thousand for size 1 give min(9000, 144) = 144. Nine comes from a two-byte copy making at
    // most 18 bytes.
    struct {
        const char* name;
        bytes file;
        std::size_t bound;
    } cases[] = {
        {"too short", {0, 0, 1}, 0},
        {"original size 0", with_header(0, repeat(0, 100)), 0},
        // Nine bytes a payload byte, or the size and a group's run-on.
        {"two payload bytes", with_header(1000, {0x00, 0x00}), 18},
        {"payload longer than the run-on", with_header(1, repeat(0, 1000)), 144},
        {"header far above the payload", with_header(UINT32_MAX, repeat(0, 10)), 90},
        {"payload far above the header", with_header(1000, repeat(0, 1000)), 1143},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavol_decode_bound(c.file.data(), c.file.size()), c.bound) << c.name;
    // The bound of 143 past the size is reached.
    bytes run_on = with_header(
        1, {0x00, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F});
    // A group starts while at least one byte is still wanted and can make 8 * 18 = 144, hence 143
    // past the size at most. This 17-byte payload does just that for size 1, so a bound one byte
    // lower would be wrong.
    EXPECT_EQ(tavol_decode_bound(run_on.data(), run_on.size()), 144u);
    EXPECT_EQ(decode_by_core(run_on).size(), 144u);
}

TEST(CApi, CheckVerdicts) {
    // The three numbers are original size, bytes decoded and payload bytes after the end. In the
    // plain text, "Hell" read as a size is 1214606444. Its payload starts with the flag byte 'o',
    // 6F: four literals, then the copy "ld", whose second byte 64 gives 4 + 3 = 7 bytes, so 4 + 7
    // = 11 are decoded.
    struct {
        const char* name;
        bytes file;
        int code;
        tavol_verdict v;
    } cases[] = {
        {"empty", {}, TAVOL_E_TOO_SHORT, {0, 0, 0}},
        {"three bytes", {0, 0, 1}, TAVOL_E_TOO_SHORT, {0, 0, 0}},
        {"empty original, empty payload", with_header(0, {}), TAVOL_OK, {0, 0, 0}},
        {"empty original, a literal", with_header(0, {0x01, 'A'}), TAVOL_E_BYTES_AFTER, {0, 0, 2}},
        {"one literal", with_header(1, {0x01, 'A'}), TAVOL_OK, {1, 1, 0}},
        {"one literal short of two", with_header(2, {0x01, 'A'}), TAVOL_E_NOT_COMPRESSED, {2, 1, 0}},
        {"a literal after the end", with_header(1, {0x03, 'A', 'B'}), TAVOL_E_BYTES_AFTER, {1, 1, 1}},
        {"a copy past the size", with_header(2, {0x00, 0xEF, 0xF0}), TAVOL_E_NOT_COMPRESSED, {2, 3, 0}},
        {"a copy cut off", with_header(3, {0x00, 0xEF}), TAVOL_E_NOT_COMPRESSED, {3, 0, 0}},
        {"plain text",
         {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         TAVOL_E_NOT_COMPRESSED,
         {1214606444ul, 11, 0}},
    };
    for (const auto& c : cases) {
        // Filled with 99 so that a file too short for a header must have its verdict set to zeros,
        // not left alone.
        tavol_verdict v{99, 99, 99};
        EXPECT_EQ(tavol_check(c.file.data(), c.file.size(), &v), c.code) << c.name;
        EXPECT_EQ(v.original_size, c.v.original_size) << c.name;
        EXPECT_EQ(v.decoded, c.v.decoded) << c.name;
        EXPECT_EQ(v.after, c.v.after) << c.name;
        // The verdict is optional, and the code must not depend on whether one is asked for.
        EXPECT_EQ(tavol_check(c.file.data(), c.file.size(), nullptr), c.code) << c.name;
    }
    EXPECT_EQ(tavol_check(nullptr, 5, nullptr), TAVOL_E_INVALID_ARGUMENT);
#if SIZE_MAX > UINT32_MAX
    // Four real bytes passed as a file one byte over the largest allowed. The original size in the
    // verdict stays 0 although the header says 1, as the file is refused before it is read.
    static const unsigned char header[4] = {0, 0, 0, 1};
    tavol_verdict v{99, 99, 99};
    EXPECT_EQ(tavol_check(header, std::size_t{UINT32_MAX} + 5, &v), TAVOL_E_TOO_LARGE);
    EXPECT_EQ(v.original_size, 0u);
#endif
}

// The payload check's own verdict, through the interface, for each file.
TEST(CApi, CheckAgreesWithThePayloadWalk) {
    for (const auto& [name, file] : decodable_files()) {
        std::uint32_t original =
            std::uint32_t{file[0]} << 24 | std::uint32_t{file[1]} << 16 | std::uint32_t{file[2]} << 8 | file[3];
        // The walk carries its state in `w`: it starts from the original size, takes the payload,
        // and is asked for its verdict last, once the payload has gone through.
        lzss::payload_walk w = lzss::start_walk(original);
        lzss::walk_payload(w, file.data() + 4, file.size() - 4);
        lzss::payload_verdict expected = lzss::verdict_of(w);
        // Two forms have a code of their own, and whatever else the walk reports counts as not
        // compressed. A new form in payload_form would fall into that last case unnoticed.
        int code = expected.form == lzss::payload_form::well_formed   ? TAVOL_OK
                   : expected.form == lzss::payload_form::bytes_after ? TAVOL_E_BYTES_AFTER
                                                                      : TAVOL_E_NOT_COMPRESSED;
        tavol_verdict v{};
        EXPECT_EQ(tavol_check(file.data(), file.size(), &v), code) << name;
        EXPECT_EQ(v.original_size, original) << name;
        EXPECT_EQ(v.decoded, expected.produced) << name;
        EXPECT_EQ(v.after, expected.after) << name;
    }
}

TEST(CApi, EncodeBound) {
    // Header, input, and one flag byte for each started group of eight literals: 4 + n + n/8
    // rounded up. For 8 that is 4 + 8 + 1 = 13, for 9 it is 4 + 9 + 2 = 15. An input over 32 bits
    // has no bound and gives 0.
    struct {
        std::size_t input;
        std::size_t bound;
    } cases[] = {
        {0, 4},
        {1, 6},
        {8, 13},
        {9, 15},
        {16384, 4 + 16384 + 2048},
#if SIZE_MAX > UINT32_MAX
        {UINT32_MAX, std::size_t{4} + UINT32_MAX + 536870912},
        {std::size_t{UINT32_MAX} + 1, 0},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavol_encode_bound(c.input), c.bound) << c.input;
}

TEST(CApi, EncodeGivesTheCoreBytes) {
    const std::pair<const char*, bytes> inputs[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text", support::text_like(70000, 5)},
        {"binary", support::binary_like(40000, 6)},
        // Incompressible: all literals, the bound exactly or nearly.
        {"random", support::random_like(30001, 7)},
    };
    for (const auto& [name, input] : inputs) {
        bytes file = encode(input);
        EXPECT_EQ(file, encode_by_core(input)) << name;
        EXPECT_LE(file.size(), tavol_encode_bound(input.size())) << name;
        EXPECT_EQ(tavol_check(file.data(), file.size(), nullptr), TAVOL_OK) << name;
        // The way back goes through the core and not tavol_decode, so an error shared by the two
        // interface calls can't hide itself.
        EXPECT_EQ(decode_by_core(file), input) << name;
    }
    // Empty input still makes a file: a header with size 0 and no payload, not even a flag byte.
    EXPECT_EQ(encode({}), (bytes{0, 0, 0, 0}));
}

TEST(CApi, EncodeIntoTooSmallABuffer) {
    bytes input = support::binary_like(9000, 8);
    bytes whole = encode(input);
    // Capacities 0 and 3 stop before or inside the header, 4 holds the header alone, and the last
    // lacks one byte of the payload.
    expect_too_small(
        [&](unsigned char* out, std::size_t capacity, std::size_t* written) {
            return tavol_encode(input.data(), input.size(), out, capacity, written);
        },
        whole, {0, 3, 4, whole.size() - 1});
}

TEST(CApi, EncodeRefusals) {
    unsigned char out[16];
    std::size_t written = 12345;
    EXPECT_EQ(tavol_encode(nullptr, 1, out, sizeof out, &written), TAVOL_E_INVALID_ARGUMENT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(tavol_encode(out, 1, nullptr, 1, &written), TAVOL_E_INVALID_ARGUMENT);
    // Null pointers are accepted when their sizes are 0. This is empty input asking how much room
    // it needs, and the answer is the 4-byte header.
    EXPECT_EQ(tavol_encode(nullptr, 0, nullptr, 0, &written), TAVOL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 4u);
#if SIZE_MAX > UINT32_MAX
    // Judged on the size alone: nothing is read.
    written = 12345;
    EXPECT_EQ(tavol_encode(out, std::size_t{UINT32_MAX} + 1, out, sizeof out, &written), TAVOL_E_TOO_LARGE);
    EXPECT_EQ(written, 0u);
#endif
}

// One bank and what the walk must make of it. `pieces` lists those found before the walk stopped,
// so a row with an error code may still have some.
struct split_case {
    const char* name;
    bytes bank;
    int code;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // offset, size
};

std::vector<split_case> split_cases() {
    bytes zeros_to_40 = repeat(0, 40);
    // Pads the given entries with zeros to the 40 bytes of 20 two-byte sizes, high byte first. A
    // zero entry ends the walk, so the padding also marks the end of the pieces.
    auto table = [&](bytes entries) {
        entries.resize(40, 0);
        return entries;
    };
    // Every entry 00 01, into the data area: pieces of one byte, whose own
    // bytes are the entries from the 21st on. At the 41st entry the table
    // has passed the end of these 81 bytes.
    bytes ones;
    for (int k = 0; k < 40; ++k)
        ones.insert(ones.end(), {0x00, 0x01});
    // This odd byte decides the case. Forty one-byte pieces fill offsets 40 to 79; in a bank of 80
    // bytes they would reach the end and the walk would succeed. With 81 it goes on to the 41st
    // entry, which needs bytes 80 and 81, and the second is missing.
    ones.push_back(0x01);
    std::vector<std::pair<std::size_t, std::size_t>> one_byte_pieces;
    for (std::size_t k = 0; k < 40; ++k)
        one_byte_pieces.emplace_back(40 + k, 1);
    // Offsets start at 40 and add up: sizes 3, 5 and 7 give 40, 43 and 48, ending at 55, the size
    // of that bank. With 7 data bytes for sizes 3 and 5 the second piece would end at 48 in a bank
    // of 47, so it is refused and the first is kept.
    return {
        {"empty bank", {}, TAVOL_E_TABLE_OVERRUN, {}},
        {"one byte", {0x00}, TAVOL_E_TABLE_OVERRUN, {}},
        {"zero entry first", zeros_to_40, TAVOL_OK, {}},
        {"three pieces", cat(table({0, 3, 0, 5, 0, 7}), repeat('x', 15)), TAVOL_OK, {{40, 3}, {43, 5}, {48, 7}}},
        // The walk stops once the pieces reach the end, whatever the next entry.
        {"pieces reach the end", cat(table({0, 3, 0, 5}), repeat('x', 3)), TAVOL_OK, {{40, 3}}},
        {"bytes after the last piece", cat(table({0, 3}), repeat('x', 10)), TAVOL_OK, {{40, 3}}},
        {"second piece past the end", cat(table({0, 3, 0, 5}), repeat('x', 7)), TAVOL_E_PIECE_PAST_END, {{40, 3}}},
        {"table alone, a piece past it", {0, 3}, TAVOL_E_PIECE_PAST_END, {}},
        {"table past the end", ones, TAVOL_E_TABLE_OVERRUN, one_byte_pieces},
    };
}

TEST(CApi, SplitAsTheSplitterWalks) {
    for (const split_case& c : split_cases()) {
        // One place more than expected, so an extra piece would show up in the count, and the
        // pointer is not null for rows without pieces.
        std::vector<tavol_piece> pieces(c.pieces.size() + 1);
        std::size_t count = 12345;
        ASSERT_EQ(tavol_split(c.bank.data(), c.bank.size(), pieces.data(), pieces.size(), &count), c.code) << c.name;
        // An ASSERT because the loop below indexes both vectors up to `count`. On a failed walk
        // the count must still cover the pieces found before the error.
        ASSERT_EQ(count, c.pieces.size()) << c.name;
        EXPECT_EQ(count, bank::pieces_in(c.bank)) << c.name;
        for (std::size_t k = 0; k < count; ++k) {
            EXPECT_EQ(pieces[k].offset, c.pieces[k].first) << c.name << " " << k;
            EXPECT_EQ(pieces[k].size, c.pieces[k].second) << c.name << " " << k;
            // A piece points into the bank itself and is not a copy, so it can be used only as
            // long as the bank's bytes stay where they are.
            EXPECT_EQ(pieces[k].data, c.bank.data() + c.pieces[k].first) << c.name << " " << k;
        }
    }
}

TEST(CApi, SplitIntoTooFewPieces) {
    for (const split_case& c : split_cases()) {
        // A row without pieces can't be given too little room, so it has nothing to show here.
        if (c.pieces.empty())
            continue;
        // Asked with no room, then with one place too few.
        std::size_t count = 12345;
        // Lack of room is reported ahead of the walk's own error: the bank whose second piece runs
        // past the end gives TAVOL_E_BUFFER_TOO_SMALL here, and its own code once there is room
        // for the first piece.
        EXPECT_EQ(tavol_split(c.bank.data(), c.bank.size(), nullptr, 0, &count), TAVOL_E_BUFFER_TOO_SMALL) << c.name;
        EXPECT_EQ(count, c.pieces.size()) << c.name;
        // The 7s mark places not written to. No piece can start at 7, as the first starts at 40.
        std::vector<tavol_piece> pieces(c.pieces.size(), tavol_piece{7, 7, nullptr});
        count = 12345;
        EXPECT_EQ(tavol_split(c.bank.data(), c.bank.size(), pieces.data(), pieces.size() - 1, &count),
                  TAVOL_E_BUFFER_TOO_SMALL)
            << c.name;
        EXPECT_EQ(count, c.pieces.size()) << c.name;
        // With a single expected piece the capacity passed was 0, so the first place is also the
        // last and must still hold its mark.
        if (pieces.size() > 1) {
            EXPECT_EQ(pieces[0].offset, c.pieces[0].first) << c.name;
        }
        EXPECT_EQ(pieces.back().offset, 7u) << c.name << ": written past the capacity";
        // Exactly enough room: the walk's own result.
        EXPECT_EQ(tavol_split(c.bank.data(), c.bank.size(), pieces.data(), pieces.size(), &count), c.code) << c.name;
    }
    tavol_piece piece{};
    std::size_t count = 12345;
    EXPECT_EQ(tavol_split(nullptr, 40, &piece, 1, &count), TAVOL_E_INVALID_ARGUMENT);
    EXPECT_EQ(count, 0u);
    bytes bank(40, 0);
    EXPECT_EQ(tavol_split(bank.data(), bank.size(), nullptr, 1, &count), TAVOL_E_INVALID_ARGUMENT);
}

// The result holds pointers into `pieces`, not copies: the argument must outlive it and must not
// be changed meanwhile, so never pass a temporary. The offset stays 0 because joining places the
// pieces by their order.
std::vector<tavol_piece> pieces_of(const std::vector<bytes>& pieces) {
    std::vector<tavol_piece> out;
    for (const bytes& p : pieces)
        out.push_back(tavol_piece{0, p.size(), p.data()});
    return out;
}

TEST(CApi, JoinAsTheJoinerLaysOut) {
    std::vector<bytes> twenty;
    // Sizes from 1 to 1 + 97 * 19 = 1844, all different, so pieces laid out in the wrong order
    // would show.
    for (std::size_t k = 0; k < 20; ++k)
        twenty.push_back(support::random_like(1 + 97 * k, k));
    std::vector<bytes> twenty_one = twenty;
    twenty_one.push_back({1, 2, 3});
    // 21 pieces that spell their own sizes: the 21st entry is the first
    // piece's two bytes, 00 02, and the 21st piece then reaches the end.
    std::vector<bytes> spelled(21, bytes{0x00, 0x02});
    struct {
        const char* name;
        std::vector<bytes> pieces;
        int code;
    } cases[] = {
        {"one byte", {{0x41}}, TAVOL_OK},
        {"largest piece", {repeat(0x5A, 65535)}, TAVOL_OK},
        {"twenty pieces", twenty, TAVOL_OK},
        {"twenty-one pieces the data spells", spelled, TAVOL_OK},
        {"twenty-one pieces", twenty_one, TAVOL_E_TOO_MANY_PIECES},
        {"an empty piece", {{0x41}, {}, {0x42}}, TAVOL_E_PIECE_SIZE},
        {"a piece too large", {{0x41}, repeat(0, 65536)}, TAVOL_E_PIECE_SIZE},
    };
    for (const auto& c : cases) {
        std::vector<tavol_piece> pieces = pieces_of(c.pieces);
        bytes expected;
        // The splitter library's own join is the reference: it must accept exactly the rows that
        // expect TAVOL_OK, and its bytes are compared with the interface's below.
        bool joined = bank::join_bank(c.pieces, expected);
        EXPECT_EQ(joined, c.code == TAVOL_OK) << c.name;
        std::size_t size = tavol_join_size(pieces.data(), pieces.size());
        std::size_t sizes = 0;
        for (const bytes& p : c.pieces)
            sizes += p.size();
        // tavol_join_size adds up and doesn't judge: the 40-byte table and the sizes, even for
        // pieces that tavol_join then refuses. The 21 spelled pieces give 40 + 21 * 2 = 82.
        EXPECT_EQ(size, 40 + sizes) << c.name;
        bytes out(size + 1, 0xA5);
        std::size_t written = 12345;
        // The capacity is exactly what tavol_join_size said, so this also proves that size
        // sufficient for the accepted rows.
        ASSERT_EQ(tavol_join(pieces.data(), pieces.size(), out.data(), size, &written), c.code) << c.name;
        if (c.code != TAVOL_OK) {
            EXPECT_EQ(written, 0u) << c.name;
            continue;
        }
        EXPECT_EQ(written, expected.size()) << c.name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << c.name;
        EXPECT_EQ(out[size], 0xA5) << c.name << ": written past the capacity";

        // And it splits back into exactly those pieces.
        std::vector<tavol_piece> back(pieces.size() + 1);
        std::size_t count = 0;
        EXPECT_EQ(tavol_split(out.data(), written, back.data(), back.size(), &count), TAVOL_OK) << c.name;
        // Guards the loop, which reads `c.pieces[k]` for each piece found. For the spelled row the
        // count must be 21, though the table itself has only 20 entries.
        ASSERT_EQ(count, pieces.size()) << c.name;
        for (std::size_t k = 0; k < count; ++k)
            EXPECT_TRUE(bytes(back[k].data, back[k].data + back[k].size) == c.pieces[k]) << c.name << " " << k;
    }
}

// As tabjoin refuses "no pieces": no bank is made of none, and nothing is
// written; the size it would have is still told.
TEST(CApi, JoinRefusesNoPieces) {
    EXPECT_EQ(tavol_join_size(nullptr, 0), 40u);
    // Its data pointer is null while its size is 1, which would be an invalid argument if the call
    // looked at it. With a count of 0 it must not.
    const tavol_piece unused{0, 1, nullptr};
    for (const tavol_piece* pieces : {static_cast<const tavol_piece*>(nullptr), &unused}) {
        bytes out(41, 0xA5);
        std::size_t written = 12345;
        EXPECT_EQ(tavol_join(pieces, 0, out.data(), out.size(), &written), TAVOL_E_PIECE_SIZE);
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(out == bytes(41, 0xA5)) << "written to on a failure";
        // No buffer and no `written` either: the missing pieces are judged before the room, so the
        // code is not TAVOL_E_BUFFER_TOO_SMALL.
        EXPECT_EQ(tavol_join(pieces, 0, nullptr, 0, nullptr), TAVOL_E_PIECE_SIZE);
    }
}

TEST(CApi, JoinIntoTooSmallABuffer) {
    std::vector<bytes> parts = {support::text_like(300, 9), support::text_like(200, 10)};
    std::vector<tavol_piece> pieces = pieces_of(parts);
    bytes whole;
    ASSERT_TRUE(bank::join_bank(parts, whole));
    // 39 ends one byte short of the size table, 40 right after it with no piece data, and the last
    // lacks the final byte of the second piece.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{39}, std::size_t{40}, whole.size() - 1}) {
        bytes out(whole.size(), 0xA5);
        std::size_t written = 0;
        EXPECT_EQ(tavol_join(pieces.data(), pieces.size(), capacity ? out.data() : nullptr, capacity, &written),
                  TAVOL_E_BUFFER_TOO_SMALL)
            << capacity;
        EXPECT_EQ(written, whole.size()) << capacity;
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(capacity), out.begin()))
            << capacity;
        EXPECT_EQ(out[capacity], 0xA5) << capacity << ": written past the capacity";
    }
    // Five bytes are promised but no pointer to them is given. The capacity is 0 as well, and the
    // invalid argument has to win over the lack of room, with no size reported.
    tavol_piece no_data{0, 5, nullptr};
    std::size_t written = 12345;
    EXPECT_EQ(tavol_join(&no_data, 1, nullptr, 0, &written), TAVOL_E_INVALID_ARGUMENT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(tavol_join(nullptr, 1, nullptr, 0, &written), TAVOL_E_INVALID_ARGUMENT);
    EXPECT_EQ(tavol_join_size(nullptr, 0), 40u);
}

// Allocations on a thread fail from the first of `fail_from` bytes or more
// once armed: the interface must turn the core's std::bad_alloc into a
// code. (Not under AddressSanitizer, whose own operator new this would
// replace for every test.)
#if defined(__SANITIZE_ADDRESS__)
#define TAVOL_TEST_FAILING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature. The call sits in an #if of its own because a
// preprocessor that lacks __has_feature could not parse it in the condition above.
#define TAVOL_TEST_FAILING_NEW 0
#endif
#endif
#ifndef TAVOL_TEST_FAILING_NEW
#define TAVOL_TEST_FAILING_NEW 1
#endif

#if TAVOL_TEST_FAILING_NEW
// One value for each thread, so arming it in one test leaves allocations on other threads alone.
// SIZE_MAX means not armed.
thread_local std::size_t fail_from = SIZE_MAX;
#endif

}  // namespace

#if TAVOL_TEST_FAILING_NEW
// The default operator delete frees with std::free what this takes with
// std::malloc, as the default operator new does.
void* operator new(std::size_t n) {
    if (n >= fail_from)
        throw std::bad_alloc();
    // std::malloc may return null for 0 bytes, which would look like a failure here, while
    // operator new must return a real pointer even then. So 0 is raised to 1.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
#endif

namespace {

TEST(CApi, OutOfMemoryIsACode) {
#if !TAVOL_TEST_FAILING_NEW
    GTEST_SKIP() << "AddressSanitizer's operator new stays in place";
#else
    // What the test needs is made before `fail_from` is set: the 100000 bytes of `out` and the
    // 40000-byte parts are over the limit and would themselves fail afterwards.
    bytes input = support::text_like(20000, 11);
    bytes file = encode(input);
    std::vector<bytes> parts = {repeat(1, 40000), repeat(2, 40000)};
    std::vector<tavol_piece> pieces = pieces_of(parts);
    bytes out(100000);
    std::size_t written = 12345;
    unsigned char* allocated = out.data();
    // The encoder's buffers and the copies of the pieces. The decoder takes
    // none: it decodes straight into the output, so it works on regardless.
    fail_from = 32 * 1024;
    int decoded = tavol_decode(file.data(), file.size(), out.data(), out.size(), &written);
    // `written` and `out` are used again by the calls that follow, so each result is saved at once
    // and checked later. The copy of 20000 bytes stays below the limit of 32768 and succeeds while
    // it is armed.
    std::size_t decoded_written = written;
    bytes decoded_out(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(input.size()));
    int decoded_alloc = tavol_decode_alloc(file.data(), file.size(), &allocated, &written);
    std::size_t alloc_written = written;
    int encoded = tavol_encode(input.data(), input.size(), out.data(), out.size(), &written);
    std::size_t encoded_written = written;
    // The bank would take 40 + 80000 bytes and `out` has 100000, so a failure here can't be for
    // lack of room. Each 40000-byte piece is over the limit, so copying one is what fails.
    int joined = tavol_join(pieces.data(), pieces.size(), out.data(), out.size(), &written);
    // Disarmed before the first check, so that a failing check, which builds its message or leaves
    // the test early, does so with memory available again.
    fail_from = SIZE_MAX;
    EXPECT_EQ(decoded, TAVOL_OK);
    EXPECT_EQ(decoded_written, input.size());
    EXPECT_TRUE(decoded_out == input);
    EXPECT_EQ(decoded_alloc, TAVOL_OK);
    EXPECT_EQ(alloc_written, input.size());
    // Stops the test before the comparison below would read through a null pointer.
    ASSERT_NE(allocated, nullptr);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), allocated));
    tavol_free(allocated);
    EXPECT_EQ(encoded, TAVOL_E_NO_MEMORY);
    EXPECT_EQ(encoded_written, 0u);
    EXPECT_EQ(joined, TAVOL_E_NO_MEMORY);
    EXPECT_EQ(written, 0u);
    // Nothing is left behind: the next calls work.
    EXPECT_EQ(tavol_decode(file.data(), file.size(), out.data(), out.size(), &written), TAVOL_OK);
    EXPECT_EQ(encode(input), file);
#endif
}

// Every function from several threads at once, on shared inputs and each
// thread's own outputs: the same results as from one thread. The decoder's
// one-time probe of the processor is among what they may meet first.
TEST(CApi, ThreadsAtOnce) {
    bytes input = support::text_like(60000, 12);
    bytes file = encode(input);
    std::vector<bytes> parts = {support::binary_like(3000, 13), support::binary_like(5000, 14)};
    std::vector<tavol_piece> pieces = pieces_of(parts);
    // The shared bank is made on this thread before the others start, and from then on they only
    // read it, as they do the input, the file and the pieces.
    bytes bank(tavol_join_size(pieces.data(), pieces.size()));
    std::size_t bank_size = 0;
    ASSERT_EQ(tavol_join(pieces.data(), pieces.size(), bank.data(), bank.size(), &bank_size), TAVOL_OK);

    constexpr std::size_t threads = 8;
    constexpr int rounds = 4;
    // Each thread counts its mismatches in its own element, so no lock is needed. The elements are
    // ints: neighbouring bits of a vector<bool> could not be written from several threads at once.
    std::vector<int> wrong(threads, 0);
    // Holds the threads until all 8 have arrived, so that their first calls overlap instead of the
    // early threads finishing before the last is created.
    std::barrier start(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and stays alive, as the threads are joined before the function
        // returns.
        running.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                // A new buffer each round, so a decode that wrote nothing can't pass on what the
                // round before left in it.
                bytes out(input.size());
                std::size_t written = 0;
                if (tavol_decode(file.data(), file.size(), out.data(), out.size(), &written) != TAVOL_OK ||
                    out != input)
                    ++wrong[t];
                bytes packed(tavol_encode_bound(input.size()));
                if (tavol_encode(input.data(), input.size(), packed.data(), packed.size(), &written) != TAVOL_OK ||
                    bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(written)) != file)
                    ++wrong[t];
                tavol_verdict v{};
                if (tavol_check(file.data(), file.size(), &v) != TAVOL_OK || v.original_size != input.size())
                    ++wrong[t];
                // Room for three where two are expected, so a walk that found one piece too many
                // would give a wrong count and not merely a lack of room.
                tavol_piece back[3];
                std::size_t count = 0;
                if (tavol_split(bank.data(), bank_size, back, 3, &count) != TAVOL_OK || count != 2 ||
                    back[1].size != parts[1].size())
                    ++wrong[t];
                bytes joined(bank_size);
                if (tavol_join(pieces.data(), pieces.size(), joined.data(), joined.size(), &written) != TAVOL_OK ||
                    joined != bytes(bank.begin(), bank.begin() + static_cast<std::ptrdiff_t>(bank_size)))
                    ++wrong[t];
            }
        });
    }
    // The joins come before the counts are read: they make the threads' writes to `wrong` visible
    // here and end the use of the locals the threads refer to.
    for (std::thread& t : running)
        t.join();
    for (std::size_t t = 0; t < threads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
