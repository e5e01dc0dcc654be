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
        {"bank.tar.gz", "bank.tar"},  // only the last extension goes
        {"bank.", "bank"},
        {"data\\.bin", "data\\"},
        {"bank", ""},  // no dot at all
        {".bin", ""},
        {"data.d\\bank", ""},     // the dot lies before a backslash
        {"C:bank", ""},           // ... or before a colon
        {"data.d/bank", "data"},  // a forward slash is an ordinary character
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
    EXPECT_EQ(listing("sound", placed_pieces(pieces)),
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
        {"pieces reach the end",
         bank_of({0x00, 0x64, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x07}, 345),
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
    EXPECT_FALSE(piece_in_contents({40, 61, 0}, 100));  // one byte past the end
    EXPECT_FALSE(piece_in_contents({100, 1, 0}, 100));  // starts at the end
    EXPECT_FALSE(piece_in_contents({40, 2, 0}, 4));     // starts past the end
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

    EXPECT_FALSE(join_bank(std::vector<bytes>{{1}, {}}, bank));          // an empty piece
    EXPECT_FALSE(join_bank(std::vector<bytes>{bytes(65536, 1)}, bank));  // too long a piece
}

namespace {

using bytes = std::vector<std::uint8_t>;

// The pieces splitting `bank` gives (it must split cleanly).
std::vector<bytes> pieces_of(const bytes& bank) {
    std::vector<bytes> pieces;
    table_walk walk;
    piece p{};
    while (next_piece(walk, bank, bank.size(), p) == walk_step::piece)
        pieces.emplace_back(bank.begin() + static_cast<std::ptrdiff_t>(p.offset),
                            bank.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size));
    return pieces;
}

// A bank: `table` (padded with `fill` to 40 bytes), then `data`.
bytes bank_of(const bytes& table, std::uint8_t fill, const bytes& data) {
    bytes b = table;
    b.resize(40, fill);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

bytes counting(std::size_t n, std::uint8_t from) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

}  // namespace

TEST(JoinBankKeeping, UnchangedPiecesGiveTheBankBack) {
    bytes five = counting(5, 1), seven = counting(7, 100);
    bytes data = five;
    data.insert(data.end(), seven.begin(), seven.end());
    bytes twenty_data;
    bytes twenty_table;
    for (int k = 0; k < 20; ++k) {
        twenty_table.insert(twenty_table.end(), {0, 2});
        twenty_data.insert(twenty_data.end(),
                           {static_cast<std::uint8_t>(k == 0 ? 0 : 9), static_cast<std::uint8_t>(k == 0 ? 0 : 9)});
    }
    const struct {
        const char* name;
        bytes bank;
    } cases[] = {
        // 00 05, 00 07, the zero entry, zeros to 40: tabjoin's own form.
        {"canonical", bank_of({0, 5, 0, 7, 0, 0}, 0, data)},
        // EE bytes after the zero entry.
        {"junk after the zero entry", bank_of({0, 5, 0, 7, 0, 0}, 0xEE, data)},
        // Zeros after the last piece, to 2048 bytes.
        {"padded",
         [&] {
             bytes b = bank_of({0, 5, 0, 7, 0, 0}, 0xEE, data);
             b.resize(2048, 0);
             return b;
         }()},
        // The pieces reach the end: the walk never reads entry 2 (EE EE).
        {"no zero entry read", bank_of({0, 5, 0, 7}, 0xEE, data)},
        // Twenty pieces of 2 bytes fill the table; piece 0 is 00 00, which
        // the walk reads as entry 20, a zero entry, when padding follows.
        {"twenty pieces", bank_of(twenty_table, 0, twenty_data)},
        {"twenty pieces, padded",
         [&] {
             bytes b = bank_of(twenty_table, 0, twenty_data);
             b.resize(b.size() + 100, 0x55);
             return b;
         }()},
        {"no pieces at all, junk", bank_of({0, 0}, 0x77, counting(10, 3))},
    };
    for (const auto& c : cases) {
        bank_shape shape = shape_of(c.bank);
        ASSERT_TRUE(shape.clean) << c.name;
        bytes again;
        ASSERT_TRUE(join_bank_keeping(pieces_of(c.bank), c.bank, shape, again)) << c.name;
        EXPECT_EQ(again, c.bank) << c.name;
    }
}

TEST(JoinBankKeeping, EditedPiecesKeepTheRest) {
    bytes old = bank_of({0, 5, 0, 7, 0, 0}, 0xEE, counting(12, 1));
    old.resize(100, 0);  // padding after the last piece: 48 zeros
    bytes again;
    // The second piece grown to 9 bytes: new sizes, the zero entry, the EE
    // junk from offset 6 to 40, the pieces, the 48 zeros after them.
    std::vector<bytes> grown{counting(5, 1), counting(9, 50)};
    ASSERT_TRUE(join_bank_keeping(grown, old, shape_of(old), again));
    bytes expected = bank_of({0, 5, 0, 9, 0, 0}, 0xEE, counting(5, 1));
    bytes nine = counting(9, 50);
    expected.insert(expected.end(), nine.begin(), nine.end());
    expected.resize(expected.size() + 48, 0);
    EXPECT_EQ(again, expected);

    // A third piece: its entry and a zero entry take two EE entries' place.
    std::vector<bytes> three{counting(5, 1), counting(7, 100), {42}};
    ASSERT_TRUE(join_bank_keeping(three, old, shape_of(old), again));
    EXPECT_EQ(bytes(again.begin(), again.begin() + 10), (bytes{0, 5, 0, 7, 0, 1, 0, 0, 0xEE, 0xEE}));
    EXPECT_EQ(again.size(), 40u + 13u + 48u);

    // One piece left: the old second entry is no junk, and goes.
    std::vector<bytes> one{counting(5, 1)};
    ASSERT_TRUE(join_bank_keeping(one, old, shape_of(old), again));
    EXPECT_EQ(bytes(again.begin(), again.begin() + 8), (bytes{0, 5, 0, 0, 0, 0, 0xEE, 0xEE}));
}

TEST(JoinBankKeeping, KeptBytesThatWouldChangeTheSplitAreRefused) {
    // The pieces reach the end, and entry 2 (EE EE) is never read: kept
    // where the new pieces reach the end too.
    bytes old = bank_of({0, 5, 0, 7}, 0xEE, counting(12, 1));
    bytes again;
    ASSERT_TRUE(join_bank_keeping(std::vector<bytes>{counting(5, 1), counting(8, 9)}, old, shape_of(old), again));
    EXPECT_EQ(again[4], 0xEE);
    // 19 pieces, a zero entry and padding; a 20th piece makes the walk read
    // entry 20 from the data area, whose first bytes (01 01) are no zero
    // entry: the kept padding would be read as a piece.
    bytes table;
    for (int k = 0; k < 19; ++k)
        table.insert(table.end(), {0, 1});
    bytes nineteen = bank_of(table, 0, bytes(19, 1));
    nineteen.resize(nineteen.size() + 300, 0);
    std::vector<bytes> twenty(20, bytes{1});
    EXPECT_FALSE(join_bank_keeping(twenty, nineteen, shape_of(nineteen), again));
    EXPECT_TRUE(join_bank(twenty, again));  // the canonical form has no padding to read
}

TEST(JoinBankKeeping, RandomBanksComeBack) {
    // Random bytes with a small table: every one that splits cleanly comes
    // back byte for byte from its own pieces.
    std::uint64_t s = 12345;
    int clean = 0;
    for (int round = 0; round < 2000; ++round) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        std::size_t n = 40 + (s >> 40) % 300;
        bytes b(n);
        for (auto& x : b) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            x = static_cast<std::uint8_t>(s >> 56);
        }
        // Entries of 0 to 31 bytes, and a zero entry somewhere.
        std::size_t entries = (s >> 20) % 21;
        for (std::size_t k = 0; k < 20; ++k) {
            b[2 * k] = 0;
            if (k < entries)
                b[2 * k + 1] &= 31;
        }
        if (entries < 20)
            b[2 * entries + 1] = 0;
        bank_shape shape = shape_of(b);
        if (!shape.clean)
            continue;
        ++clean;
        bytes again;
        ASSERT_TRUE(join_bank_keeping(pieces_of(b), b, shape, again)) << round;
        EXPECT_EQ(again, b) << round;
    }
    EXPECT_GT(clean, 100);
}

