#include "splitter/bank.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/be.h"

namespace bank {

// Gives an empty string, not the path, when no dot comes after the last colon or backslash:
// "bank.bin" gives "bank", "dir.x\bank" gives "".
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
    // Three digits are a minimum: 7 gives ".007", 1000 gives ".1000".
    int n = std::snprintf(digits, sizeof digits, ".%03" PRId64, number);
    std::string name;
    name.reserve(base.size() + static_cast<std::size_t>(n));
    name.append(base);
    name.append(digits, static_cast<std::size_t>(n));
    return name;
}

namespace {

// The walk's step, over whatever gives the entries.
template <class EntryAt>
walk_step walk_next(table_walk& walk, std::uint64_t length, const EntryAt& entry_at, std::uint64_t input_size,
                    piece& out) {
    if (walk.last_size != 0) {
        walk.table_pos += 2;
        walk.offset += walk.last_size;
        walk.number += 1;
        walk.last_size = 0;
        if (walk.offset >= input_size)
            return walk_step::end;
    }
    if (walk.table_pos + 2 > length)
        return walk_step::table_overrun;
    std::uint32_t size = entry_at(walk.table_pos);
    if (size == 0)
        return walk_step::end;
    walk.last_size = size;
    out = piece{walk.offset, size, walk.number};
    return walk_step::piece;
}

auto entries_of(std::span<const std::uint8_t> contents) {
    return [contents](std::uint64_t pos) { return read_be16(contents.data() + pos); };
}

template <class EntryAt>
bank_shape walk_shape(std::uint64_t size, const EntryAt& entry_at) {
    bank_shape shape;
    table_walk walk;
    piece p{};
    walk_step step;
    while ((step = walk_next(walk, size, entry_at, size, p)) == walk_step::piece) {
        if (p.offset >= size || p.size > size - p.offset)
            return shape;
        ++shape.pieces;
        shape.data_end = p.offset + p.size;
    }
    shape.clean = step == walk_step::end;
    // Pieces that reach the end stop the walk before the next entry.
    bool reached_end = shape.pieces > 0 && shape.data_end >= size;
    shape.entries_read = shape.pieces + (reached_end ? 0 : 1);
    return shape;
}

// Whether a bank of `size` bytes that starts with `head` and then `data`
// (at least what proof_data_length asks) splits into pieces of exactly
// these sizes, and nothing more: split as the splitter would.
bool splits_into(const std::array<std::uint8_t, data_offset>& head, std::span<const std::uint8_t> data,
                 std::uint64_t size, std::span<const std::uint32_t> sizes) {
    std::uint64_t wanted = std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(sizes.size()) + 2, size);
    std::vector<std::uint8_t> prefix(head.begin(), head.end());
    if (wanted > data_offset)
        prefix.insert(prefix.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(wanted - data_offset));
    table_walk walk;
    piece p{};
    std::size_t k = 0;
    std::uint64_t offset = data_offset;
    walk_step step;
    while ((step = walk_next(walk, prefix.size(), entries_of(prefix), size, p)) == walk_step::piece) {
        if (k == sizes.size() || p.offset != offset || p.size != sizes[k])
            return false;
        offset += p.size;
        ++k;
    }
    return step == walk_step::end && k == sizes.size();
}

// The head of the bank of pieces of these sizes: the sizes from offset 0,
// the old bank's bytes from `kept_from` to offset 40 (where it has them),
// zeros elsewhere; unproved: splits_into is the proof.
std::array<std::uint8_t, data_offset> head_of(std::span<const std::uint32_t> sizes,
                                              std::span<const std::uint8_t> old_head, std::size_t kept_from) {
    std::array<std::uint8_t, data_offset> head{};
    for (std::size_t at = kept_from; at < data_offset && at < old_head.size(); ++at)
        head[at] = old_head[at];
    for (std::size_t k = 0; k < sizes.size() && k < table_entries; ++k)
        write_be16(head.data() + 2 * k, sizes[k]);
    return head;
}

// The bank's end after the pieces; false for a piece of no size or over
// 65535 bytes.
bool data_end_of(std::span<const std::uint32_t> sizes, std::uint64_t& end) {
    end = data_offset;
    for (std::uint32_t size : sizes) {
        if (size == 0 || size > 65535)
            return false;
        end += size;
    }
    return true;
}

bool sizes_of(std::span<const std::vector<std::uint8_t>> pieces, std::vector<std::uint32_t>& sizes) {
    for (const auto& p : pieces) {
        if (p.empty() || p.size() > 65535)
            return false;
        sizes.push_back(static_cast<std::uint32_t>(p.size()));
    }
    return true;
}

// The bank that `plan` describes, its pieces and kept bytes in memory.
void assemble(const join_plan& plan, std::span<const std::vector<std::uint8_t>> pieces,
              std::span<const std::uint8_t> old, std::vector<std::uint8_t>& bank) {
    bank.assign(plan.head.begin(), plan.head.end());
    for (const auto& p : pieces)
        bank.insert(bank.end(), p.begin(), p.end());
    if (plan.after_from < old.size())
        bank.insert(bank.end(), old.begin() + static_cast<std::ptrdiff_t>(plan.after_from), old.end());
}

}  // namespace

