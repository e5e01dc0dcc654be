#pragma once
// The bank format and its listing, with no file or console in sight: the
// program feeds these the contents it has read and does the I/O itself.
//
// A bank starts with a table of big-endian 16-bit piece sizes; a zero entry
// ends it. The pieces stand back to back from offset 40, whatever the number
// of entries, so entries from the 21st on are read out of the first pieces.
#include <cstddef>
#include <cstdint>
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
