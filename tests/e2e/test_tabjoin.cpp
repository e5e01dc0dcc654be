// tabjoin end to end, and banks joined by it split again by tabsplit.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

TEST(Tabjoin, SplitJoinSplit) {
    // Banks of tabjoin's form with 1 to 20 pieces come back byte for byte.
    for (std::size_t count : {1u, 2u, 7u, 19u, 20u}) {
        std::vector<std::string> pieces;
        for (std::size_t k = 0; k < count; ++k)
            pieces.push_back(random_bytes(1 + (k * 977) % 3000 + (k == 3 ? 65535 - 3000 : 0),
                                          static_cast<unsigned>(k + count)));
        std::string bank = joined_bank(pieces);
        scratch s;
        s.write("b.bin", bank);
        result split1 = run(tool("tabsplit"), {"b.bin"}, s.dir);
        ASSERT_EQ(split1.status, 0);
        tree pieces1 = s.files();
        ASSERT_EQ(pieces1.size(), count + 1);
        ASSERT_EQ(fs::remove(s.dir / "b.bin"), true);

        result join = run(tool("tabjoin"), {"b.bin"}, s.dir);
        EXPECT_EQ(join.status, 0) << count;
        // The same listing as the splitter's.
        EXPECT_EQ(join.out, split1.out) << count;
        EXPECT_TRUE(s.read("b.bin") == bank) << count;

        result split2 = run(tool("tabsplit"), {"b.bin"}, s.dir);
        EXPECT_EQ(split2.out, split1.out);
        EXPECT_EQ(s.files(), pieces1);
    }
}

TEST(Tabjoin, Joins) {
    const std::string odd_base = odd_name_base();
    const std::string odd = odd_base + ".bin";
    const e2e_case cases[] = {
        // A piece may be named twice; the old bank is replaced whole.
        {"named pieces and an existing bank", "tabjoin",
         {{"a.txt", "first"}, {"b.txt", std::string(300, 'b')}, {"out.bin", "an old bank that is replaced whole"}},
         {"out.bin", "a.txt", "b.txt", "a.txt"},
         head + crlf({"| 0x00028 |     5 |        out.000 |", "| 0x0002d |   300 |        out.001 |",
                      "| 0x00159 |     5 |        out.002 |", bottom}),
         0,
         {{"a.txt", "first"},
          {"b.txt", std::string(300, 'b')},
          {"out.bin", joined_bank({"first", std::string(300, 'b'), "first"})}}},
        {"odd names", "tabjoin", {{odd, "abc"}}, {odd_base + ".bank", odd},
         head + crlf({"| 0x00028 |     3 | " + odd_base + ".000 |", bottom}), 0,
         {{odd, "abc"}, {odd_base + ".bank", bytes({0x00, 0x03}) + std::string(38, '\0') + "abc"}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabjoin, Refusals) {
    // Every refusal leaves all files as they were.
    const std::string bank = "an existing bank";
    tree many{{"m.bin", bank}};
    std::vector<std::string> many_args{"m.bin"};
    for (int k = 0; k < 21; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d", k);
        many[name] = "xy";
        many_args.push_back(name);
    }
    const tree a_missing_piece{{"b.bin", bank}, {"b.000", "x"}};
    const tree an_empty_piece{{"b.bin", bank}, {"b.000", "x"}, {"b.001", ""}};
    const tree a_large_piece{{"b.bin", bank}, {"big", std::string(65536, 'z')}};
    const e2e_case cases[] = {
        {"no argument", "tabjoin", {}, {}, crlf({"usage: tabjoin <bank> [<piece>...]"}), 1, {}},
        {"no pieces", "tabjoin", {{"b.bin", bank}}, {"b.bin"}, crlf({"error: no pieces for b.bin"}), 1,
         {{"b.bin", bank}}},
        {"a missing piece", "tabjoin", a_missing_piece, {"b.bin", "b.000", "nope"}, crlf({"error: can't open nope"}),
         1, a_missing_piece},
        {"an empty piece", "tabjoin", an_empty_piece, {"b.bin"}, crlf({"error: b.001 is empty"}), 1, an_empty_piece},
        {"a piece too large", "tabjoin", a_large_piece, {"b.bin", "big"}, crlf({"error: big is too large"}), 1,
         a_large_piece},
        {"too many pieces", "tabjoin", many, many_args, crlf({"error: too many pieces"}), 1, many},
        {"folder as a piece", "tabjoin", {{"d/", ""}}, {"b.bin", "d"}, crlf({"error: can't open d"}), 1,
         {{"d/", ""}}},
        {"FIFO as a piece", "tabjoin", {{"p", "<special file>"}}, {"b.bin", "p"}, crlf({"error: can't open p"}), 1,
         {{"p", "<special file>"}}, true},
        {"folder as the bank", "tabjoin", {{"d/", ""}, {"x", "abc"}}, {"d", "x"}, crlf({"error: can't write d"}), 1,
         {{"d/", ""}, {"x", "abc"}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabjoin, FullDiskKeepsTheOldBank) {
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, "small", "64k");
    std::string old = random_bytes(30000, 5);
    s.write("small/b.bin", old);
    s.write("p1", random_bytes(20000, 6));
    s.write("p2", random_bytes(20000, 7));
    result r = run(tool("tabjoin"), {"small/b.bin", "p1", "p2"}, s.dir);
    EXPECT_EQ(r.out, crlf({"error: can't write small/b.bin"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files("small"), (tree{{"b.bin", old}}));
}

TEST(Tabjoin, BankReplacedWhileJoiningIsKept) {
    // Another program puts a new bank in place while tabjoin's bank is
    // being flushed: that bank must stay.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    s.lay_out({{"b.bin", "the old bank"}, {"b.000", "abc"}});
    result r = run_holding_fsync(tool("tabjoin"), {"b.bin"}, s.dir, s.dir, [&] {
        s.write("theirs.new", "their new bank");
        fs::rename(s.dir / "theirs.new", s.dir / "b.bin");
    });
    EXPECT_EQ(r.out, crlf({"error: can't write b.bin"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files(), (tree{{"b.bin", "their new bank"}, {"b.000", "abc"}}));
}