walk_step next_piece(table_walk& walk, std::span<const std::uint8_t> contents, std::uint64_t input_size, piece& out) {
    return walk_next(walk, contents.size(), entries_of(contents), input_size, out);
}

walk_step next_piece(table_walk& walk, std::uint64_t length,
                     const std::function<std::uint32_t(std::uint64_t)>& entry_at, std::uint64_t input_size,
                     piece& out) {
    return walk_next(walk, length, entry_at, input_size, out);
}

bank_shape shape_of(std::span<const std::uint8_t> contents) {
    return walk_shape(contents.size(), entries_of(contents));
}

bank_shape shape_of(std::uint64_t size, const std::function<std::uint32_t(std::uint64_t)>& entry_at) {
    return walk_shape(size, entry_at);
}

std::uint64_t proof_data_length(std::span<const std::uint32_t> sizes, std::uint64_t after_size) {
    std::uint64_t size = data_offset + after_size;
    for (std::uint32_t s : sizes)
        size += s;
    std::uint64_t wanted = std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(sizes.size()) + 2, size);
    return wanted > data_offset ? wanted - data_offset : 0;
}

bool entries_agree(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> data) {
    for (std::size_t k = table_entries; k < sizes.size(); ++k) {
        std::size_t at = 2 * k - static_cast<std::size_t>(data_offset);
        if (at + 2 > data.size())
            break;
        if (read_be16(data.data() + at) != sizes[k])
            return false;
    }
    return true;
}

bool plan_join(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> data, join_plan& plan) {
    if (!data_end_of(sizes, plan.data_end))
        return false;
    plan.size = plan.data_end;
    plan.after_from = 0;
    plan.head = head_of(sizes, {}, data_offset);
    return splits_into(plan.head, data, plan.size, sizes);
}

bool plan_join_keeping(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> old_head,
                       std::uint64_t old_size, const bank_shape& shape, std::span<const std::uint8_t> data,
                       join_plan& plan) {
    if (!data_end_of(sizes, plan.data_end))
        return false;
    plan.after_from = std::min(shape.data_end, old_size);
    plan.size = plan.data_end + (old_size - plan.after_from);
    // Kept: what lies past the entries the old walk read and the new
    // bank's own; below that, zeros, the new zero entry among them.
    std::size_t kept_from = 2 * std::max(shape.entries_read, sizes.size());
    plan.head = head_of(sizes, old_head, kept_from);
    if (splits_into(plan.head, data, plan.size, sizes))
        return true;
    // The old byte at the new zero entry's place read as an entry: a zero
    // entry there after all.
    if (kept_from != 2 * sizes.size() || sizes.size() >= table_entries)
        return false;
    plan.head = head_of(sizes, old_head, kept_from + 2);
    return splits_into(plan.head, data, plan.size, sizes);
}

bool join_bank_keeping(std::span<const std::vector<std::uint8_t>> pieces, std::span<const std::uint8_t> old,
                       const bank_shape& shape, std::vector<std::uint8_t>& bank) {
    std::vector<std::uint32_t> sizes;
    if (!sizes_of(pieces, sizes))
        return false;
    join_plan plan;
    plan.after_from = std::min<std::uint64_t>(shape.data_end, old.size());
    bank.clear();
    assemble(plan, pieces, old, bank);
    std::span<const std::uint8_t> data = std::span<const std::uint8_t>(bank).subspan(data_offset);
    std::span<const std::uint8_t> old_head = old.first(std::min<std::size_t>(old.size(), data_offset));
    if (!plan_join_keeping(sizes, old_head, old.size(), shape, data, plan))
        return false;
    std::copy(plan.head.begin(), plan.head.end(), bank.begin());
    return true;
}

bool join_bank(std::span<const std::vector<std::uint8_t>> pieces, std::vector<std::uint8_t>& bank) {
    std::vector<std::uint32_t> sizes;
    if (!sizes_of(pieces, sizes))
        return false;
    join_plan plan;
    assemble(plan, pieces, {}, bank);
    std::span<const std::uint8_t> data = std::span<const std::uint8_t>(bank).subspan(data_offset);
    if (!plan_join(sizes, data, plan))
        return false;
    std::copy(plan.head.begin(), plan.head.end(), bank.begin());
    return true;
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
    // Testing the offset first keeps the subtraction from wrapping.
    return p.offset < contents_length && p.size <= contents_length - p.offset;
}

std::string listing_row(const piece& p, std::string_view name) {
    char head[48];
    int n = std::snprintf(head, sizeof head, "| 0x%05" PRIx64 " | %5" PRIu32 " | ", p.offset, p.size);
    std::string row;
    row.reserve(static_cast<std::size_t>(n) + 16 + name.size());
    row.append(head, static_cast<std::size_t>(n));
    // Short names are padded on the left to 14 characters; longer ones widen the row.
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

std::vector<piece> placed_sizes(std::span<const std::uint32_t> sizes) {
    std::vector<piece> out;
    std::uint64_t offset = data_offset;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        out.push_back(piece{offset, sizes[k], static_cast<std::int64_t>(k)});
        offset += sizes[k];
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
