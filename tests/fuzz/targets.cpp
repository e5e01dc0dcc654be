#include "fuzz/targets.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/be.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "compressor/encode_classic.h"
#include "decompressor/decode.h"
#include "decompressor/decode_paths.h"
#include "splitter/bank.h"
#include "splitter/utf8.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reference_codecs.h"

namespace {

// Aborting, unlike assert, also works in builds with NDEBUG, and libFuzzer records the input as a
// crash. It ends the whole process, so nothing after a failed check runs.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

using namespace bank;
using namespace lzss;

std::vector<std::uint8_t> decode(const std::uint8_t* payload, std::size_t n, std::uint32_t original,
                                 std::uint64_t& result, std::size_t& asked_past, group_path path = group_path::ssse3,
                                 std::size_t max_read = SIZE_MAX, std::uint64_t* consumed = nullptr) {
    support::memory_source src{payload, n, max_read};
    support::memory_sink sink;
    result = decode_stream_by(path, support::source_of(src), static_cast<std::uint32_t>(n), support::sink_of(sink),
                              original, consumed);
    asked_past = src.asked_past;
    return sink.data;
}

// decode_memory_by from a copy of the payload in a buffer of exactly its
// size into one of exactly `capacity` bytes, so that the sanitizers see a
// read or write past either: what it returns, its output in memory_out.
std::vector<std::uint8_t> memory_out;

std::uint64_t decode_in_memory(const std::uint8_t* payload, std::size_t n, std::uint32_t original, std::size_t capacity,
                               group_path path, std::uint64_t* consumed = nullptr) {
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[n]);
    if (n != 0)
        std::memcpy(in.get(), payload, n);
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
    std::uint64_t r =
        decode_memory_by(path, in.get(), static_cast<std::uint32_t>(n), out.get(), capacity, original, consumed);
    memory_out.assign(out.get(), out.get() + std::min<std::uint64_t>(r, capacity));
    return r;
}

// Decodes UTF-8 the long way: code point by code point, then judges each.
bool simple_utf8_check(const std::uint8_t* p, std::size_t n) {
    // At the top of each round i stands on the first byte of a code point; empty input skips the
    // loop and counts as well-formed.
    std::size_t i = 0;
    while (i < n) {
        std::uint32_t b = p[i];
        std::size_t len;
        std::uint32_t cp;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            // A continuation byte, 0x80 to 0xBF, or a byte from 0xF8 up cannot begin a code point.
            return false;
        }
        // Catches a sequence cut off by the end of the input, before the loop below would read
        // past it.
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: for C3 A9, cp starts as 3 and becomes 3 << 6 |
            // 0x29 = 0xE9.
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        }
        // Indexed by len, the smallest code point that needs that many bytes. C0 80 gives 0 with
        // len 2, below 0x80, so this overlong form is refused.
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The other two tests refuse values past the last code point, as F4 90 80 80 = 0x110000,
        // and surrogates, as ED A0 80 = 0xD800.
        if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

