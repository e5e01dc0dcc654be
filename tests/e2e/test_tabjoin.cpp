// tabjoin end to end, and banks joined by it split again by tabsplit.
// What it promises as every program does (special files, odd names, a full
// disk, signals, ...) is tested in test_promises.cpp, beside the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <fstream>
#include <regex>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tavol_version.h"
#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

const std::string& usage = tabjoin_usage;

// The whole listing of a bank of pieces of `sizes`, named after `base`.
std::string listing_of(const std::string& base, std::initializer_list<unsigned> sizes) {
    std::string out = head;
    unsigned offset = 0x28;
    unsigned number = 0;
    for (unsigned size : sizes) {
        char name[32];
        std::snprintf(name, sizeof name, ".%03u", number++);
        out += row(offset, size, base + name);
        offset += size;
    }
    return out + lines({bottom});
}

// `t` with `name` holding `contents` as well.
tree plus(tree t, const std::string& name, const std::string& contents) {
    // `t` is a copy, so the caller's tree can go on serving as the state before the run. An entry
    // already under `name` is replaced, which is how a rewritten bank is expressed.
    t[name] = contents;
    return t;
}

}  // namespace

TEST(Tabjoin, SplitJoinSplit) {
    // Banks of tabjoin's form with 1 to 20 pieces come back byte for byte.
    for (std::size_t count : {1u, 2u, 7u, 19u, 20u}) {
        std::vector<std::string> pieces;
        for (std::size_t k = 0; k < count; ++k)
            pieces.push_back(
                random_bytes(1 + (k * 977) % 3000 + (k == 3 ? 65535 - 3000 : 0), static_cast<unsigned>(k + count)));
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
        EXPECT_EQ(console_of(join), console(split1.out)) << count;
        EXPECT_TRUE(s.read("b.bin") == bank) << count;

        result split2 = run(tool("tabsplit"), {"b.bin"}, s.dir);
        EXPECT_EQ(split2.out, split1.out);
        EXPECT_EQ(s.files(), pieces1);
    }
}

// The padded bank: pieces of 100, 200 and 5 bytes, EE bytes after
// the zero entry, zeros to 2048.
std::string padded_bank() {
    std::string b = bank({100, 200, 5, 0}, 40 + 305);
    // Bytes 0 to 7 hold the three sizes and the zero entry, so the junk starts at 8, where a
    // reader that stops at the zero entry never looks.
    for (std::size_t i = 8; i < 40; ++i)
        b[i] = static_cast<char>(0xEE);
    // The table and the pieces end at 345, which leaves 2048 - 345 = 1703 zero bytes of padding.
    b.resize(2048, '\0');
    return b;
}

TEST(Tabjoin, UnchangedSplitAndJoinGivesTheBankBack) {
    // tabsplit, then tabjoin with nothing edited: the bank comes back byte
    // for byte, padding and junk in its table included.
    std::string twenty_padded = bank(std::vector<int>(20, 30), 40 + 600);
    twenty_padded[40] = twenty_padded[41] = '\0';  // entry 20, read from the data: a zero entry
    twenty_padded.resize(1000, '\x55');
    std::string unread_junk = bank({10, 20}, 70);  // the pieces reach the end; entry 2 is never read
    unread_junk[4] = unread_junk[5] = static_cast<char>(0xEE);
    const struct {
        const char* name;
        std::string bank;
    } cases[] = {
        {"padded", padded_bank()},
        {"junk after the zero entry",
         [] {
             std::string b = bank({3, 4, 0}, 47);
             for (std::size_t i = 6; i < 40; ++i)
                 b[i] = static_cast<char>(i);
             return b;
         }()},
        {"twenty pieces, padded", twenty_padded},
        {"unread junk", unread_junk},
        {"the bundled example",
         [] {
             std::ifstream f(std::string(TAVOL_SOURCE_DIR) + "/examples/sound.bin", std::ios::binary);
             return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
         }()},
        {"random, padded",
         [] {
             std::string b = random_bytes(3000, 77);
             for (std::size_t i = 0; i < 40; ++i)
                 b[i] = static_cast<char>(0x11);
             const unsigned sizes[] = {300, 1, 900, 0};
             for (std::size_t k = 0; k < 4; ++k) {
                 b[2 * k] = static_cast<char>(sizes[k] >> 8);
                 b[2 * k + 1] = static_cast<char>(sizes[k] & 0xFF);
             }
             return b;
         }()},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.bank.size(), 40u) << c.name;
        scratch s;
        s.write("b.bin", c.bank);
        ASSERT_EQ(run(tool("tabsplit"), {"b.bin"}, s.dir).status, 0) << c.name;
        result join = run(tool("tabjoin"), {"-q", "b.bin"}, s.dir);
        EXPECT_EQ(console_of(join), console("")) << c.name;
        EXPECT_EQ(join.status, 0) << c.name;
        EXPECT_TRUE(s.read("b.bin") == c.bank) << c.name;
    }
}

