#pragma once
// The bank format and its listing, with no file or console in sight: the
// program feeds these the contents it has read and does the I/O itself.
//
// A bank starts with a table of big-endian 16-bit piece sizes; a zero entry
// ends it. The pieces stand back to back from offset 40, whatever the number
// of entries, so entries from the 21st on are read out of the first pieces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bank {

inline constexpr std::uint64_t data_offset = 40;
// Entries that fit in the table before the data area begins.
inline constexpr std::size_t table_entries = data_offset / 2;

// The listing's fixed lines, without their line end. The closing border is
// not the top border again: its separators stand at other columns.
inline constexpr std::string_view listing_top = "+---------+-------+----------------+";
inline constexpr std::string_view listing_header = "| Offset  | Size  | Name           |";
inline constexpr std::string_view listing_bottom = "+--------+------+------------------+";

// The prefix of every piece name: the path without its extension. A dot
// counts only when no ':' or '\' comes after it; '/' is an ordinary
// character. No dot at all gives the empty prefix.
std::string strip_extension(std::string_view path);

// "<base>.<number>", the number in at least three digits.
std::string piece_name(std::string_view base, std::int64_t number);

struct piece {
    std::uint64_t offset;  // into the bank
    std::uint32_t size;    // 1 to 65535
    std::int64_t number;   // 0 for the first piece
    friend bool operator==(const piece&, const piece&) = default;
};

// Where the walk over the size table stands. Offsets are 64-bit so that no
// bank, however large, can make them wrap.
struct table_walk {
    std::uint64_t table_pos = 0;
    std::uint64_t offset = data_offset;
    std::int64_t number = 0;
    std::uint32_t last_size = 0;  // 0 before the first piece
};

enum class walk_step {
    piece,          // `out` holds the next piece
    end,            // a zero entry, or the pieces reached the input size
    table_overrun,  // the next entry lies past the end of the contents
};

// Steps past the piece returned last and reads the next entry. The first
// call always reads entry 0; later ones stop without reading once the pieces
// reach `input_size` (the size the file system gave before the read).
walk_step next_piece(table_walk& walk, std::span<const std::uint8_t> contents, std::uint64_t input_size, piece& out);

// The same walk over a bank read piecewise: `entry_at(pos)` gives the
// big-endian 16-bit entry at `pos`, asked only where pos + 2 <= `length`;
// past that the walk overruns. A read that fails throws out of it.
walk_step next_piece(table_walk& walk, std::uint64_t length,
                     const std::function<std::uint32_t(std::uint64_t)>& entry_at, std::uint64_t input_size, piece& out);

// Whether every byte of the piece lies inside the contents. A piece that
// starts inside but runs past the end is refused too: a bank is never
// written out in part.
bool piece_in_contents(const piece& p, std::size_t contents_length);

// How many pieces splitting `contents` (a whole bank) writes: those before
// the walk ends or meets a piece that does not lie inside the contents.
std::size_t pieces_in(std::span<const std::uint8_t> contents);

// Lays out a bank of `pieces` (each 1 to 65535 bytes long): their sizes
// from offset 0, a zero entry when there are fewer than 20, zero bytes up to
// offset 40, then the pieces back to back. False when splitting that bank
// would not give back exactly these pieces: past 20 pieces the sizes are
// read from the data area, and its bytes rarely spell them.
bool join_bank(std::span<const std::vector<std::uint8_t>> pieces, std::vector<std::uint8_t>& bank);

// What a bank holds beside its pieces, when it splits cleanly: the walk
// over its table ends (a zero entry, or the pieces reach its end) with
// every piece inside it. Its own bytes are then the table's entries for the
// pieces, the zero entry after them (when there are fewer than 20), and
// the rest: the table's bytes after that to offset 40, and every byte after
// the last piece.
struct bank_shape {
    bool clean = false;
    std::size_t pieces = 0;
    std::size_t entries_read = 0;          // the pieces', and the zero entry if the walk read one
    std::uint64_t data_end = data_offset;  // just after the last piece
};
bank_shape shape_of(std::span<const std::uint8_t> contents);
// The same for a bank of `size` bytes read piecewise, as next_piece reads
// it; `shape.pieces` is then also what pieces_in gives.
bank_shape shape_of(std::uint64_t size, const std::function<std::uint32_t(std::uint64_t)>& entry_at);

// A join planned from the piece sizes alone, for a bank written piece by
// piece: its first 40 bytes, then the pieces back to back, then the old
// bank's bytes from `after_from` to its end (`size` - `data_end` of them).
struct join_plan {
    std::array<std::uint8_t, data_offset> head{};
    std::uint64_t data_end = data_offset;  // just after the last piece
    std::uint64_t after_from = 0;
    std::uint64_t size = data_offset;
};

// How many bytes of the new bank's data area (from offset 40) the proof
// that it splits back reads, for pieces of these sizes followed by
// `after_size` bytes: the entries from the 21st on, and the one after the
// last, lie there.
std::uint64_t proof_data_length(std::span<const std::uint32_t> sizes, std::uint64_t after_size);

// Whether the entries from the 21st on that lie in `data` (the start of the
// data area of a bank whose first pieces have these sizes) spell those
// sizes. False: no bank of these pieces, whatever follows them, splits
// back into them (join_bank and plan_join fail), and none need be read.
bool entries_agree(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> data);

// join_bank from the sizes: `data` is the data area's start, at least
// proof_data_length(sizes, 0) bytes of it where the pieces have them.
bool plan_join(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> data, join_plan& plan);

// join_bank_keeping from the sizes: `old_head` is the old bank's first 40
// bytes (all of them when it is shorter), `old_size` its size, and `data`
// at least proof_data_length(sizes, kept after size) bytes of the new data
// area where it has them: the pieces, then the old bytes after its last.
bool plan_join_keeping(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> old_head,
                       std::uint64_t old_size, const bank_shape& shape, std::span<const std::uint8_t> data,
                       join_plan& plan);

// join_bank, keeping what `old` (a bank of shape `shape`, which must be
// clean) holds beside its pieces: its table bytes past the entries it and
// the new bank use, up to offset 40, and its bytes after its last piece,
// after the new last piece. The new bank's zero entry, where the walk
// reads one, is the old bank's byte there unless that would be read as
// one more entry. False when such a bank would not split back into exactly
// these pieces (a kept byte read as an entry, or more than 20 pieces the
// data does not spell). Unchanged pieces give back `old` byte for byte.
bool join_bank_keeping(std::span<const std::vector<std::uint8_t>> pieces, std::span<const std::uint8_t> old,
                       const bank_shape& shape, std::vector<std::uint8_t>& bank);

// Where join_bank puts each of `pieces`: their offsets, sizes and numbers,
// for the listing. No bank is made.
std::vector<piece> placed_pieces(std::span<const std::vector<std::uint8_t>> pieces);
// The same from the pieces' sizes.
std::vector<piece> placed_sizes(std::span<const std::uint32_t> sizes);

// "| 0x%05x | %5d | %14s |": the offset in at least five lower-case hex
// digits, the size right-aligned in five columns, the name right-aligned to
// fourteen bytes (never cut; a longer name pushes the border out).
std::string listing_row(const piece& p, std::string_view name);

// The listing's opening lines: top border, column header, top border, each
// ended by "\n".
std::string listing_head();

// The whole listing of `pieces`, named after `base`, every line ended by
// "\n": what tabsplit prints for a bank that splits without a failure.
std::string listing(std::string_view base, std::span<const piece> pieces);

}  // namespace bank
