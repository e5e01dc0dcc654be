// tabsplit end to end: console bytes, exit code and every file left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/harness.h"

using namespace e2e;

namespace {

const std::string top = "+---------+-------+----------------+";
const std::string header = "| Offset  | Size  | Name           |";
const std::string bottom = "+--------+------+------------------+";
const std::string head = crlf({top, header, top});

// A bank: the size table padded to offset 40 (or longer, when it holds more
// than 20 entries), then data bytes of a fixed pattern up to `length`.
std::string bank(const std::vector<int>& sizes, std::size_t length) {
    std::string b;
    for (int s : sizes) {
        b.push_back(static_cast<char>(s >> 8));
        b.push_back(static_cast<char>(s & 0xFF));
    }
    if (b.size() < 40)
        b.resize(40, '\0');
    for (std::size_t i = b.size(); i < length; ++i)
        b.push_back(static_cast<char>(i * 7 + 3));
    b.resize(length);
    return b;
}

std::string row(unsigned offset, unsigned size, const std::string& name) {
    char line[128];
    std::snprintf(line, sizeof line, "| 0x%05x | %5u | %14s |", offset, size, name.c_str());
    return crlf({line});
}

std::string tabsplit() { return tool("tabsplit"); }

// The listing example: 100, 200 and 5 bytes, ending exactly at 345.
const std::string sound = bank({100, 200, 5, 7}, 345);

// The rows and the files of `sound` split as <base>.bin, plus `more` files.
std::string sound_rows(const std::string& base) {
    return row(0x28, 100, base + ".000") + row(0x8c, 200, base + ".001") + row(0x154, 5, base + ".002");
}
tree sound_files(const std::string& base, tree more = {}) {
    more[base + ".bin"] = sound;
    more[base + ".000"] = sound.substr(40, 100);
    more[base + ".001"] = sound.substr(140, 200);
    more[base + ".002"] = sound.substr(340, 5);
    return more;
}

struct cli_case {
    const char* name;
    tree before;              // files to lay out; "name/" makes a folder
    std::vector<std::string> args;
    std::string out;
    tree after;               // every file there must be afterwards
};

void run_case(const cli_case& c) {
    scratch s;
    s.lay_out(c.before);
    result r = run(tabsplit(), c.args, s.dir);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(s.files(), c.after) << c.name;
}

}  // namespace