TEST(Tabjoin, EditedPieceKeepsWhatIsNotAPiece) {
    // The second piece edited: the new sizes and pieces, the EE junk and the
    // zeros after the last piece as they were (1743 of them); --canonical
    // leaves them out.
    const std::string old = padded_bank();
    std::string edited = "a new second piece";
    // The expected bank starts from the old table, so the EE bytes from offset 8 on are carried
    // over, and then just the entry of the edited piece is changed.
    std::string expected = old.substr(0, 40);
    // Bytes 2 and 3 are entry 1. The edited text has 18 bytes, so the entry goes from 00 C8 (200)
    // to 00 12.
    expected[2] = 0;
    expected[3] = static_cast<char>(edited.size());
    // In the old bank the pieces lie at 40, 140 and 340. The third moves up behind the shorter
    // second piece, and the padding keeps its length of 1703 instead of growing to fill 2048
    // again, so the new bank has 1866 bytes.
    expected += old.substr(40, 100) + edited + old.substr(340, 5) + std::string(2048 - 345, '\0');
    scratch s;
    s.write("pad.bin", old);
    ASSERT_EQ(run(tool("tabsplit"), {"pad.bin"}, s.dir).status, 0);
    s.write("pad.001", edited);
    result r = run(tool("tabjoin"), {"-q", "pad.bin"}, s.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(s.read("pad.bin") == expected);

    // Run on the bank that was just rebuilt, with the same pieces beside it: the difference in the
    // result comes from the option alone. What remains is 40 + 100 + 18 + 5 = 163 bytes, with
    // zeros behind the third entry.
    r = run(tool("tabjoin"), {"-q", "--canonical", "pad.bin"}, s.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(s.read("pad.bin") == joined_bank({old.substr(40, 100), edited, old.substr(340, 5)}));
}

TEST(Tabjoin, KeptBytesThatWouldChangeTheSplit) {
    // 19 one-byte pieces, their zero entry and padding; a 20th piece makes
    // the walk read entry 20 from the data area (01 01): the padding kept
    // would read as one more piece. Refused, nothing written; --canonical
    // joins.
    std::string old = bank(std::vector<int>(19, 1), 40 + 19);
    for (std::size_t i = 40; i < old.size(); ++i)
        old[i] = 1;
    old.resize(400, '\0');
    tree before{{"b.bin", old}};
    for (int k = 0; k < 20; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "b.%03d", k);
        before[name] = std::string(1, '\x01');
    }
    const e2e_case cases[] = {
        {"kept",
         "tabjoin",
         before,
         {"-q", "b.bin"},
         on_err(lines({"error: the bytes kept from b.bin would change how it splits (--canonical leaves them out)"})),
         1,
         before},
    };
    for (const auto& c : cases)
        run_case(c);
    scratch s;
    s.lay_out(before);
    result r = run(tool("tabjoin"), {"-q", "--canonical", "b.bin"}, s.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(s.read("b.bin") == joined_bank(std::vector<std::string>(20, std::string(1, '\x01'))));
}

TEST(Tabjoin, Joins) {
    const e2e_case cases[] = {
        // A piece may be named twice; the old bank is replaced whole.
        {"named pieces and an existing bank",
         "tabjoin",
         {{"a.txt", "first"}, {"b.txt", std::string(300, 'b')}, {"out.bin", "an old bank that is replaced whole"}},
         {"out.bin", "a.txt", "b.txt", "a.txt"},
         head + lines({"| 0x00028 |     5 |        out.000 |", "| 0x0002d |   300 |        out.001 |",
                       "| 0x00159 |     5 |        out.002 |", bottom}),
         0,
         {{"a.txt", "first"},
          {"b.txt", std::string(300, 'b')},
          {"out.bin", joined_bank({"first", std::string(300, 'b'), "first"})}}},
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
        {"no argument", "tabjoin", {}, {}, on_err(lines({"error: no BANK given", usage})), 2, {}},
        {"no pieces",
         "tabjoin",
         {{"b.bin", bank}},
         {"b.bin"},
         on_err(lines({"error: no pieces for b.bin"})),
         1,
         {{"b.bin", bank}}},
        {"a missing piece",
         "tabjoin",
         a_missing_piece,
         {"b.bin", "b.000", "nope"},
         on_err(lines({"error: can't open nope: " + system_text("No such file or directory", "File not found.")})),
         1,
         a_missing_piece},
        {"an empty piece",
         "tabjoin",
         an_empty_piece,
         {"b.bin"},
         on_err(lines({"error: b.001 is 0 bytes (a piece holds 1 to 65535)"})),
         1,
         an_empty_piece},
        {"a piece too large",
         "tabjoin",
         a_large_piece,
         {"b.bin", "big"},
         on_err(lines({"error: big is 65536 bytes (a piece holds 1 to 65535)"})),
         1,
         a_large_piece},
        {"too many pieces", "tabjoin", many, many_args,
         on_err(lines({"error: too many pieces: 21 (a bank holds 20, more only when the data spells their sizes)"})), 1,
         many},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabjoin, NumberedPieces) {
    // The numbered pieces are joined only when none is missing below the
    // highest, and never into a bank that holds more of them (unless -f).
    const std::string three = joined_bank({"a", "b", "c"});
    const tree a_gap{{"sound.000", "a"}, {"sound.002", "c"}};
    const tree a_gap_at_000{{"sound.001", "b"}, {"sound.002", "c"}};
    const tree two_gaps{{"sound.000", "a"}, {"sound.005", "f"}, {"sound.003", "d"}};
    const tree a_gap_to_1000{{"sound.000", "a"}, {"sound.1000", "z"}};
    const tree a_gap_in_a_folder{{"d/", ""}, {"d/sound.000", "a"}, {"d/sound.002", "c"}};
    const tree a_gap_and_a_bank{{"sound.bin", three}, {"sound.000", "a"}, {"sound.002", "c"}};
    const tree not_pieces{{"sound.000", "a"}, {"sound.02", "x"}, {"sound.002.bak", "y"}, {"sound.x03", "z"}};
    const tree upper_case{{"sound.000", "a"}, {"SOUND.002", "c"}};
    const tree holds_more{{"sound.bin", three}, {"sound.000", "a"}};
    const tree holds_as_many{{"sound.bin", three}, {"sound.000", "x"}, {"sound.001", "yy"}, {"sound.002", "z"}};
    const tree holds_fewer{{"sound.bin", joined_bank({"a"})}, {"sound.000", "x"}, {"sound.001", "yy"}};
    const tree holds_none{{"sound.bin", "an old text, no bank"}, {"sound.000", "x"}};
    const tree the_bank_named{{"sound.bin", three}, {"sound.000", "x"}};
    const tree bank_000{{"sound.000", "abc"}, {"sound.001", "de"}};
    const e2e_case cases[] = {
        {"a gap",
         "tabjoin",
         a_gap,
         {"sound.bin"},
         on_err(lines({"error: sound.001 is missing (sound.002 exists)"})),
         1,
         a_gap},
        {"a gap at 000",
         "tabjoin",
         a_gap_at_000,
         {"sound.bin"},
         on_err(lines({"error: sound.000 is missing (sound.001 exists)"})),
         1,
         a_gap_at_000},
        // The lowest piece above the gap is named, not the first listed.
        {"the lowest piece above a gap",
         "tabjoin",
         two_gaps,
         {"sound.bin"},
         on_err(lines({"error: sound.001 is missing (sound.003 exists)"})),
         1,
         two_gaps},
        {"a piece of four digits above a gap",
         "tabjoin",
         a_gap_to_1000,
         {"sound.bin"},
         on_err(lines({"error: sound.001 is missing (sound.1000 exists)"})),
         1,
         a_gap_to_1000},
        {"a gap in a folder",
         "tabjoin",
         a_gap_in_a_folder,
         {"d/sound.bin"},
         on_err(lines({"error: d/sound.001 is missing (d/sound.002 exists)"})),
         1,
         a_gap_in_a_folder},
        {"a gap with -f",
         "tabjoin",
         a_gap_and_a_bank,
         {"-f", "sound.bin"},
         on_err(lines({"error: sound.001 is missing (sound.002 exists)"})),
         1,
         a_gap_and_a_bank},
        // Names tabsplit never gives are no pieces, and leave no gap.
        {"names that only look like pieces",
         "tabjoin",
         not_pieces,
         {"sound.bin"},
         listing_of("sound", {1}),
         0,
         plus(not_pieces, "sound.bin", joined_bank({"a"}))},
        // SOUND.002 is sound.002 where names ignore case (Windows), and
        // another file elsewhere.
        {"a piece in upper case above a gap",
         "tabjoin",
         upper_case,
         {"sound.bin"},
         testing_windows() ? on_err(lines({"error: sound.001 is missing (sound.002 exists)"}))
                           : console(listing_of("sound", {1})),
         testing_windows() ? 1 : 0,
         testing_windows() ? upper_case : plus(upper_case, "sound.bin", joined_bank({"a"}))},
        // Named pieces are taken as named: no gap, no count.
        {"named pieces across a gap",
         "tabjoin",
         a_gap_and_a_bank,
         {"sound.bin", "sound.002"},
         listing_of("sound", {1}),
         0,
         plus(a_gap_and_a_bank, "sound.bin", joined_bank({"c"}))},

        {"a bank that holds more",
         "tabjoin",
         holds_more,
         {"sound.bin"},
         on_err(lines({"error: sound.bin holds 3 pieces, 1 found"})),
         1,
         holds_more},
        {"a bank that holds more, -f",
         "tabjoin",
         holds_more,
         {"-f", "sound.bin"},
         listing_of("sound", {1}),
         0,
         plus(holds_more, "sound.bin", joined_bank({"a"}))},
        {"a bank that holds more, --force after the bank",
         "tabjoin",
         holds_more,
         {"sound.bin", "--force"},
         listing_of("sound", {1}),
         0,
         plus(holds_more, "sound.bin", joined_bank({"a"}))},
        {"a bank that holds as many",
         "tabjoin",
         holds_as_many,
         {"sound.bin"},
         listing_of("sound", {1, 2, 1}),
         0,
         plus(holds_as_many, "sound.bin", joined_bank({"x", "yy", "z"}))},
        {"a bank that holds fewer",
         "tabjoin",
         holds_fewer,
         {"sound.bin"},
         listing_of("sound", {1, 2}),
         0,
         plus(holds_fewer, "sound.bin", joined_bank({"x", "yy"}))},
        {"a file that is no bank",
         "tabjoin",
         holds_none,
         {"sound.bin"},
         listing_of("sound", {1}),
         0,
         plus(holds_none, "sound.bin", joined_bank({"x"}))},
        {"no bank yet",
         "tabjoin",
         {{"sound.000", "a"}},
         {"sound.bin"},
         listing_of("sound", {1}),
         0,
         {{"sound.000", "a"}, {"sound.bin", joined_bank({"a"})}}},

        {"the bank named as a piece",
         "tabjoin",
         the_bank_named,
         {"sound.bin", "sound.000", "sound.bin"},
         on_err(lines({"error: sound.bin is the bank itself"})),
         1,
         the_bank_named},
        {"the bank named as a piece by another path",
         "tabjoin",
         the_bank_named,
         {"sound.bin", "./sound.bin"},
         on_err(lines({"error: ./sound.bin is the bank itself"})),
         1,
         the_bank_named},
        {"a link to the bank as a piece",
         "tabjoin",
         plus(the_bank_named, "l", "-> sound.bin"),
         {"sound.bin", "l"},
         on_err(lines({"error: l is the bank itself"})),
         1,
         plus(the_bank_named, "l", "-> sound.bin"),
         true},
        // Its pieces are sound.000, sound.001: the first is the bank.
        {"the bank named sound.000",
         "tabjoin",
         bank_000,
         {"sound.000"},
         on_err(lines({"error: sound.000 is the bank itself"})),
         1,
         bank_000},
        {"the bank named sound.000, -f",
         "tabjoin",
         bank_000,
         {"-f", "sound.000"},
         on_err(lines({"error: sound.000 is the bank itself"})),
         1,
         bank_000},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabjoin, APieceChangedBeforeItIsCopiedIsNoSuccess) {
    // The pieces are looked at (their sizes make the table) before any is
    // copied: one that another program cuts, grows, replaces or removes in
    // between fails the join, the new bank removed and the old one as it
    // was. Every read is held a little; the change comes once the new bank
    // has its first bytes, while the pieces before the last are copied.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    tree pieces{{"b.bin", "the old bank"}};
    std::vector<std::string> args{"b.bin"};
    for (int k = 0; k < 5; ++k) {
        args.push_back("p" + std::to_string(k));
        pieces[args.back()] = random_bytes(60000, static_cast<unsigned>(k));
    }
    const fs::path last = "p4";
    auto rewrite = [](const fs::path& f, const std::string& bytes) {
        std::ofstream out(f, std::ios::binary | std::ios::trunc);
        out << bytes;
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string error;
        bool removed;
        std::string after;  // the last piece
    } cases[] = {
        {"cut short", [](const fs::path& f) { fs::resize_file(f, 100); }, "error: p4 changed while it was read", false,
         pieces["p4"].substr(0, 100)},
        {"grown", [&](const fs::path& f) { rewrite(f, pieces["p4"] + "more"); }, "error: p4 changed while it was read",
         false, pieces["p4"] + "more"},
        {"replaced by a file of the same bytes",
         [&](const fs::path& f) {
             fs::remove(f);
             rewrite(f, pieces["p4"]);
         },
         "error: p4 changed while it was read", false, pieces["p4"]},
        {"removed", [](const fs::path& f) { fs::remove(f); }, "error: can't open p4: " + not_found(), true, ""},
    };
    for (const auto& c : cases) {
        scratch s;
        s.lay_out(pieces);
        result r = run_holding(
            tool("tabjoin"), args, s.dir, "read", 0, 50000, [&] { return new_file_ending_in(s.dir, ".tmp"); },
            [&](int) { c.change(s.dir / last); });
        EXPECT_EQ(console_of(r), on_err(lines({c.error}))) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        tree after = pieces;
        if (c.removed)
            after.erase("p4");
        else
            after["p4"] = c.after;
        EXPECT_TRUE(s.files() == after) << c.name;
    }
}

TEST(Tabjoin, FolderThatCannotBeListedHidesAGap) {
    // Run by a second user, for whom the mode bits count: a folder it may
    // search but not list hides whether pieces follow a gap, which is a
    // failure (naming the pieces joins them).
    if (testing_windows())
        GTEST_SKIP() << "POSIX owners and modes";
    test_user user;
    std::string why;
    if (!user.make(why))
        GTEST_SKIP() << why;
    scratch bin;
    const std::string tabjoin = tool_for_anyone("tabjoin", bin);

    scratch s;
    const tree pieces{{"drop/", ""}, {"drop/s.000", "abc"}, {"drop/s.001", "de"}, {"drop/s.003", "f"}};
    s.lay_out(pieces);
    ASSERT_EQ(shell("chmod 0777 '" + s.dir.string() + "' && chmod 0644 '" + (s.dir / "drop").string() +
                    "'/s.* && chmod 0333 '" + (s.dir / "drop").string() + "'"),
              0);
    result r = run("runuser", {"-u", user.name, "--", tabjoin, "drop/s.bin"}, s.dir);
    EXPECT_EQ(console_of(r),
              on_err(lines({"error: can't list the folder of drop/s.002: Permission denied (name the pieces to join "
                            "them)"})));
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(shell("chmod 0755 '" + (s.dir / "drop").string() + "'"), 0);
    EXPECT_EQ(s.files(), pieces);
}

TEST(Tabjoin, CommandLine) {
    // The help, asked for anywhere on the line: nothing is joined. It is
    // checked by the lines that matter (the manual page says the rest).
    const tree pieces{{"sound.000", "a"}, {"sound.001", "bb"}};
    // -? asks too, and on Windows /?, before any pattern is expanded.
    std::vector<std::vector<std::string>> asks = {{"-h"}, {"--help"},         {"sound.bin", "-h"}, {"-fh", "sound.bin"},
                                                  {"-?"}, {"sound.bin", "-?"}};
    if (testing_windows())
        asks.insert(asks.end(), {{"/?"}, {"sound.bin", "/?"}});
    expect_help_for("tabjoin", pieces, asks, usage,
                    {"-f, --force", "--canonical", "-q, --quiet", "-h, --help", "--version", "--"},
                    "Exit status: 0 joined, 1 failed, 2 a command line that cannot be taken.");

    const std::string three = joined_bank({"a", "b", "c"});
    const tree holds_more{{"sound.bin", three}, {"sound.000", "a"}};
    const tree gap{{"sound.000", "a"}, {"sound.002", "c"}};
    const std::string odd = odd_name_base() + ".bin";
    const e2e_case cases[] = {
        // Options and names in any order.
        {"--version", "tabjoin", pieces, {"sound.bin", "--version"}, lines({"tabjoin " TAVOL_VERSION}), 0, pieces},

        {"an unknown option",
         "tabjoin",
         pieces,
         {"-x", "sound.bin"},
         on_err(lines({"error: unknown option -x", usage})),
         2,
         pieces},
        {"an unknown option in a bundle",
         "tabjoin",
         pieces,
         {"-fxq", "sound.bin"},
         on_err(lines({"error: unknown option -x", usage})),
         2,
         pieces},
        {"an unknown long option",
         "tabjoin",
         pieces,
         {"sound.bin", "--fast"},
         on_err(lines({"error: unknown option --fast", usage})),
         2,
         pieces},
        {"an unknown option before --help",
         "tabjoin",
         pieces,
         {"-x", "--help"},
         on_err(lines({"error: unknown option -x", usage})),
         2,
         pieces},
        {"a name that starts with - without --",
         "tabjoin",
         {{odd, "abc"}},
         {"out.bin", odd},
         on_err(lines({"error: unknown option -x", usage})),
         2,
         {{odd, "abc"}}},
        {"options and no BANK", "tabjoin", pieces, {"-fq"}, on_err(lines({"error: no BANK given", usage})), 2, pieces},
        {"-- and no BANK", "tabjoin", pieces, {"--"}, on_err(lines({"error: no BANK given", usage})), 2, pieces},

        {"-q", "tabjoin", pieces, {"-q", "sound.bin"}, "", 0, plus(pieces, "sound.bin", joined_bank({"a", "bb"}))},
        {"--quiet after the bank",
         "tabjoin",
         pieces,
         {"sound.bin", "--quiet"},
         "",
         0,
         plus(pieces, "sound.bin", joined_bank({"a", "bb"}))},
        {"-q prints errors",
         "tabjoin",
         gap,
         {"-q", "sound.bin"},
         on_err(lines({"error: sound.001 is missing (sound.002 exists)"})),
         1,
         gap},
        {"-fq", "tabjoin", holds_more, {"-fq", "sound.bin"}, "", 0, plus(holds_more, "sound.bin", joined_bank({"a"}))},
        {"-qf", "tabjoin", holds_more, {"sound.bin", "-qf"}, "", 0, plus(holds_more, "sound.bin", joined_bank({"a"}))},

        // "-h" has no extension: its pieces are named after the empty base.
        {"-- before a bank named -h",
         "tabjoin",
         {{"-h.000", "abc"}, {"-h.001", "de"}},
         {"--", "-h", "-h.000", "-h.001"},
         listing_of("", {3, 2}),
         0,
         {{"-h.000", "abc"}, {"-h.001", "de"}, {"-h", joined_bank({"abc", "de"})}}},
        {"-- before a bank named -h, its numbered pieces",
         "tabjoin",
         {{".000", "xyz"}, {"-h.000", "abc"}},
         {"-q", "--", "-h"},
         "",
         0,
         {{".000", "xyz"}, {"-h.000", "abc"}, {"-h", joined_bank({"xyz"})}}},
        {"-- before options as names",
         "tabjoin",
         {{"-q", "abc"}},
         {"--", "--help", "-q"},
         listing_of("", {3}),
         0,
         {{"-q", "abc"}, {"--help", joined_bank({"abc"})}}},
        {"- is a name",
         "tabjoin",
         {{"p", "abc"}},
         {"-", "p"},
         listing_of("", {3}),
         0,
         {{"p", "abc"}, {"-", joined_bank({"abc"})}}},
    };
    for (const auto& c : cases)
        run_case(c);

    // The version is the build's, in three numbers.
    scratch s;
    result r = run(tool("tabjoin"), {"--version"}, s.dir);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string("tabjoin [0-9]+\\.[0-9]+\\.[0-9]+") + line_end())))
        << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), tree{});
}

