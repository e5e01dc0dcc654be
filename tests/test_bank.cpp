#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splitter/bank.h"

using namespace bank;

TEST(StripExtension, DotColonBackslashAndSlash) {
    struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"bank.bin", "bank"},
        {"data\\bank.bin", "data\\bank"},
        {"bank.tar.gz", "bank.tar"},   // only the last extension goes
        {"bank.", "bank"},
        {"data\\.bin", "data\\"},
        {"bank", ""},                  // no dot at all
        {".bin", ""},
        {"data.d\\bank", ""},          // the dot lies before a backslash
        {"C:bank", ""},                // ... or before a colon
        {"data.d/bank", "data"},       // a forward slash is an ordinary character
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_extension(c.path), c.base) << c.path;
        EXPECT_EQ(piece_name(strip_extension(c.path), 0), std::string(c.base) + ".000") << c.path;
    }
}

TEST(PieceName, AtLeastThreeDigits) {
    EXPECT_EQ(piece_name("bank", 7), "bank.007");
    EXPECT_EQ(piece_name("bank", 999), "bank.999");
    EXPECT_EQ(piece_name("bank", 1000), "bank.1000");
    EXPECT_EQ(piece_name("", 12), ".012");
}

TEST(ListingRow, ColumnsAndWidths) {
    struct {
        const char* name;
        piece p;
        std::string piece_name;
        std::string row;
    } cases[] = {
        {"sample row", {0x28, 100, 0}, "sound.000", "| 0x00028 |   100 |      sound.000 |"},
        {"largest size", {0x8c, 65535, 1}, "s.001", "| 0x0008c | 65535 |          s.001 |"},
        {"offset of six digits", {0x123456, 5, 2}, "s.002", "| 0x123456 |     5 |          s.002 |"},
        {"name of exactly 14", {40, 1, 0}, "abcdefghij.000", "| 0x00028 |     1 | abcdefghij.000 |"},
        {"longer name pushes the border", {40, 1, 0}, "abcdefghijk.000", "| 0x00028 |     1 | abcdefghijk.000 |"},
        // The width counts bytes: the two bytes of "é" take two columns.
        {"utf-8 counted in bytes", {40, 1, 0}, "caf\xC3\xA9.000", "| 0x00028 |     1 |      caf\xC3\xA9.000 |"},
        {"percent printed plainly", {40, 1, 0}, "%d.000", "| 0x00028 |     1 |         %d.000 |"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listing_row(c.p, c.piece_name), c.row) << c.name;
}

TEST(Listing, WholeListingOfJoinedPieces) {
    // Pieces of 100, 200 and 5 bytes laid out from offset 40.
    std::vector<std::vector<std::uint8_t>> pieces{std::vector<std::uint8_t>(100), std::vector<std::uint8_t>(200),
                                                  std::vector<std::uint8_t>(5)};
    EXPECT_EQ(listing("sound", layout(pieces)),
              "+---------+-------+----------------+\n"
              "| Offset  | Size  | Name           |\n"
              "+---------+-------+----------------+\n"
              "| 0x00028 |   100 |      sound.000 |\n"
              "| 0x0008c |   200 |      sound.001 |\n"
              "| 0x00154 |     5 |      sound.002 |\n"
              "+--------+------+------------------+\n");
    EXPECT_EQ(listing("e", {}), listing_head() + "+--------+------+------------------+\n");
}

namespace {

struct walk_result {
    std::vector<piece> pieces;
    walk_step last;
    friend bool operator==(const walk_result&, const walk_result&) = default;
};

walk_result walk_all(const std::vector<std::uint8_t>& bank, std::uint64_t input_size) {
    walk_result r;
    table_walk walk;
    piece p{};
    while ((r.last = next_piece(walk, bank, input_size, p)) == walk_step::piece)
        r.pieces.push_back(p);
    return r;
}

std::vector<std::uint8_t> bank_of(std::vector<std::uint8_t> table, std::size_t total) {
    table.resize(total, 0xAA);
    return table;
}

}  // namespace

TEST(TableWalk, EndsAndOverruns) {
    struct {
        const char* name;
        std::vector<std::uint8_t> bank;
        walk_result expected;
    } cases[] = {
        {"empty file: entry 0 lies past the end", {}, {{}, walk_step::table_overrun}},
        {"one byte", {0x01}, {{}, walk_step::table_overrun}},
        {"first entry zero", bank_of({0x00, 0x00, 0x00, 0x05}, 50), {{}, walk_step::end}},
        // 100, 200, 5 end exactly at 345; entry 3 (0x0007) is never read.
        {"pieces reach the end", bank_of({0x00, 0x64, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x07}, 345),
         {{{40, 100, 0}, {140, 200, 1}, {340, 5, 2}}, walk_step::end}},
        // A short file: piece 0 starts past the contents; the walk itself
        // hands it out and the caller refuses it.
        {"file of 4 bytes", {0x00, 0x02, 0x00, 0x00}, {{{40, 2, 0}}, walk_step::end}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk_all(c.bank, c.bank.size()), c.expected) << c.name;
}

TEST(TableWalk, EntriesPastTwentyComeFromTheDataArea) {
    // Twenty entries of 1, then the data area: its bytes 0x00 0x02 are entry
    // 20 and 0x00 0x00 (entry 21) ends the table.
    std::vector<std::uint8_t> bank;
    for (int i = 0; i < 20; ++i) {
        bank.push_back(0x00);
        bank.push_back(0x01);
    }
    bank.insert(bank.end(), {0x00, 0x02, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    walk_result r = walk_all(bank, bank.size() + 100);
    ASSERT_EQ(r.pieces.size(), 21u);
    EXPECT_EQ(r.pieces[19], (piece{59, 1, 19}));
    EXPECT_EQ(r.pieces[20], (piece{60, 2, 20}));
    EXPECT_EQ(r.last, walk_step::end);
}

TEST(TableWalk, SmallPiecesRunTheTableOffTheContents) {
    // 100 bytes of 0x0001 entries: after 50 one-byte pieces (the last at
    // offset 89) entry 50 would lie at offset 100, past the contents, while
    // the pieces have not yet reached the end of the file.
    std::vector<std::uint8_t> bank(100);
    for (std::size_t i = 0; i < bank.size(); i += 2)
        bank[i + 1] = 0x01;
    walk_result r = walk_all(bank, bank.size());
    ASSERT_EQ(r.pieces.size(), 50u);
    EXPECT_EQ(r.pieces.back(), (piece{89, 1, 49}));
    EXPECT_EQ(r.last, walk_step::table_overrun);
}

TEST(PieceInContents, WholePiecesOnly) {
    EXPECT_TRUE(piece_in_contents({40, 60, 0}, 100));
    EXPECT_FALSE(piece_in_contents({40, 61, 0}, 100));   // one byte past the end
    EXPECT_FALSE(piece_in_contents({100, 1, 0}, 100));   // starts at the end
    EXPECT_FALSE(piece_in_contents({40, 2, 0}, 4));      // starts past the end
    EXPECT_FALSE(piece_in_contents({0xFFFFFFFFFFFFFFF0ull, 65535, 0}, 100));
}

TEST(JoinBank, LayoutAndRefusals) {
    using bytes = std::vector<std::uint8_t>;
    bytes bank;
    // Two pieces: sizes 00 03 and 00 01, the zero entry, zero bytes to 40.
    ASSERT_TRUE(join_bank(std::vector<bytes>{{1, 2, 3}, {4}}, bank));
    bytes expected(44, 0);
    expected[1] = 3;
    expected[3] = 1;
    expected[40] = 1;
    expected[41] = 2;
    expected[42] = 3;
    expected[43] = 4;
    EXPECT_EQ(bank, expected);

    // Twenty pieces fill the table: no zero entry, none needed.
    std::vector<bytes> twenty(20, bytes{9});
    ASSERT_TRUE(join_bank(twenty, bank));
    EXPECT_EQ(bank.size(), 60u);
    EXPECT_EQ(bank[39], 1);

    // A 21st piece is refused unless the data area spells its size: piece 0
    // starting with 00 01 is the size entry of a one-byte piece 20.
    std::vector<bytes> spelled(21, bytes{7});
    spelled[0] = {0x00, 0x01};
    EXPECT_TRUE(join_bank(spelled, bank));
    std::vector<bytes> unspelled(21, bytes{7});
    unspelled[0] = {0x00, 0x02};
    EXPECT_FALSE(join_bank(unspelled, bank));

    EXPECT_FALSE(join_bank(std::vector<bytes>{{1}, {}}, bank));             // an empty piece
    EXPECT_FALSE(join_bank(std::vector<bytes>{bytes(65536, 1)}, bank));     // too long a piece
}