void fuzz_decode(const std::uint8_t* data, std::size_t size) {
    std::uint32_t original = size >= 4 ? read_be32(data) : 0;
    const std::uint8_t* payload = data + (size >= 4 ? 4 : size);
    std::size_t n = size >= 4 ? size - 4 : 0;
    std::uint64_t result = 0;
    std::size_t asked_past = 0;
    std::vector<std::uint8_t> expected = support::reference_decode(payload, n, original);
    payload_walk whole = start_walk(original);
    walk_payload(whole, payload, n);
    payload_verdict v = verdict_of(whole);
    for (group_path path : {group_path::portable, group_path::ssse3, group_path::avx2}) {
        if (!group_path_available(path))
            continue;
        std::vector<std::uint8_t> out = decode(payload, n, original, result, asked_past, path);
        require(result == out.size(), "the result counts the bytes written");
        require(out.size() <= 9 * static_cast<std::uint64_t>(n), "at most 9 bytes out per payload byte");
        require(out.size() <= static_cast<std::uint64_t>(original) + 143, "at most 143 bytes past the original size");
        require(asked_past == 0, "nothing asked past the payload");
        require(out == expected, "the bytes of the byte-at-a-time decoder");
        // The payload handed out in pieces: runs of whole groups end at
        // other tokens, the bytes stay the same.
        std::size_t piece = size > 5 ? data[5] % 64u + 1 : 1;
        std::uint64_t consumed = 0;
        require(decode(payload, n, original, result, asked_past, path, piece, &consumed) == expected,
                "the same bytes whatever the pieces the payload comes in");
        // From memory to memory, the payload in a buffer of its own size,
        // into the whole size or a buffer that ends short of it.
        std::size_t short_by = size > 6 ? data[6] % 40u : 0;
        std::size_t capacity = expected.size() - std::min(short_by, expected.size());
        require(decode_in_memory(payload, n, original, capacity, path) == expected.size(),
                "in memory: the count of the byte-at-a-time decoder");
        require(memory_out.size() == capacity && std::equal(memory_out.begin(), memory_out.end(), expected.begin()),
                "in memory: its first bytes, as many as fit");
        require((result == original && consumed == n) == (v.form == payload_form::well_formed),
                "the decoder's counts give the walk's verdict");
        // In memory, as tavol_decode_alloc decodes and judges in one pass
        // (into a buffer of the original size, here no larger than the
        // output: the counts do not depend on it).
        std::uint64_t consumed_in_memory = 0;
        std::uint64_t in_memory = decode_in_memory(
            payload, n, original, std::min<std::size_t>(original, expected.size()), path, &consumed_in_memory);
        require(in_memory == expected.size() && consumed_in_memory == consumed,
                "in memory: the counts of the stream decoder");
    }
    // The walk of the tokens: the same verdict whatever the pieces it is
    // given, and one the decoder bears out.
    payload_walk pieces = start_walk(original);
    std::size_t piece = size > 4 ? data[4] % 23 + 1 : 1;
    for (std::size_t at = 0; at < n; at += piece)
        walk_payload(pieces, payload + at, std::min(piece, n - at));
    payload_verdict w = verdict_of(pieces);
    require(v.form == w.form && v.produced == w.produced && v.after == w.after,
            "the walk's verdict does not depend on how the payload is cut");
    if (v.form == payload_form::well_formed) {
        require(expected.size() == original, "a well-formed payload decodes to exactly the original size");
        require(size_within_reach(original, n), "a well-formed payload's size is within reach");
    }
    if (v.form == payload_form::decodes_short)
        require(expected.size() == v.produced, "a short payload decodes to what the walk counted");
}

void fuzz_split(const std::uint8_t* data, std::size_t size) {
    // The first byte, when there is one, makes the size the file system
    // reported differ from the bytes read, as when a file changes under us.
    std::uint64_t input_size = size;
    if (size > 0 && data[0] >= 0xF0)
        input_size = size + (data[0] & 0x0F) * 1000u;
    std::span<const std::uint8_t> contents(data, size);
    table_walk walk;
    piece p{};
    std::uint64_t expected_offset = data_offset;
    std::int64_t expected_number = 0;
    std::vector<std::vector<std::uint8_t>> pieces;
    bool all_inside = true;
    walk_step step;
    while ((step = next_piece(walk, contents, input_size, p)) == walk_step::piece) {
        require(p.offset == expected_offset, "pieces follow each other from offset 40");
        require(p.number == expected_number, "pieces are numbered from 0");
        require(p.size >= 1 && p.size <= 65535, "piece sizes are 1 to 65535");
        // The first pass always runs; later pieces begin before the input size.
        require(p.number == 0 || p.offset < input_size, "no later piece begins past the input size");
        std::string name = piece_name("bank", p.number);
        std::string row = listing_row(p, name);
        std::uint64_t row_offset = 0;
        unsigned row_size = 0;
        require(std::sscanf(row.c_str(), "| 0x%" SCNx64 " | %u |", &row_offset, &row_size) == 2 &&
                    row_offset == p.offset && row_size == p.size && row.ends_with(" " + name + " |"),
                "the row states its piece");
        if (piece_in_contents(p, size)) {
            require(p.offset + p.size <= size, "a piece let through lies inside the contents");
            pieces.emplace_back(data + p.offset, data + p.offset + p.size);
        } else {
            all_inside = false;
            break;  // the splitter stops at the first piece it refuses
        }
        expected_offset += p.size;
        ++expected_number;
    }
    if (step == walk_step::end && all_inside && !pieces.empty()) {
        std::vector<std::uint8_t> bank;
        if (join_bank(pieces, bank)) {
            table_walk again;
            std::size_t k = 0;
            while (next_piece(again, bank, bank.size(), p) == walk_step::piece) {
                require(k < pieces.size() && piece_in_contents(p, bank.size()) &&
                            std::equal(pieces[k].begin(), pieces[k].end(),
                                       bank.begin() + static_cast<std::ptrdiff_t>(p.offset)),
                        "a joined bank splits back into its pieces");
                ++k;
            }
            require(k == pieces.size(), "a joined bank gives back all its pieces");
        }
    }
    // A bank that splits cleanly into pieces, joined again from them with
    // what it holds beside them kept, comes back byte for byte. (One of no
    // pieces is never joined: a bank has at least one.)
    if (step == walk_step::end && all_inside && input_size == size && !pieces.empty()) {
        bank_shape shape = shape_of(contents);
        require(shape.clean && shape.pieces == pieces.size(), "the shape sees the pieces the walk gave");
        std::vector<std::uint8_t> again;
        require(join_bank_keeping(pieces, contents, shape, again) &&
                    std::equal(again.begin(), again.end(), data, data + size) && again.size() == size,
                "a bank joined from its own pieces, keeping the rest, is the bank");
    }
}