TEST(ShapeOf, ReadPiecewiseAsWhole) {
    // The walk over a bank read entry by entry gives the same shape, and
    // the same count as pieces_in.
    std::uint64_t s = 777;
    for (int round = 0; round < 500; ++round) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        bytes b(static_cast<std::size_t>(40 + (s >> 40) % 200));
        for (auto& x : b) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            x = static_cast<std::uint8_t>(s >> 56) & (round % 2 == 0 ? 3 : 255);
        }
        bank_shape whole = shape_of(b);
        bank_shape piecewise = shape_of(b.size(), [&b](std::uint64_t pos) {
            auto at = static_cast<std::size_t>(pos);
            return (std::uint32_t{b[at]} << 8) | b[at + 1];
        });
        EXPECT_EQ(piecewise.clean, whole.clean) << round;
        EXPECT_EQ(piecewise.pieces, whole.pieces) << round;
        EXPECT_EQ(piecewise.entries_read, whole.entries_read) << round;
        EXPECT_EQ(piecewise.data_end, whole.data_end) << round;
        EXPECT_EQ(piecewise.pieces, pieces_in(b)) << round;
    }
}

TEST(EntriesAgree, TheTwentyFirstEntryOnComesFromTheData) {
    std::vector<std::uint32_t> sizes(21, 2);
    EXPECT_TRUE(entries_agree(std::span(sizes).first(20), bytes{}));  // no entry past 20
    EXPECT_TRUE(entries_agree(sizes, bytes{0}));                      // not yet read
    EXPECT_TRUE(entries_agree(sizes, bytes{0, 2, 9}));
    EXPECT_FALSE(entries_agree(sizes, bytes{0, 3}));
    sizes.push_back(7);
    EXPECT_FALSE(entries_agree(sizes, bytes{0, 2, 0, 8}));
    EXPECT_TRUE(entries_agree(sizes, bytes{0, 2, 0, 7}));
    // Where the data spells them all, and a zero entry after, the bank is
    // planned as join_bank makes it.
    std::vector<bytes> pieces(22, bytes{1, 1});
    pieces[0] = bytes{0, 2, 0, 7, 0, 0};
    pieces[21] = bytes(7, 1);
    sizes.assign(22, 2);
    sizes[0] = 6;
    sizes[21] = 7;
    bytes data;
    for (const auto& p : pieces)
        data.insert(data.end(), p.begin(), p.end());
    EXPECT_TRUE(entries_agree(sizes, data));
    join_plan plan;
    ASSERT_TRUE(plan_join(sizes, data, plan));
    EXPECT_EQ(plan.size, 40u + 6 + 40 + 7);
    bytes whole;
    ASSERT_TRUE(join_bank(pieces, whole));
    EXPECT_EQ(bytes(whole.begin(), whole.begin() + 40), bytes(plan.head.begin(), plan.head.end()));
    data[3] = 8;  // piece 21's entry no longer its size
    EXPECT_FALSE(entries_agree(sizes, data));
    EXPECT_FALSE(plan_join(sizes, data, plan));
}