TEST(Tabjoin, ErrorsSayWhy) {
    // The system's reason ends the line. Permission bits do not stop root,
    // so these fail for any user.
    const std::string not_found = system_text("No such file or directory", "File not found.");
    const std::string path_not_found = system_text("No such file or directory", "Path not found.");
    const e2e_case cases[] = {
        {"a bank in a folder that does not exist",
         "tabjoin",
         {{"p", "abc"}},
         {"nofolder/x.bin", "p"},
         on_err(lines({"error: can't write nofolder/x.bin: " + path_not_found})),
         1,
         {{"p", "abc"}}},
        {"a bank in a folder that is a file",
         "tabjoin",
         {{"f", "x"}, {"p", "abc"}},
         {"f/x.bin", "p"},
         on_err(lines({"error: can't write f/x.bin: " + system_text("Not a directory", "Path not found.")})),
         1,
         {{"f", "x"}, {"p", "abc"}}},
        {"a piece in a folder that does not exist",
         "tabjoin",
         {{"p", "abc"}},
         {"x.bin", "p", "nofolder/p"},
         on_err(lines({"error: can't open nofolder/p: " + path_not_found})),
         1,
         {{"p", "abc"}}},
        {"a numbered piece that is a folder",
         "tabjoin",
         {{"sound.000/", ""}, {"sound.001", "b"}},
         {"sound.bin"},
         on_err(lines({"error: sound.000 is not a regular file"})),
         1,
         {{"sound.000/", ""}, {"sound.001", "b"}}},
        {"a named piece that is a folder",
         "tabjoin",
         {{"sound.bin", "old"}, {"d/", ""}},
         {"sound.bin", "d"},
         on_err(lines({"error: d is not a regular file"})),
         1,
         {{"sound.bin", "old"}, {"d/", ""}}},
        {"a missing piece after good ones",
         "tabjoin",
         {{"sound.bin", "old"}, {"p", "abc"}},
         {"sound.bin", "p", "q"},
         on_err(lines({"error: can't open q: " + not_found})),
         1,
         {{"sound.bin", "old"}, {"p", "abc"}}},
        // The bank's name cannot even be looked at.
        {"a bank behind a loop of links",
         "tabjoin",
         {{"loop", "-> loop"}, {"p", "abc"}},
         {"loop/x.bin", "p"},
         on_err(lines({"error: can't write loop/x.bin: Too many levels of symbolic links"})),
         1,
         {{"loop", "-> loop"}, {"p", "abc"}},
         true},
    };
    for (const auto& c : cases)
        run_case(c);
}

