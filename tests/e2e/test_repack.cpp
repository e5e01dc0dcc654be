// tavolpack and tabjoin end to end, and round trips through the unpacking
// programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/harness.h"

using namespace e2e;

namespace {

// Draws words from a list of eight with a seeded mt19937, whose output the C++ standard fixes, so
// the same `n` and `seed` give the same text on each run. So few words repeat constantly, which
// lets the round trip test demand that text.txt packs to less than half.
std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"bank ", "piece ", "window ", "the ", "of ", "token\r\n", "copy ", "data "};
    std::string s;
    while (s.size() < n)
        s += words[rng() % 8];
    // The last word may run past `n`; the cut makes the length exact, as the expected size lines
    // need.
    s.resize(n);
    return s;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Repeats 12-byte records of a counter, seven times the counter and zero, in the machine's own
// byte order. Neighbouring records differ in a few bytes, so the data has short near-repeats
// instead of long runs. For n = 150000 that is exactly 12500 records; for other lengths the last
// one is cut.
std::string binary_like(std::size_t n) {
    std::string s;
    for (std::uint32_t i = 0; s.size() < n; ++i) {
        std::uint32_t rec[3] = {i, i * 7, 0};
        s.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    s.resize(n);
    return s;
}

// A bank of tabjoin's form: the sizes, a zero entry when fewer than 20,
// zero bytes to 40, the pieces.
std::string joined_bank(const std::vector<std::string>& pieces) {
    std::string b(40, '\0');
    // Each entry is two bytes, high byte first: a piece of 300 bytes gives 01 2C. Entries not
    // reached stay zero, so fewer than 20 pieces end in a zero entry and exactly 20 leave none. A
    // piece must be at most 65535 bytes, as higher bits of its size are dropped.
    for (std::size_t k = 0; k < pieces.size() && k < 20; ++k) {
        b[2 * k] = static_cast<char>(pieces[k].size() >> 8);
        b[2 * k + 1] = static_cast<char>(pieces[k].size() & 0xFF);
    }
    for (const auto& p : pieces)
        b += p;
    return b;
}

}  // namespace

TEST(Tavolpack, RoundTripsThroughTavolext) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""},
        {"one.bin", "x"},
        {"eighteen.bin", std::string(18, 'q')},
        {"runs.bin", std::string(5000, 'a') + std::string(9000, 'b') + std::string(4097, '\0')},
        {"text.txt", random_text(200000, 1)},
        {"binary.bin", binary_like(150000)},
        {"random.bin", random_bytes(100000, 2)},
        {"zeros.bin", std::string(70000, '\0')},
    };
    scratch s;
    std::vector<std::string> args;
    // `args` follows the order of `files`, because the expected listing below is put together in
    // that same order.
    for (const auto& [name, contents] : files) {
        s.write(name, contents);
        args.push_back(name);
    }
    result r = run(tool("tavolpack"), args, s.dir);
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (const auto& [name, contents] : files) {
        // Packing replaces the file under its own name, so the packed bytes are read back from
        // where the original was written.
        std::string packed = s.read(name);
        // An assertion that ends the test, since the next lines index the four header bytes. For
        // text.txt they are 00 03 0D 40, which is 200000.
        ASSERT_GE(packed.size(), 4u) << name;
        // The header holds the original size, big-endian.
        unsigned long size = static_cast<unsigned long>(static_cast<unsigned char>(packed[0])) << 24 | static_cast<unsigned long>(static_cast<unsigned char>(packed[1])) << 16 |
                             static_cast<unsigned long>(static_cast<unsigned char>(packed[2])) << 8 | static_cast<unsigned char>(packed[3]);
        EXPECT_EQ(size, contents.size()) << name;
        // Never more than all literals: a flag byte per eight.
        EXPECT_LE(packed.size() - 4, contents.size() + (contents.size() + 7) / 8) << name;
        // The compress size leaves out the 4 header bytes. It is taken from the file itself, so
        // the test ties the printed number to what was written without fixing how well the data
        // packs.
        expected += crlf({"filename: " + name}) + size_line("original size", contents.size()) +
                    size_line("compress size", packed.size() - 4) + crlf({"", "complete."});
    }
    EXPECT_EQ(r.out, expected);
    // The bound above would also hold for a packer that stores everything as literals; this check
    // fails unless repeats are really found.
    EXPECT_LT(s.read("text.txt").size(), 200000u / 2);

    for (const auto& [name, contents] : files) {
        result x = run(tool("tavolext"), {name}, s.dir);
        EXPECT_EQ(x.status, 0) << name;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents, up to 200000
        // bytes, on a failure.
        EXPECT_TRUE(s.read(name) == contents) << name;
    }
    // The whole folder is compared, so a temporary file left by either program fails the test as
    // well.
    tree after;
    for (const auto& [name, contents] : files)
        after[name] = contents;
    EXPECT_EQ(s.files(), after);
}