void fuzz_utf8(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    require(is_well_formed_utf8(text) == simple_utf8_check(data, size), "both UTF-8 checks agree");
}

// Checks the encoder by round trip, not against fixed bytes, so it may choose its tokens freely as
// long as they decode to the input.
void fuzz_encode(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> input(data, data + size);
    support::memory_source src{data, size};
    support::memory_sink sink;
    encode_result r = encode_stream(support::source_of(src), support::sink_of(sink));
    const std::vector<std::uint8_t>& payload = sink.data;
    require(r.consumed == size && r.produced == payload.size() && !r.write_failed, "the encoder reports its counts");
    // Allows one extra bit per input byte, rounded up to whole bytes: 9 input bytes may give at
    // most 9 + 2 = 11.
    require(payload.size() <= size + (size + 7) / 8, "never more than all literals");
    std::uint64_t result = 0;
    std::size_t asked_past = 0;
    require(decode(payload.data(), payload.size(), static_cast<std::uint32_t>(size), result, asked_past) == input,
            "decoding gives back the input");
    // With the largest possible original size the decoder cannot stop because it has enough, so
    // spare bits or bytes at the payload's end would show up as extra output.
    require(decode(payload.data(), payload.size(), UINT32_MAX, result, asked_past) == input,
            "the payload ends exactly with the input's last byte");
    payload_walk walk = start_walk(static_cast<std::uint32_t>(size));
    walk_payload(walk, payload.data(), payload.size());
    require(verdict_of(walk).form == payload_form::well_formed && walk.end_of_data == payload.size(),
            "the encoder's output is well-formed");
}

// Stricter than the round trip in fuzz_encode: the payload must match the plain algorithm's byte
// for byte, so a different but equally decodable choice of tokens fails.
void fuzz_classic(const std::uint8_t* data, std::size_t size) {
    // Bytes from a small alphabet make keys that share long prefixes and
    // trees that border each other closely: the first byte, when it is 1
    // to 8, is the number of bits of each later byte that are kept.
    std::vector<std::uint8_t> input(data, data + size);
    if (size > 0 && data[0] >= 1 && data[0] <= 8) {
        // A first byte of 3 gives the mask 7, leaving eight possible values; 8 gives 255 and
        // changes nothing. The shift is done in unsigned int, so 1u << 8 does not overflow before
        // the subtraction.
        const auto mask = static_cast<std::uint8_t>((1u << data[0]) - 1);
        for (std::uint8_t& b : input)
            b &= mask;
    }
    support::memory_source src{input.data(), input.size()};
    support::memory_sink sink;
    encode_result r = encode_classic(support::source_of(src), support::sink_of(sink));
    require(r.consumed == size && r.produced == sink.data.size() && !r.write_failed, "the encoder reports its counts");
    require(sink.data == support::plain_classic_encode(input), "the payload is the plain algorithm's");
}