namespace {

// The limit of address space the bounded joins run in, far below the
// gigabytes a join held whole would need; false (and the test skipped)
// where the program does not even start in it (a sanitizer build).
const std::string memory_limit = "-v 30000";

bool starts_limited(const scratch& s) { return run_limited(memory_limit, tool("tabjoin"), {}, s.dir).status == 2; }

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the file at `path` holds `start` and then only zero bytes, `size`
// bytes in all.
bool starts_then_zeros(const fs::path& path, const std::string& start, std::uintmax_t size) {
    if (fs::file_size(path) != size)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string head(start.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (head != start)
        return false;
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        for (std::streamsize k = 0; k < in.gcount(); ++k)
            if (block[static_cast<std::size_t>(k)] != 0)
                return false;
    return true;
}

}  // namespace

TEST(Tabjoin, AHugeOldBankInLittleMemory) {
    // The old bank is never held: its table is walked through a window, and
    // the bytes it keeps after its last piece are copied across.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    if (!starts_limited(s))
        GTEST_SKIP() << "tabjoin does not start under ulimit " << memory_limit;
    // 5 GiB of zeros, no disk taken: a bank of no pieces, all of it kept
    // bytes. Its pieces are counted (numbered pieces, no -f); --canonical
    // keeps none of them.
    s.write("b.000", "abc");
    s.write("b.bin", "");
    fs::resize_file(s.dir / "b.bin", std::uintmax_t{5} << 30);
    result r = run_limited(memory_limit, tool("tabjoin"), {"--canonical", "b.bin"}, s.dir);
    EXPECT_EQ(console_of(r), console(listing_of("b", {3})));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.read("b.bin"), joined_bank({"abc"}));
    EXPECT_EQ(names_in(s.dir), (std::vector<std::string>{"b.000", "b.bin"}));
    // Kept, 256 MiB of padding follow the new piece, and the table's junk
    // (zeros here) stays.
    const std::uintmax_t padded = std::uintmax_t{256} << 20;
    s.write("c.bin", "");
    fs::resize_file(s.dir / "c.bin", padded);
    r = run_limited(memory_limit, tool("tabjoin"), {"-q", "c.bin", "b.000"}, s.dir);
    EXPECT_EQ(console_of(r), console(""));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_then_zeros(s.dir / "c.bin", joined_bank({"abc"}), padded + 3));
    EXPECT_EQ(names_in(s.dir), (std::vector<std::string>{"b.000", "b.bin", "c.bin"}));
}