TEST(Tavolpack, KeepsPermissions) {
    if (testing_windows())
        GTEST_SKIP() << "POSIX permission bits";
    scratch s;
    s.write("f.txt", random_text(5000, 3));
    // 0640 differs from the 0644 that a newly created file gets under the common umask 022, so a
    // replacement that does not take over the old mode is noticed.
    ASSERT_EQ(chmod((s.dir / "f.txt").c_str(), 0640), 0);
    result r = run(tool("tavolpack"), {"f.txt"}, s.dir);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat((s.dir / "f.txt").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Tavolpack, Refusals) {
    const std::string not_open = "error: can't open ";
    struct {
        const char* name;
        tree before;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no argument", {}, {}, crlf({"usage: tavolpack <filename>..."})},
        {"a folder", {{"dir/", ""}}, {"dir"}, crlf({not_open + "dir"})},
    };
    for (const auto& c : cases) {
        // Each case gets a folder of its own, so that the final comparison with `before` sees
        // nothing from another case.
        scratch s;
        s.lay_out(c.before);
        result r = run(tool("tavolpack"), c.args, s.dir);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(s.files(), c.before) << c.name;
    }
}

// The missing file comes first: the good one after it must still be packed, while the exit status
// stays 1 although the last file succeeded.
TEST(Tavolpack, AFailureDoesNotStopTheNextFile) {
    scratch s;
    s.write("ok.bin", "abcabcabcabc");
    result r = run(tool("tavolpack"), {"nope.bin", "ok.bin"}, s.dir);
    EXPECT_EQ(r.status, 1);
    std::string packed = s.read("ok.bin");
    EXPECT_EQ(r.out, crlf({"error: can't open nope.bin", "filename: ok.bin"}) + size_line("original size", 12) +
                         size_line("compress size", packed.size() - 4) + crlf({"", "complete."}));
    EXPECT_EQ(packed.substr(0, 4), bytes({0, 0, 0, 12}));
}

TEST(Tavolpack, TooLarge) {
    scratch s;
    s.write("huge.bin", "");
    // 0x100000000 is one more than the largest size that the four header bytes can hold. Growing
    // the file by truncate writes no data, so on file systems with sparse files it takes almost no
    // room.
    if (truncate((s.dir / "huge.bin").c_str(), 0x100000000LL) != 0)
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    result r = run(tool("tavolpack"), {"huge.bin"}, s.dir);
    EXPECT_EQ(r.out, crlf({"filename: huge.bin", "error: huge.bin is too large"}));
    EXPECT_EQ(r.status, 1);
    struct stat st;
    ASSERT_EQ(stat((s.dir / "huge.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x100000000LL);
    // Nothing else was left beside it (its 4 GiB are not read back).
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 1);
}

TEST(Tavolpack, FullDiskLeavesTheFile) {
    scratch s;
    std::string why;
    if (!s.mount_tmpfs("small", "64k", why))
        GTEST_SKIP() << why;
    // Random bytes do not shrink: the file and its packed copy need more
    // than 64 KiB together.
    std::string data = random_bytes(40000, 4);
    s.write("small/r.bin", data);
    result r = run(tool("tavolpack"), {"small/r.bin"}, s.dir);
    // The original size is printed before the failure and no compress size follows, so the output
    // shows how far the program got.
    EXPECT_EQ(r.out, crlf({"filename: small/r.bin"}) + size_line("original size", 40000) +
                         crlf({"error: can't write small/r.bin"}));
    EXPECT_EQ(r.status, 1);
    // Listing the small folder also shows that no partly written copy was left in it.
    EXPECT_EQ(s.files("small"), (tree{{"r.bin", data}}));
}

TEST(Tabjoin, SplitJoinSplit) {
    // Banks of tabjoin's form with 1 to 20 pieces come back byte for byte.
    for (std::size_t count : {1u, 2u, 7u, 19u, 20u}) {
        std::vector<std::string> pieces;
        // The sizes run from 1 byte for piece 0 to 65467 for piece 3 (1 + 2931 + 62535), just
        // below the limit of 65535. Counts 19 and 20 are the two sides of the full table: one zero
        // entry left, and none.
        for (std::size_t k = 0; k < count; ++k)
            pieces.push_back(random_bytes(1 + (k * 977) % 3000 + (k == 3 ? 65535 - 3000 : 0),
                                          static_cast<unsigned>(k + count)));
        std::string bank = joined_bank(pieces);
        scratch s;
        s.write("b.bin", bank);
        result split1 = run(tool("tabsplit"), {"b.bin"}, s.dir);
        ASSERT_EQ(split1.status, 0);
        tree pieces1 = s.files();
        // The pieces and b.bin itself.
        ASSERT_EQ(pieces1.size(), count + 1);
        // With the bank gone, tabjoin has to rebuild it from the pieces alone; a join that did
        // nothing would otherwise pass.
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

TEST(Tabjoin, NamedPiecesAndAnExistingBank) {
    scratch s;
    s.write("a.txt", "first");
    s.write("b.txt", std::string(300, 'b'));
    s.write("out.bin", "an old bank that is replaced whole");
    result r = run(tool("tabjoin"), {"out.bin", "a.txt", "b.txt", "a.txt"}, s.dir);
    EXPECT_EQ(r.status, 0);
    // The rows are named after the bank, not after the files given. The offsets start at 40,
    // behind the table: 0x28, then 0x28 + 5 = 0x2d, then 0x2d + 300 = 0x159.
    EXPECT_EQ(r.out, crlf({"+---------+-------+----------------+", "| Offset  | Size  | Name           |",
                           "+---------+-------+----------------+", "| 0x00028 |     5 |        out.000 |",
                           "| 0x0002d |   300 |        out.001 |", "| 0x00159 |     5 |        out.002 |",
                           "+--------+------+------------------+"}));
    EXPECT_EQ(s.files(), (tree{{"a.txt", "first"},
                               {"b.txt", std::string(300, 'b')},
                               {"out.bin", joined_bank({"first", std::string(300, 'b'), "first"})}}));
}

TEST(Tabjoin, Refusals) {
    const std::string bank = "an existing bank";
    std::vector<std::string> twenty_one(21, "x");
    tree many{{"m.bin", bank}};
    std::vector<std::string> many_args{"m.bin"};
    // p00 to p20 are 21 pieces, one more than the table has entries.
    for (int k = 0; k < 21; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d", k);
        many[name] = "xy";
        many_args.push_back(name);
    }
    // Each case starts with a bank in place where one is named, so a refusal that came after the
    // bank was opened for writing would show. 65536 is the first size that two bytes cannot hold,
    // and an empty piece would look like the zero entry that ends the table.
    struct {
        const char* name;
        tree before;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no argument", {}, {}, crlf({"usage: tabjoin <bank> [<piece>...]"})},
        {"no pieces", {{"b.bin", bank}}, {"b.bin"}, crlf({"error: no pieces for b.bin"})},
        {"a missing piece", {{"b.bin", bank}, {"b.000", "x"}}, {"b.bin", "b.000", "nope"},
         crlf({"error: can't open nope"})},
        {"an empty piece", {{"b.bin", bank}, {"b.000", "x"}, {"b.001", ""}}, {"b.bin"},
         crlf({"error: b.001 is empty"})},
        {"a piece too large", {{"b.bin", bank}, {"big", std::string(65536, 'z')}}, {"b.bin", "big"},
         crlf({"error: big is too large"})},
        {"too many pieces", many, many_args, crlf({"error: too many pieces"})},
    };
    for (const auto& c : cases) {
        scratch s;
        s.lay_out(c.before);
        result r = run(tool("tabjoin"), c.args, s.dir);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(s.files(), c.before) << c.name;
    }
}

TEST(Tabjoin, FullDiskKeepsTheOldBank) {
    scratch s;
    std::string why;
    if (!s.mount_tmpfs("small", "64k", why))
        GTEST_SKIP() << why;
    // The new bank needs 40 + 40000 bytes, which would fit in 64 KiB alone but not beside the old
    // 30000. A program that emptied the old bank first would therefore succeed here; the expected
    // error shows that the old one stays until the new one is complete.
    std::string old = random_bytes(30000, 5);
    s.write("small/b.bin", old);
    // The pieces lie outside the small file system, so they take no room from it.
    s.write("p1", random_bytes(20000, 6));
    s.write("p2", random_bytes(20000, 7));
    result r = run(tool("tabjoin"), {"small/b.bin", "p1", "p2"}, s.dir);
    EXPECT_EQ(r.out, crlf({"error: can't write small/b.bin"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files("small"), (tree{{"b.bin", old}}));
}
