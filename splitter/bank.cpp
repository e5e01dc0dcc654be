#include "splitter/bank.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/be.h"

namespace bank {

std::string strip_extension(std::string_view path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == '.')
            return std::string(path.substr(0, i));
        if (c == ':' || c == '\\')
            break;
    }
    return std::string();
}

std::string piece_name(std::string_view base, std::int64_t number) {
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, ".%03" PRId64, number);
    std::string name;
    name.reserve(base.size() + static_cast<std::size_t>(n));
    name.append(base);
    name.append(digits, static_cast<std::size_t>(n));
    return name;
}

walk_step next_piece(table_walk& walk, std::span<const std::uint8_t> contents, std::uint64_t input_size, piece& out) {
    if (walk.last_size != 0) {
        walk.table_pos += 2;
        walk.offset += walk.last_size;
        walk.number += 1;
        walk.last_size = 0;
        if (walk.offset >= input_size)
            return walk_step::end;
    }
    if (walk.table_pos + 2 > contents.size())
        return walk_step::table_overrun;
    std::uint32_t size = read_be16(contents.data() + walk.table_pos);
    if (size == 0)
        return walk_step::end;
    walk.last_size = size;
    out = piece{walk.offset, size, walk.number};
    return walk_step::piece;
}

namespace {

// Makes the bytes of the bank of `pieces` in tabjoin's form, followed by
// `after`, with the table bytes from `kept_from` to offset 40 taken from
// `old` (where it has them); unproved: splits_into is the proof. False for
// a piece of no size or over 65535 bytes.
bool assemble_bank(std::span<const std::vector<std::uint8_t>> pieces, std::span<const std::uint8_t> old,
                   std::size_t kept_from, std::span<const std::uint8_t> after, std::vector<std::uint8_t>& bank) {
    std::size_t total = data_offset;
    for (const auto& p : pieces) {
        if (p.empty() || p.size() > 65535)
            return false;
        total += p.size();
    }
    bank.assign(total, 0);
    for (std::size_t at = kept_from; at < data_offset && at < old.size(); ++at)
        bank[at] = old[at];
    for (std::size_t k = 0; k < pieces.size() && k < table_entries; ++k)
        write_be16(bank.data() + 2 * k, static_cast<std::uint32_t>(pieces[k].size()));
    std::size_t at = data_offset;
    for (const auto& p : pieces) {
        std::copy(p.begin(), p.end(), bank.begin() + static_cast<std::ptrdiff_t>(at));
        at += p.size();
    }
    bank.insert(bank.end(), after.begin(), after.end());
    return true;
}

// Whether splitting `bank` gives back exactly `pieces`, and nothing more.
bool splits_into(std::span<const std::uint8_t> bank, std::span<const std::vector<std::uint8_t>> pieces) {
    table_walk walk;
    piece p{};
    std::size_t k = 0;
    std::uint64_t offset = data_offset;
    walk_step step;
    while ((step = next_piece(walk, bank, bank.size(), p)) == walk_step::piece) {
        if (k == pieces.size() || p.offset != offset || p.size != pieces[k].size() ||
            !piece_in_contents(p, bank.size()))
            return false;
        offset += p.size;
        ++k;
    }
    return step == walk_step::end && k == pieces.size();
}

}  // namespace

bank_shape shape_of(std::span<const std::uint8_t> contents) {
    bank_shape shape;
    table_walk walk;
    piece p{};
    walk_step step;
    while ((step = next_piece(walk, contents, contents.size(), p)) == walk_step::piece) {
        if (!piece_in_contents(p, contents.size()))
            return shape;
        ++shape.pieces;
        shape.data_end = p.offset + p.size;
    }
    shape.clean = step == walk_step::end;
    // Pieces that reach the end stop the walk before the next entry.
    bool reached_end = shape.pieces > 0 && shape.data_end >= contents.size();
    shape.entries_read = shape.pieces + (reached_end ? 0 : 1);
    return shape;
}

bool join_bank_keeping(std::span<const std::vector<std::uint8_t>> pieces, std::span<const std::uint8_t> old,
                       const bank_shape& shape, std::vector<std::uint8_t>& bank) {
    std::span<const std::uint8_t> after;
    if (shape.data_end < old.size())
        after = old.subspan(static_cast<std::size_t>(shape.data_end));
    // Kept: what lies past the entries the old walk read and the new
    // bank's own; below that, zeros, the new zero entry among them.
    std::size_t kept_from = 2 * std::max(shape.entries_read, pieces.size());
    if (assemble_bank(pieces, old, kept_from, after, bank) && splits_into(bank, pieces))
        return true;
    // The old byte at the new zero entry's place read as an entry: a zero
    // entry there after all.
    return kept_from == 2 * pieces.size() && pieces.size() < table_entries &&
           assemble_bank(pieces, old, kept_from + 2, after, bank) && splits_into(bank, pieces);
}

bool join_bank(std::span<const std::vector<std::uint8_t>> pieces, std::vector<std::uint8_t>& bank) {
    // The proof: split it as the splitter would.
    return assemble_bank(pieces, {}, data_offset, {}, bank) && splits_into(bank, pieces);
}

std::size_t pieces_in(std::span<const std::uint8_t> contents) {
    table_walk walk;
    piece p{};
    std::size_t n = 0;
    while (next_piece(walk, contents, contents.size(), p) == walk_step::piece && piece_in_contents(p, contents.size()))
        ++n;
    return n;
}

bool piece_in_contents(const piece& p, std::size_t contents_length) {
    return p.offset < contents_length && p.size <= contents_length - p.offset;
}

std::string listing_row(const piece& p, std::string_view name) {
    char head[48];
    int n = std::snprintf(head, sizeof head, "| 0x%05" PRIx64 " | %5" PRIu32 " | ", p.offset, p.size);
    std::string row;
    row.reserve(static_cast<std::size_t>(n) + 16 + name.size());
    row.append(head, static_cast<std::size_t>(n));
    if (name.size() < 14)
        row.append(14 - name.size(), ' ');
    row.append(name);
    row.append(" |");
    return row;
}

std::vector<piece> placed_pieces(std::span<const std::vector<std::uint8_t>> pieces) {
    std::vector<piece> out;
    std::uint64_t offset = data_offset;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        auto size = static_cast<std::uint32_t>(pieces[k].size());
        out.push_back(piece{offset, size, static_cast<std::int64_t>(k)});
        offset += size;
    }
    return out;
}

std::string listing_head() {
    std::string text;
    for (std::string_view line : {listing_top, listing_header, listing_top})
        (text += line) += '\n';
    return text;
}

std::string listing(std::string_view base, std::span<const piece> pieces) {
    std::string text = listing_head();
    for (const piece& p : pieces)
        (text += listing_row(p, piece_name(base, p.number))) += '\n';
    (text += listing_bottom) += '\n';
    return text;
}

}  // namespace bank