TEST(Tabjoin, TooManyPiecesRefusedBeforeTheyAreRead) {
    // 20,000 pieces of 65535 zero bytes (sparse: no disk taken): held whole
    // they would take 1.3 GB; the 21st entry, read from the first piece, is
    // 0 and not the 21st piece's size, so the count is refused once 21 are
    // looked at. The pieces after them may be anything, even too large to
    // be pieces: they are never looked at.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    if (!starts_limited(s))
        GTEST_SKIP() << "tabjoin does not start under ulimit " << memory_limit;
    const std::string bank = "the old bank";
    s.write("b.bin", bank);
    std::vector<std::string> args{"b.bin"};
    for (int k = 0; k < 20000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "p%05d", k);
        args.push_back(name);
        s.write(name, "");
        fs::resize_file(s.dir / name, 65535);
    }
    const std::string refusal =
        lines({"error: too many pieces: 20000 (a bank holds 20, more only when the data spells their sizes)"});
    result r = run_limited(memory_limit, tool("tabjoin"), args, s.dir);
    EXPECT_EQ(console_of(r), on_err(refusal));
    EXPECT_EQ(r.status, 1);
    for (int k = 21; k < 20000; ++k)
        fs::resize_file(s.dir / args[static_cast<std::size_t>(k) + 1], std::uintmax_t{1} << 30);
    r = run_limited(memory_limit, tool("tabjoin"), args, s.dir);
    EXPECT_EQ(console_of(r), on_err(refusal));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("b.bin"), bank);
    EXPECT_EQ(names_in(s.dir).size(), 20001u);
}

TEST(Tabjoin, MoreThanTwentyPiecesWhereTheDataSpellsThem) {
    // The 21st and 22nd entries, and the zero after them, are the first
    // piece's bytes: read to prove the split, then again to be copied.
    std::vector<std::string> pieces(22, "ab");
    pieces[0] = std::string("\0\2\0\7\0\0", 6);
    pieces[21] = "seven!!";
    scratch s;
    std::vector<std::string> args{"b.bin"};
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        args.push_back("p" + std::to_string(k));
        s.write(args.back(), pieces[k]);
    }
    result r = run(tool("tabjoin"), args, s.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.read("b.bin"), joined_bank(pieces));
    result split = run(tool("tabsplit"), {"b.bin"}, s.dir);
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(s.read("b.021"), "seven!!");
}
