/*
 * Splits a bank held in memory into its pieces and the bytes outside them, and joins such parts
 * into a bank again. model_of walks the size table, records checksums and compression for each
 * piece, and can try both encoders to find one that reproduces a stored payload. rebuild_bank goes
 * the other way, keeping the old size table when no size changed and planning a new one otherwise,
 * while prove_bank splits a bank afresh and compares it with the pieces wanted. Contents should
 * have passed no_bank_reason first, because stored_bytes cuts a piece out without checking its
 * bounds.
 */
#include "tavolbank/bank_model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/be.h"
#include "common/byte_stream.h"
#include "common/lzss_format.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "compressor/encode_classic.h"
#include "decompressor/decode.h"

namespace tavolbank {
namespace {

using lzss::read_span;
using lzss::span_source;

// Reports success each time, so the sink never stops an encoder or decoder; running out of memory
// surfaces as an exception from insert.
bool write_bytes(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* out = static_cast<bytes*>(context);
    out->insert(out->end(), buffer, buffer + n);
    return true;
}

// A sink that takes only the bytes `want` holds, in order: an encoder
// whose output differs stops at its first differing write.
struct comparing_sink {
    std::span<const std::uint8_t> want;
    std::size_t at = 0;
};

bool write_compared(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<comparing_sink*>(context);
    // `at` never passes want.size(), so the subtraction can't wrap. With 10 bytes wanted and 8
    // taken, a write of 3 is refused before std::equal could read past the end.
    if (n > s->want.size() - s->at ||
        !std::equal(buffer, buffer + n, s->want.begin() + static_cast<std::ptrdiff_t>(s->at)))
        return false;
    s->at += n;
    return true;
}

// Pads to at least five digits, so 40 gives 0x00028; a longer value keeps all its digits.
std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%05" PRIx64, v);
    return text;
}

}  // namespace

std::uint64_t checksum(std::span<const std::uint8_t> data) { return XXH3_64bits(data.data(), data.size()); }

std::string checksum_text(std::uint64_t sum) {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, sum);
    return text;
}

std::string no_bank_reason(std::span<const std::uint8_t> contents) {
    bank::table_walk walk;
    bank::piece p{};
    for (;;) {
        // `walk` carries the table position from one call to the next. The break below leaves only
        // the switch, so the loop goes on to the next piece.
        switch (bank::next_piece(walk, contents, contents.size(), p)) {
        case bank::walk_step::end:
            return {};
        case bank::walk_step::table_overrun:
            // Table entries are two bytes wide, so a table_pos of 6 is reported as entry 3.
            return "its size table runs past its end (entry " + std::to_string(walk.table_pos / 2) + " at " +
                   hex(walk.table_pos) + ", " + std::to_string(contents.size()) + " bytes)";
        case bank::walk_step::piece:
            if (!bank::piece_in_contents(p, contents.size()))
                return "piece " + std::to_string(p.number) + " (" + std::to_string(p.size) + " bytes at " +
                       hex(p.offset) + ") runs past its end (" + std::to_string(contents.size()) + " bytes)";
            break;
        }
    }
}

bool is_compressed(std::span<const std::uint8_t> stored, std::uint32_t& original_size) {
    if (stored.size() < lzss::header_size)
        return false;
    // Set before the verdict is known, so a false return from here on still leaves the header's
    // value behind; use it only after true. The bytes 00 00 01 00 read as 256.
    original_size = read_be32(stored.data());
    std::size_t payload = stored.size() - lzss::header_size;
    // Looks at the two sizes alone, so an impossible claim is turned down before the payload is
    // walked.
    if (!lzss::size_within_reach(original_size, payload))
        return false;
    lzss::payload_walk w = lzss::start_walk(original_size);
    lzss::walk_payload(w, stored.data() + lzss::header_size, payload);
    return lzss::verdict_of(w).form == lzss::payload_form::well_formed;
}

bytes decode_piece(std::span<const std::uint8_t> stored, std::uint32_t original_size) {
    bytes out;
    // Leaves room for one group beyond the stated size, so a last group that overruns it needs no
    // reallocation.
    out.reserve(original_size + lzss::max_group_out);
    // `stored` must hold at least a header, since subspan past the end is undefined; is_compressed
    // has checked this when it returns true.
    span_source in{stored.subspan(lzss::header_size)};
    lzss::decode_stream({read_span, &in}, static_cast<std::uint32_t>(in.data.size()), {write_bytes, &out},
                        original_size);
    // Cuts off what runs past the stated size, while min keeps a short result from being padded
    // with zeros: for a size of 100, 103 bytes become 100 and 98 stay 98.
    out.resize(std::min<std::size_t>(out.size(), original_size));
    return out;
}

bytes encode_piece(encoder how, std::span<const std::uint8_t> decoded) {
    // Starts with the header's bytes in place, so the encoder, which appends through write_bytes,
    // puts the payload right behind them.
    bytes out(lzss::header_size);
    write_be32(out.data(), static_cast<std::uint32_t>(decoded.size()));
    span_source in{decoded};
    if (how == encoder::optimal)
        lzss::encode_stream({read_span, &in}, {write_bytes, &out}, 1);
    else
        lzss::encode_classic({read_span, &in}, {write_bytes, &out});
    return out;
}

// A view, not a copy: it is valid only as long as the memory behind `contents`.
std::span<const std::uint8_t> stored_bytes(std::span<const std::uint8_t> contents, const bank::piece& p) {
    return contents.subspan(static_cast<std::size_t>(p.offset), p.size);
}

bytes file_bytes(std::span<const std::uint8_t> contents, const piece_model& p) {
    std::span<const std::uint8_t> stored = stored_bytes(contents, p.at);
    return p.compressed ? decode_piece(stored, p.original_size) : bytes(stored.begin(), stored.end());
}

