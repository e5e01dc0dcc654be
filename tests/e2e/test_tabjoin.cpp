// tabjoin end to end, and banks joined by it split again by tabsplit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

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
        {"folder as the bank", "tabjoin", {{"d/", ""}, {"x", "abc"}}, {"d", "x"},
         crlf({"error: d is not a regular file"}), 1, {{"d/", ""}, {"x", "abc"}}},
        {"FIFO as the bank", "tabjoin", {{"p", "<special file>"}, {"x", "abc"}}, {"p", "x"},
         crlf({"error: p is not a regular file"}), 1, {{"p", "<special file>"}, {"x", "abc"}}, true},
        // A link is a link, whatever it leads to; Windows programs under
        // wine see through links and never meet one.
        {"link to a bank as the bank", "tabjoin", {{"b.bin", bank}, {"l.bin", "-> b.bin"}, {"x", "abc"}},
         {"l.bin", "x"}, crlf({"error: l.bin is not a regular file"}), 1,
         {{"b.bin", bank}, {"l.bin", "-> b.bin"}, {"x", "abc"}}, true},
        {"dangling link as the bank", "tabjoin", {{"l.bin", "-> new.bin"}, {"x", "abc"}}, {"l.bin", "x"},
         crlf({"error: l.bin is not a regular file"}), 1, {{"l.bin", "-> new.bin"}, {"x", "abc"}}, true},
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