TEST(Tabsplit, Listings) {
    const std::string short_bank = bank({5}, 4);        // 00 05 00 00
    const std::string past_end = bank({20}, 50);         // piece 0 is 40..60 of 50 bytes
    const std::string zero_first = bank({0, 5, 5}, 60);  // entries after the zero never count
    const cli_case cases[] = {
        {"listing example", {{"sound.bin", sound}}, {"sound.bin"}, head + sound_rows("sound") + crlf({bottom}),
         sound_files("sound")},
        {"empty file", {{"e.bin", ""}}, {"e.bin"}, head + crlf({"catch ArrayBoundsError tabsplit(44)"}),
         {{"e.bin", ""}}},
        {"one byte", {{"o.bin", "\x01"}}, {"o.bin"}, head + crlf({"catch ArrayBoundsError tabsplit(44)"}),
         {{"o.bin", "\x01"}}},
        {"first entry zero", {{"z.bin", zero_first}}, {"z.bin"}, head + crlf({bottom}), {{"z.bin", zero_first}}},
        {"file shorter than 40 bytes", {{"s.bin", short_bank}}, {"s.bin"},
         head + row(0x28, 5, "s.000") + crlf({"catch ArrayBoundsError tabsplit(53)"}),
         {{"s.bin", short_bank}, {"s.000", ""}}},
        {"piece running past the end is not written in part", {{"p.bin", past_end}}, {"p.bin"},
         head + row(0x28, 20, "p.000") + crlf({"catch ArrayBoundsError tabsplit(53)"}),
         {{"p.bin", past_end}, {"p.000", ""}}},
        {"stale piece files are overwritten",
         {{"sound.bin", sound}, {"sound.000", "old contents, longer than the new piece is"}}, {"sound.bin"},
         head + sound_rows("sound") + crlf({bottom}), sound_files("sound")},
        // A name over 14 bytes pushes the border; "é" counts as its two bytes.
        {"wide names", {{"verylongbankname.bin", sound}, {"caf\xC3\xA9.bin", short_bank}},
         {"verylongbankname.bin", "caf\xC3\xA9.bin"},
         head + crlf({"| 0x00028 |   100 | verylongbankname.000 |", "| 0x0008c |   200 | verylongbankname.001 |",
                      "| 0x00154 |     5 | verylongbankname.002 |", bottom}) +
             head + crlf({"| 0x00028 |     5 |      caf\xC3\xA9.000 |", "catch ArrayBoundsError tabsplit(53)"}),
         sound_files("verylongbankname", {{"caf\xC3\xA9.bin", short_bank}, {"caf\xC3\xA9.000", ""}})},
        {"no extension: pieces start with the dot", {{"bank", short_bank}}, {"bank"},
         head + row(0x28, 5, ".000") + crlf({"catch ArrayBoundsError tabsplit(53)"}),
         {{"bank", short_bank}, {".000", ""}}},
        {"a dot before a slash is the extension's", {{"d.d/", ""}, {"d.d/b", short_bank}}, {"d.d/b"},
         head + row(0x28, 5, "d.000") + crlf({"catch ArrayBoundsError tabsplit(53)"}),
         {{"d.d/", ""}, {"d.d/b", short_bank}, {"d.000", ""}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabsplit, Failures) {
    const std::string not_found = system_text("No such file or directory", "File not found.");
    const cli_case cases[] = {
        {"no argument", {}, {}, "", {}},
        {"missing file", {}, {"nope.bin"}, crlf({"catch nope.bin: " + not_found}), {}},
        {"directory", {{"dir/", ""}}, {"dir"}, crlf({"catch dir: " + system_text("Is a directory", "Access denied.")}), {{"dir/", ""}}},
        {"empty argument", {}, {""}, crlf({"catch : " + system_text("No such file or directory", "Path not found.")}), {}},
        {"wildcards are not expanded", {{"a.bin", sound}}, {"*.bin"},
         crlf({"catch *.bin: " + system_text("No such file or directory", "Invalid name.")}), {{"a.bin", sound}}},
        {"a percent sign is printed plainly", {}, {"100%d.bin"},
         crlf({"catch 100%d.bin: " + not_found}), {}},
        // The failure line stands under the first listing, the third
        // listing right under it.
        {"failing argument between two good ones", {{"a.bin", sound}, {"c.bin", bank({0}, 40)}},
         {"a.bin", "b.bin", "c.bin"},
         head + sound_rows("a") + crlf({bottom}) + crlf({"catch b.bin: " + not_found}) + head + crlf({bottom}),
         sound_files("a", {{"c.bin", bank({0}, 40)}})},
        {"a piece that is a folder", {{"x.bin", sound}, {"x.001/", ""}}, {"x.bin", "x.bin"},
         head + row(0x28, 100, "x.000") + row(0x8c, 200, "x.001") +
             crlf({"catch Cannot open or create file 'x.001'"}) + head + row(0x28, 100, "x.000") +
             row(0x8c, 200, "x.001") + crlf({"catch Cannot open or create file 'x.001'"}),
         {{"x.bin", sound}, {"x.000", sound.substr(40, 100)}, {"x.001/", ""}}},
        // A bank named like its own first piece is never emptied.
        {"input named like its piece", {{"bank.000", sound}}, {"bank.000", "./bank.000"},
         head + row(0x28, 100, "bank.000") + crlf({"catch Cannot open or create file 'bank.000'"}) + head +
             row(0x28, 100, "./bank.000") + crlf({"catch Cannot open or create file './bank.000'"}),
         {{"bank.000", sound}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabsplit, ArgumentThatIsNotUtf8) {
    if (testing_windows())
        GTEST_SKIP() << "a Windows command line cannot carry bytes that are not UTF-8";
    const cli_case c = {"not UTF-8", {{"a.bin", sound}}, {"a\xFF.bin", "\xED\xA0\x80.bin"},
                        crlf({"catch 4invalid UTF-8 sequence", "catch 4invalid UTF-8 sequence"}), {{"a.bin", sound}}};
    run_case(c);
}

TEST(Tabsplit, NonAsciiNames) {
    const std::string name = "donn\xC3\xA9" "es";
    const cli_case c = {"non-ASCII name", {{name + ".bin", sound}}, {name + ".bin"},
                        head + crlf({"| 0x00028 |   100 |   donn\xC3\xA9" "es.000 |",
                                     "| 0x0008c |   200 |   donn\xC3\xA9" "es.001 |",
                                     "| 0x00154 |     5 |   donn\xC3\xA9" "es.002 |", bottom}),
                        sound_files(name)};
    run_case(c);
}

TEST(Tabsplit, HardLinkToThePieceIsTheInputToo) {
    scratch s;
    s.write("bank.bin", sound);
    ASSERT_EQ(link((s.dir / "bank.bin").c_str(), (s.dir / "bank.001").c_str()), 0);
    result r = run(tabsplit(), {"bank.bin"}, s.dir);
    EXPECT_EQ(r.out, head + row(0x28, 100, "bank.000") + row(0x8c, 200, "bank.001") +
                         crlf({"catch Cannot open or create file 'bank.001'"}));
    EXPECT_EQ(s.files(), (tree{{"bank.bin", sound}, {"bank.001", sound}, {"bank.000", sound.substr(40, 100)}}));
}

TEST(Tabsplit, MoreThanTwentyEntriesAndPieceNumbersPast999) {
    // 1001 entries of 1 followed by a zero entry: entries 20 on are read
    // from the data area, which holds the table's own bytes. Every piece
    // is one byte, the last one numbered 1000.
    std::vector<int> sizes(1001, 1);
    sizes.push_back(0);
    std::string b = bank(sizes, 2010);
    scratch s;
    s.write("b.bin", b);
    result r = run(tabsplit(), {"b.bin"}, s.dir);

    std::string out = head;
    tree after{{"b.bin", b}};
    for (unsigned k = 0; k <= 1000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "b.%03u", k);
        out += row(40 + k, 1, name);
        after[name] = b.substr(40 + k, 1);
    }
    out += crlf({bottom});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(s.files(), after);
    EXPECT_NE(r.out.find("| 0x00410 |     1 |         b.1000 |\r\n"), std::string::npos);
}

TEST(Tabsplit, SmallPiecesRunTheTableOffTheEnd) {
    // 100 bytes of entries 0x0001: 50 pieces, then entry 50 lies past the end.
    std::string b;
    for (int i = 0; i < 50; ++i)
        b += bytes({0x00, 0x01});
    scratch s;
    s.write("t.bin", b);
    result r = run(tabsplit(), {"t.bin"}, s.dir);
    std::string out = head;
    for (unsigned k = 0; k < 50; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "t.%03u", k);
        out += row(40 + k, 1, name);
    }
    EXPECT_EQ(r.out, out + crlf({"catch ArrayBoundsError tabsplit(44)"}));
    EXPECT_EQ(s.files().size(), 51u);
}

TEST(Tabsplit, NonRegularInputsFailWithoutBlocking) {
    if (testing_windows())
        GTEST_SKIP() << "FIFOs and /dev/null are POSIX files";
    scratch s;
    ASSERT_EQ(mkfifo((s.dir / "fifo.bin").c_str(), 0666), 0);
    result r = run(tabsplit(), {"fifo.bin", "/dev/null"}, s.dir);
    EXPECT_EQ(r.out, crlf({"catch fifo.bin: Invalid argument", "catch /dev/null: Invalid argument"}));
    EXPECT_EQ(r.status, 0);
}

TEST(Tabsplit, BankOfFourGibibytesIsOutOfMemory) {
    scratch s;
    s.write("huge.bin", "");
    if (truncate((s.dir / "huge.bin").c_str(), 0x100000000LL) != 0)
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    result r = run(tabsplit(), {"huge.bin"}, s.dir);
    EXPECT_EQ(r.out, crlf({"catch Out of memory"}));
    EXPECT_EQ(r.status, 0);
}

TEST(Tabsplit, FullDiskIsAWriteFailure) {
    scratch s;
    std::string why;
    if (!s.mount_tmpfs("full", "64k", why))
        GTEST_SKIP() << why;
    // 40 KB of bank and a first piece of 20000 bytes fit in 64 KiB; the
    // second piece does not.
    std::string b = bank({20000, 20000}, 40040);
    s.write("full/b.bin", b);
    result r = run(tabsplit(), {"full/b.bin"}, s.dir);
    EXPECT_EQ(r.out, head + row(0x28, 20000, "full/b.000") + row(0x4e48, 20000, "full/b.001") +
                         crlf({"catch unable to write to stream"}));
    EXPECT_EQ(r.status, 0);
    tree t = s.files("full");
    EXPECT_EQ(t["b.bin"], b);
    EXPECT_EQ(t["b.000"], b.substr(40, 20000));
    // Whatever the disk took of the failed piece stays, and only that.
    EXPECT_LT(t["b.001"].size(), 20000u);
    EXPECT_EQ(t["b.001"], b.substr(20040, t["b.001"].size()));
}