namespace {

piece_model look_at_piece(std::span<const std::uint8_t> contents, const bank::piece& at, bool find_encoders) {
    piece_model m;
    m.at = at;
    std::span<const std::uint8_t> stored = stored_bytes(contents, at);
    m.stored_sum = checksum(stored);
    // A raw piece can come out with a leftover header value in original_size; only `compressed`
    // tells whether it counts.
    m.compressed = is_compressed(stored, m.original_size);
    if (!m.compressed)
        return m;
    bytes decoded = decode_piece(stored, m.original_size);
    m.decoded_sum = checksum(decoded);
    // made_by stays none here, the same value as when both encoders were tried and neither
    // matched.
    if (!find_encoders)
        return m;
    // The header is the decoded size (is_compressed read it); the payload
    // is compared as it is made.
    for (encoder how : {encoder::classic, encoder::optimal}) {
        // Each try needs a fresh sink and source, since an earlier one has used them up in part.
        // Classic goes first, so a piece that both encoders reproduce is recorded as classic.
        comparing_sink sink{stored.subspan(lzss::header_size)};
        span_source in{decoded};
        lzss::encode_result r = how == encoder::optimal
                                    ? lzss::encode_stream({read_span, &in}, {write_compared, &sink}, 1)
                                    : lzss::encode_classic({read_span, &in}, {write_compared, &sink});
        // Both tests are needed. An encoder that wrote 90 matching bytes of a 100-byte payload had
        // no failed write, yet its output is only a prefix.
        if (!r.write_failed && sink.at == sink.want.size()) {
            m.made_by = how;
            break;
        }
    }
    return m;
}

}  // namespace

bank_model model_of(std::span<const std::uint8_t> contents, bool find_encoders) {
    bank_model m;
    m.size = contents.size();
    m.sum = checksum(contents);
    m.shape = bank::shape_of(contents);
    bank::table_walk walk;
    bank::piece p{};
    while (m.pieces.size() < m.shape.pieces &&
           bank::next_piece(walk, contents, contents.size(), p) == bank::walk_step::piece)
        m.pieces.push_back(look_at_piece(contents, p, find_encoders));
    // Clamped, so a bank shorter than data_offset is all head and the ranges below stay inside it.
    m.head_size = static_cast<std::size_t>(std::min<std::uint64_t>(bank::data_offset, contents.size()));
    std::size_t after = static_cast<std::size_t>(std::min<std::uint64_t>(m.shape.data_end, contents.size()));
    m.rest.assign(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(m.head_size));
    // With a 40-byte head, a bank of 1000 bytes whose data ends at 900 gives a `rest` of 40 + 100
    // = 140 bytes. rebuild_bank needs head_size to find the seam again.
    m.rest.insert(m.rest.end(), contents.begin() + static_cast<std::ptrdiff_t>(after), contents.end());
    m.rest_sum = checksum(m.rest);
    return m;
}

rebuilt rebuild_bank(const bank_model& m, std::span<const bytes> stored, bytes& out) {
    std::span<const std::uint8_t> rest(m.rest);
    std::span<const std::uint8_t> head = rest.first(std::min(m.head_size, rest.size()));
    std::span<const std::uint8_t> tail = rest.subspan(head.size());
    bool same_sizes = stored.size() == m.pieces.size();
    std::vector<std::uint32_t> sizes;
    for (std::size_t k = 0; k < stored.size(); ++k) {
        sizes.push_back(static_cast<std::uint32_t>(stored[k].size()));
        // The && short-circuits: when the counts differ, same_sizes is already false and
        // m.pieces[k] is not read, so k can't run past its end.
        same_sizes = same_sizes && stored[k].size() == m.pieces[k].at.size;
    }
    bytes data;
    for (const bytes& s : stored)
        data.insert(data.end(), s.begin(), s.end());
    data.insert(data.end(), tail.begin(), tail.end());
    // With every size unchanged the old table still describes the pieces, so the old head is used
    // as it is.
    out.assign(head.begin(), head.end());
    if (!same_sizes) {
        bank::join_plan plan;
        if (!bank::plan_join(sizes, data, plan))
            return rebuilt::too_many;
        if (!bank::plan_join_keeping(sizes, head, m.size, m.shape, data, plan))
            return rebuilt::kept_bytes_change_split;
        // Reached only when both plans succeed. After either failure `out` holds just the old
        // head, so it is of use only with rebuilt::ok.
        out.assign(plan.head.begin(), plan.head.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    return rebuilt::ok;
}

bool prove_bank(std::span<const std::uint8_t> b, std::span<const bytes> stored, std::span<const bytes> decoded,
                const std::vector<bool>& compressed) {
    // Settles the bounds and the count first, so the loop can cut out each piece and index
    // `stored` in step with the walk.
    if (!no_bank_reason(b).empty() || bank::shape_of(b).pieces != stored.size())
        return false;
    bank::table_walk walk;
    bank::piece p{};
    for (std::size_t k = 0; k < stored.size(); ++k) {
        if (bank::next_piece(walk, b, b.size(), p) != bank::walk_step::piece)
            return false;
        std::span<const std::uint8_t> got = stored_bytes(b, p);
        if (!std::equal(got.begin(), got.end(), stored[k].begin(), stored[k].end()))
            return false;
        std::uint32_t original = 0;
        // The order matters: is_compressed fills `original`, which decode_piece then needs.
        // `compressed` and `decoded` are indexed like `stored`, and a raw piece's entry in
        // `decoded` is not looked at.
        if (compressed[k] && (!is_compressed(got, original) || decode_piece(got, original) != decoded[k]))
            return false;
    }
    return true;
}

}  // namespace tavolbank