TEST(Tabjoin, BankChangedWhileJoiningIsKept) {
    // While tabjoin's bank is flushed, another program puts a new bank in
    // place of the old one, writes to the old one itself, or makes one where
    // none stood: what they made must stay.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    struct {
        const char* name;
        tree before;
        std::function<void(const scratch&)> change;
        std::string after;
    } cases[] = {
        {"renamed over", {{"b.bin", "the old bank"}, {"b.000", "abc"}},
         [](const scratch& s) {
             s.write("theirs.new", "their new bank");
             fs::rename(s.dir / "theirs.new", s.dir / "b.bin");
         },
         "their new bank"},
        {"written in place", {{"b.bin", "the old bank"}, {"b.000", "abc"}},
         [](const scratch& s) {
             std::ofstream f(s.dir / "b.bin", std::ios::binary | std::ios::app);
             f << ", and more";
         },
         "the old bank, and more"},
        {"made where none stood", {{"b.000", "abc"}}, [](const scratch& s) { s.write("b.bin", "their bank"); },
         "their bank"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.lay_out(c.before);
        result r = run_holding_fsync(tool("tabjoin"), {"b.bin"}, s.dir, s.dir, [&] { c.change(s); });
        EXPECT_EQ(r.out, crlf({"error: b.bin changed while it was read"})) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(s.files(), (tree{{"b.bin", c.after}, {"b.000", "abc"}})) << c.name;
    }

    // A bank made between the last look and the rename itself: the rename
    // replaces nothing where nothing stood.
    scratch t;
    t.lay_out({{"b.000", "abc"}});
    result r = run_holding(tool("tabjoin"), {"b.bin"}, t.dir, "renameat2", 1, 1000000,
                           [&] { return new_file_ending_in(t.dir, ".tmp"); }, [&](int) {
                               usleep(200000);
                               t.write("b.bin", "their bank");
                           });
    EXPECT_EQ(r.out, crlf({"error: b.bin changed while it was read"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(t.files(), (tree{{"b.bin", "their bank"}, {"b.000", "abc"}}));
}

TEST(Tabjoin, DeviceNodeIsRefused) {
    if (testing_windows())
        GTEST_SKIP() << "POSIX device nodes";
    scratch s;
    s.write("p.000", "abc");
    if (shell("mknod '" + (s.dir / "mynull").string() + "' c 1 3") != 0)
        GTEST_SKIP() << "mknod needs root";
    result r = run(tool("tabjoin"), {"mynull", "p.000"}, s.dir);
    EXPECT_EQ(r.out, crlf({"error: mynull is not a regular file"}));
    EXPECT_EQ(r.status, 1);
    struct stat st;
    ASSERT_EQ(lstat((s.dir / "mynull").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(s.files(), (tree{{"mynull", "<special file>"}, {"p.000", "abc"}}));
}

TEST(Tabjoin, WindowsDeviceNamesAreRefused) {
    if (!testing_windows())
        GTEST_SKIP() << "Windows device names";
    const e2e_case cases[] = {
        {"CON", "tabjoin", {{"x", "abc"}}, {"con", "x"}, crlf({"error: con is not a regular file"}), 1,
         {{"x", "abc"}}},
        {"NUL with an extension", "tabjoin", {{"x", "abc"}}, {"nul.bin", "x"},
         crlf({"error: nul.bin is not a regular file"}), 1, {{"x", "abc"}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tabjoin, KeepsTheAclAndExtendedAttributes) {
    // A bank of 0600 that one other user may read by its ACL: the new bank
    // keeps that ACL and the bank's own attributes, and no mode wider.
    if (testing_windows())
        GTEST_SKIP() << "POSIX ACLs";
    scratch s;
    s.write("b.bin", "the old bank");
    s.write("b.000", "abc");
    const std::string b = (s.dir / "b.bin").string();
    if (shell("chmod 0600 '" + b + "' && setfacl -m u:nobody:r '" + b + "'") != 0)
        GTEST_SKIP() << "setfacl cannot set an ACL on the scratch folder's file system (or acl is not installed)";
    if (shell("setfattr -n user.note -v x '" + b + "'") != 0)
        GTEST_SKIP() << "setfattr cannot set a user attribute here (or attr is not installed)";
    std::string acl_before, acl_after, note_before, note_after;
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfacl b.bin", &acl_before), 0);
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfattr -n user.note b.bin", &note_before), 0);
    struct stat before, after;
    ASSERT_EQ(stat(b.c_str(), &before), 0);

    result r = run(tool("tabjoin"), {"b.bin"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(s.read("b.bin") == joined_bank({"abc"}));
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfacl b.bin", &acl_after), 0);
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfattr -n user.note b.bin", &note_after), 0);
    EXPECT_EQ(acl_after, acl_before);
    EXPECT_EQ(note_after, note_before);
    ASSERT_EQ(stat(b.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777 & ~(before.st_mode & 07777), 0u) << std::oct << after.st_mode;
}

TEST(Tabjoin, OutOfMemory) {
    // Twenty pieces of 65535 bytes do not fit in 3000 KiB of address space
    // beside the program itself (about 2700 KiB); see Tavolpack.OutOfMemory.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    s.write("b.bin", "the old bank");
    std::vector<std::string> args{"b.bin"};
    for (int k = 0; k < 20; ++k) {
        args.push_back(std::to_string(k) + ".piece");
        s.write(args.back(), random_bytes(65535, static_cast<unsigned>(k)));
    }
    tree before = s.files();
    if (run_limited("-v 3000", tool("tabjoin"), {}, s.dir).out != crlf({"usage: tabjoin <bank> [<piece>...]"}))
        GTEST_SKIP() << "tabjoin does not start in 3000 KiB (a sanitizer build reserves far more)";
    result r = run_limited("-v 3000", tool("tabjoin"), args, s.dir);
    EXPECT_EQ(r.out, crlf({"error: out of memory"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files(), before);
}

TEST(Tabjoin, SignalRemovesTheNewBank) {
    // SIGTERM while the new bank is flushed, and SIGXFSZ when the new bank
    // passes the limit of `ulimit -f`: the new bank goes, the old stays, and
    // the program ends by the signal.
    if (testing_windows())
        GTEST_SKIP() << "POSIX signals";
    std::string why;
    const std::string big = random_bytes(30000, 13);
    if (can_hold_calls(why)) {
        scratch s;
        s.lay_out({{"b.bin", "the old bank"}, {"b.000", big}});
        result r = run_holding_fsync_of(tool("tabjoin"), {"b.bin"}, s.dir, s.dir, [&](int pid) {
            ASSERT_GT(pid, 0);
            kill(pid, SIGTERM);
        });
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(s.files(), (tree{{"b.bin", "the old bank"}, {"b.000", big}}));
    }
    scratch s;
    s.lay_out({{"b.bin", "the old bank"}, {"b.000", big}});
    result r = run_limited("-f 8", tool("tabjoin"), {"b.bin"}, s.dir);
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.files(), (tree{{"b.bin", "the old bank"}, {"b.000", big}}));
}

TEST(Tabjoin, NameOf250Bytes) {
    // The new bank is written beside the old under a short name of its own.
    scratch s;
    const std::string name = std::string(246, 'n') + ".bin";
    s.write(name, "the old bank");
    s.write("p", "abc");
    result r = run(tool("tabjoin"), {name, "p"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, head + crlf({"| 0x00028 |     3 | " + std::string(246, 'n') + ".000 |", bottom}));
    EXPECT_EQ(s.files(), (tree{{name, joined_bank({"abc"})}, {"p", "abc"}}));
}
