// tabsplit end to end: console bytes, exit code and every file left behind.
// tabsplit ends with 0 whatever happened; its failures are "catch" lines.
// What it promises as every program does (special files, odd names, a full
// disk, signals, ...) is tested in test_promises.cpp, beside the others.
#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

TEST(Tabsplit, Listings) {
    const std::string short_bank = bank({5}, 4);         // 00 05 00 00
    const std::string past_end = bank({20}, 50);         // piece 0 is 40..60 of 50 bytes
    const std::string zero_first = bank({0, 5, 5}, 60);  // entries after the zero never count
    const std::string ffff = bytes({0xFF, 0xFF}) + std::string(38, '\0') + "xyz";
    // Sizes 1 and 1 of a 50-byte file: the pieces end short of the end, the
    // zero entry ends the table, the rest is never looked at.
    const std::string short_of_end = bytes({0x00, 0x01, 0x00, 0x01}) + std::string(36, '\0') + "0123456789";
    const e2e_case cases[] = {
        {"listing example",
         "tabsplit",
         {{"sound.bin", sound}},
         {"sound.bin"},
         head + sound_rows("sound") + lines({bottom}),
         0,
         sound_files("sound")},
        {"empty file",
         "tabsplit",
         {{"e.bin", ""}},
         {"e.bin"},
         head + lines({"catch ArrayBoundsError tabsplit(44)"}),
         0,
         {{"e.bin", ""}}},
        {"one byte",
         "tabsplit",
         {{"o.bin", "\x01"}},
         {"o.bin"},
         head + lines({"catch ArrayBoundsError tabsplit(44)"}),
         0,
         {{"o.bin", "\x01"}}},
        {"first entry zero",
         "tabsplit",
         {{"z.bin", zero_first}},
         {"z.bin"},
         head + lines({bottom}),
         0,
         {{"z.bin", zero_first}}},
        {"file shorter than 40 bytes",
         "tabsplit",
         {{"s.bin", short_bank}},
         {"s.bin"},
         head + row(0x28, 5, "s.000") + lines({"catch ArrayBoundsError tabsplit(53)"}),
         0,
         {{"s.bin", short_bank}, {"s.000", ""}}},
        {"piece running past the end is not written in part",
         "tabsplit",
         {{"p.bin", past_end}},
         {"p.bin"},
         head + row(0x28, 20, "p.000") + lines({"catch ArrayBoundsError tabsplit(53)"}),
         0,
         {{"p.bin", past_end}, {"p.000", ""}}},
        {"entry FFFF",
         "tabsplit",
         {{"b.bin", ffff}},
         {"b.bin"},
         head + lines({"| 0x00028 | 65535 |          b.000 |", "catch ArrayBoundsError tabsplit(53)"}),
         0,
         {{"b.bin", ffff}, {"b.000", ""}}},
        {"pieces short of the end",
         "tabsplit",
         {{"b.bin", short_of_end}},
         {"b.bin"},
         head + lines({"| 0x00028 |     1 |          b.000 |", "| 0x00029 |     1 |          b.001 |", bottom}),
         0,
         {{"b.bin", short_of_end}, {"b.000", "0"}, {"b.001", "1"}}},
        {"stale piece files are overwritten",
         "tabsplit",
         {{"sound.bin", sound}, {"sound.000", "old contents, longer than the new piece is"}},
         {"sound.bin"},
         head + sound_rows("sound") + lines({bottom}),
         0,
         sound_files("sound")},
        // A name over 14 bytes pushes the border; "é" counts as its two bytes.
        {"wide names",
         "tabsplit",
         {{"verylongbankname.bin", sound}, {"caf\xC3\xA9.bin", short_bank}},
         {"verylongbankname.bin", "caf\xC3\xA9.bin"},
         head +
             lines({"| 0x00028 |   100 | verylongbankname.000 |", "| 0x0008c |   200 | verylongbankname.001 |",
                    "| 0x00154 |     5 | verylongbankname.002 |", bottom}) +
             head + lines({"| 0x00028 |     5 |      caf\xC3\xA9.000 |", "catch ArrayBoundsError tabsplit(53)"}),
         0,
         sound_files("verylongbankname", {{"caf\xC3\xA9.bin", short_bank}, {"caf\xC3\xA9.000", ""}})},
        {"no extension: pieces start with the dot",
         "tabsplit",
         {{"bank", short_bank}},
         {"bank"},
         head + row(0x28, 5, ".000") + lines({"catch ArrayBoundsError tabsplit(53)"}),
         0,
         {{"bank", short_bank}, {".000", ""}}},
        {"a dot before a slash is the extension's",
         "tabsplit",
         {{"d.d/", ""}, {"d.d/b", short_bank}},
         {"d.d/b"},
         head + row(0x28, 5, "d.000") + lines({"catch ArrayBoundsError tabsplit(53)"}),
         0,
         {{"d.d/", ""}, {"d.d/b", short_bank}, {"d.000", ""}}},
        // The pieces are named after the link, not after its target.
        {"symbolic link",
         "tabsplit",
         {{"t.bin", two_pieces}, {"l.bin", "-> t.bin"}},
         {"l.bin"},
         head + lines({"| 0x00028 |     2 |          l.000 |", "| 0x0002a |     1 |          l.001 |", bottom}),
         0,
         {{"t.bin", two_pieces}, {"l.bin", "-> t.bin"}, {"l.000", "ab"}, {"l.001", "c"}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabsplit, Failures) {
    const std::string not_found = system_text("No such file or directory", "File not found.");
    const e2e_case cases[] = {
        {"no argument", "tabsplit", {}, {}, "", 0, {}},
        {"missing file", "tabsplit", {}, {"nope.bin"}, lines({"catch nope.bin: " + not_found}), 0, {}},
        {"empty argument",
         "tabsplit",
         {},
         {""},
         lines({"catch : " + system_text("No such file or directory", "Path not found.")}),
         0,
         {}},
        {"a percent sign is printed plainly",
         "tabsplit",
         {},
         {"100%d.bin"},
         lines({"catch 100%d.bin: " + not_found}),
         0,
         {}},
        // The failure line stands under the first listing, the third
        // listing right under it.
        {"failing argument between two good ones",
         "tabsplit",
         {{"a.bin", sound}, {"c.bin", bank({0}, 40)}},
         {"a.bin", "b.bin", "c.bin"},
         head + sound_rows("a") + lines({bottom}) + lines({"catch b.bin: " + not_found}) + head + lines({bottom}),
         0,
         sound_files("a", {{"c.bin", bank({0}, 40)}})},
        {"a piece that is a folder",
         "tabsplit",
         {{"x.bin", sound}, {"x.001/", ""}},
         {"x.bin", "x.bin"},
         head + row(0x28, 100, "x.000") + row(0x8c, 200, "x.001") +
             lines({"catch Cannot open or create file 'x.001'"}) + head + row(0x28, 100, "x.000") +
             row(0x8c, 200, "x.001") + lines({"catch Cannot open or create file 'x.001'"}),
         0,
         {{"x.bin", sound}, {"x.000", sound.substr(40, 100)}, {"x.001/", ""}}},
        // A bank named like its own first piece is never emptied.
        {"input named like its piece",
         "tabsplit",
         {{"bank.000", sound}},
         {"bank.000", "./bank.000"},
         head + row(0x28, 100, "bank.000") + lines({"catch Cannot open or create file 'bank.000'"}) + head +
             row(0x28, 100, "./bank.000") + lines({"catch Cannot open or create file './bank.000'"}),
         0,
         {{"bank.000", sound}}},
        {"piece name is a link to the bank",
         "tabsplit",
         {{"b.bin", two_pieces}, {"b.000", "-> b.bin"}},
         {"b.bin"},
         head + lines({"| 0x00028 |     2 |          b.000 |", "catch Cannot open or create file 'b.000'"}),
         0,
         {{"b.bin", two_pieces}, {"b.000", "-> b.bin"}}},
        // Never written into: a device is no piece.
        {"piece name is a link to /dev/null",
         "tabsplit",
         {{"b.bin", two_pieces}, {"b.000", "-> /dev/null"}},
         {"b.bin"},
         head + lines({"| 0x00028 |     2 |          b.000 |", "catch Cannot open or create file 'b.000'"}),
         0,
         {{"b.bin", two_pieces}, {"b.000", "-> /dev/null"}},
         true},
        // Nor through a link to a regular file, which someone else may have
        // put there to have the piece written over one of the runner's files.
        {"piece name is a link to another file",
         "tabsplit",
         {{"b.bin", two_pieces}, {"victim.txt", "victim"}, {"b.000", "-> victim.txt"}},
         {"b.bin"},
         head + lines({"| 0x00028 |     2 |          b.000 |", "catch Cannot open or create file 'b.000'"}),
         0,
         {{"b.bin", two_pieces}, {"victim.txt", "victim"}, {"b.000", "-> victim.txt"}},
         true},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabsplit, MoreThanTwentyEntriesAndPieceNumbersPast999) {
    // 1001 entries of 1 followed by a zero entry: entries 20 on are read
    // from the data area, which holds the table's own bytes. Every piece
    // is one byte, the last one numbered 1000.
    std::vector<int> sizes(1001, 1);
    sizes.push_back(0);
    const std::string b = bank(sizes, 2010);
    e2e_case c{"1001 entries", "tabsplit", {{"b.bin", b}}, {"b.bin"}, head, 0, {{"b.bin", b}}};
    for (unsigned k = 0; k <= 1000; ++k) {
        c.out.out += row(40 + k, 1, piece_name("b", k));
        c.after[piece_name("b", k)] = b.substr(40 + k, 1);
    }
    c.out.out += lines({bottom});
    result r = run_case(c);
    EXPECT_NE(r.out.find(lines({"| 0x00410 |     1 |         b.1000 |"})), std::string::npos);
}

TEST(Tabsplit, SmallPiecesRunTheTableOffTheEnd) {
    // 100 bytes of entries 0x0001: 50 pieces, then entry 50 lies past the end.
    std::string b;
    for (int i = 0; i < 50; ++i)
        b += bytes({0x00, 0x01});
    e2e_case c{"50 entries and no end", "tabsplit", {{"t.bin", b}}, {"t.bin"}, head, 0, {{"t.bin", b}}};
    for (unsigned k = 0; k < 50; ++k) {
        c.out.out += row(40 + k, 1, piece_name("t", k));
        c.after[piece_name("t", k)] = b.substr(40 + k, 1);
    }
    c.out.out += lines({"catch ArrayBoundsError tabsplit(44)"});
    run_case(c);
}

TEST(Tabsplit, PieceThatIsAFifoIsNeverWaitedFor) {
    // A FIFO where a piece would go: neither waited for nor written into,
    // and the banks after it still split. The test holds the FIFO open for
    // reading all along, so that a program that opened it to write would
    // neither block nor go unseen: what it wrote would be there to read.
    if (testing_windows())
        GTEST_SKIP() << "FIFOs, for POSIX programs";
    scratch s;
    s.lay_out({{"b.bin", two_pieces}, {"b.001", "<special file>"}, {"c.bin", two_pieces}});
    int reader = open((s.dir / "b.001").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    result r = run(tool("tabsplit"), {"b.bin", "c.bin"}, s.dir);
    char buf[16];
    ssize_t written_into_fifo = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(r.out,
              head +
                  lines({"| 0x00028 |     2 |          b.000 |", "| 0x0002a |     1 |          b.001 |",
                         "catch Cannot open or create file 'b.001'"}) +
                  head +
                  lines({"| 0x00028 |     2 |          c.000 |", "| 0x0002a |     1 |          c.001 |", bottom}));
    EXPECT_EQ(r.status, 0);
    EXPECT_LE(written_into_fifo, 0);
    EXPECT_EQ(s.files(), (tree{{"b.bin", two_pieces},
                               {"b.000", "ab"},
                               {"b.001", "<special file>"},
                               {"c.bin", two_pieces},
                               {"c.000", "ab"},
                               {"c.001", "c"}}));
}

namespace {

// The owner's uid and permission bits of `path`, as "uid mode" in octal.
std::string owner_and_mode(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u %04o", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return buf;
}

}  // namespace

TEST(Tabsplit, PiecesPlantedByAnotherUserAreRefused) {
    // A second user's pieces, mode 0666, in a sticky world-writable folder:
    // written into, they would stay that user's to read and change before
    // the bank is joined again. The first is refused untouched, and the
    // bank after it still splits. The folder is that user's own, so that
    // the kernel's fs.protected_regular, where set, does not refuse the
    // open before the program can. Windows programs too: wine gives a file
    // the owner of its Unix owner (but not its modes).
    test_user user;
    std::string why;
    if (!user.make(why))
        GTEST_SKIP() << why;
    scratch s;
    s.lay_out({{"b.bin", two_pieces}, {"b.000", "planted"}, {"b.001", "planted too"}, {"c.bin", two_pieces}});
    const std::string d = "'" + s.dir.string() + "'";
    ASSERT_EQ(shell("chmod 0600 " + d + "/*.bin && chown " + user.name + ": " + d + " " + d + "/b.000 " + d +
                    "/b.001 && chmod 0666 " + d + "/b.000 " + d + "/b.001 && chmod 1777 " + d),
              0);
    const std::string planted_as = owner_and_mode(s.dir / "b.000");
    ASSERT_NE(planted_as.rfind("0 ", 0), 0u) << planted_as;
    result r = run(tool("tabsplit"), {"b.bin", "c.bin"}, s.dir);
    EXPECT_EQ(r.out,
              head + lines({"| 0x00028 |     2 |          b.000 |", "catch Cannot open or create file 'b.000'"}) +
                  head +
                  lines({"| 0x00028 |     2 |          c.000 |", "| 0x0002a |     1 |          c.001 |", bottom}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), (tree{{"b.bin", two_pieces},
                               {"b.000", "planted"},
                               {"b.001", "planted too"},
                               {"c.bin", two_pieces},
                               {"c.000", "ab"},
                               {"c.001", "c"}}));
    EXPECT_EQ(owner_and_mode(s.dir / "b.000"), planted_as);
    EXPECT_EQ(owner_and_mode(s.dir / "b.001"), planted_as);
    if (!testing_windows()) {
        EXPECT_EQ(owner_and_mode(s.dir / "c.000"), "0 0600");
        EXPECT_EQ(owner_and_mode(s.dir / "c.001"), "0 0600");
    }
}

TEST(Tabsplit, PiecesGetNoAccessTheBankLacks) {
    // A new piece's bits are 0666 less the umask and less what the bank
    // lacks: a private bank never gives readable pieces. A piece that
    // stands already keeps its own.
    if (testing_windows())
        GTEST_SKIP() << "POSIX modes";
    struct mode_case {
        const char* bank_mode;
        const char* umask;
        const char* piece_mode;
    };
    for (const mode_case& c :
         {mode_case{"0600", "022", "0600"}, mode_case{"0644", "022", "0644"}, mode_case{"0640", "027", "0640"},
          mode_case{"0664", "002", "0664"}, mode_case{"0644", "077", "0600"}, mode_case{"0755", "022", "0644"},
          mode_case{"0444", "022", "0644"}, mode_case{"0400", "022", "0600"}}) {
        SCOPED_TRACE(std::string("bank ") + c.bank_mode + ", umask " + c.umask);
        scratch s;
        s.lay_out({{"b.bin", two_pieces}, {"b.001", "old"}});
        const std::string d = "'" + s.dir.string() + "'";
        ASSERT_EQ(shell("chmod " + std::string(c.bank_mode) + " " + d + "/b.bin && chmod 0604 " + d + "/b.001"), 0);
        result r =
            run("sh", {"-c", std::string("umask ") + c.umask + " && exec \"$0\" b.bin", tool("tabsplit")}, s.dir);
        EXPECT_EQ(r.out, head + lines({"| 0x00028 |     2 |          b.000 |", "| 0x0002a |     1 |          b.001 |",
                                       bottom}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(s.files(), (tree{{"b.bin", two_pieces}, {"b.000", "ab"}, {"b.001", "c"}}));
        const std::string uid = std::to_string(::geteuid()) + " ";
        EXPECT_EQ(owner_and_mode(s.dir / "b.000"), uid + c.piece_mode);
        EXPECT_EQ(owner_and_mode(s.dir / "b.001"), uid + "0604");
    }
}
