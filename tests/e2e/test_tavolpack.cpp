// tavolpack end to end, and its files unpacked again by tavolext.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;


TEST(Tavolpack, RoundTripsThroughTavolext) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""},
        {"one.bin", "x"},
        {"eighteen.bin", std::string(18, 'q')},
        {"runs.bin", std::string(5000, 'a') + std::string(9000, 'b') + std::string(4097, '\0')},
        {"text.txt", text_like(200000, 1)},
        {"binary.bin", binary_like(150000, 2)},
        {"random.bin", random_bytes(100000, 2)},
        {"zeros.bin", std::string(70000, '\0')},
    };
    scratch s;
    std::vector<std::string> args;
    for (const auto& [name, contents] : files) {
        s.write(name, contents);
        args.push_back(name);
    }
    result r = run(tool("tavolpack"), args, s.dir);
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (const auto& [name, contents] : files) {
        std::string packed = s.read(name);
        ASSERT_GE(packed.size(), 4u) << name;
        // The header holds the original size, big-endian.
        unsigned long size = static_cast<unsigned long>(static_cast<unsigned char>(packed[0])) << 24 |
                             static_cast<unsigned long>(static_cast<unsigned char>(packed[1])) << 16 |
                             static_cast<unsigned long>(static_cast<unsigned char>(packed[2])) << 8 |
                             static_cast<unsigned char>(packed[3]);
        EXPECT_EQ(size, contents.size()) << name;
        // Never more than all literals: a flag byte per eight.
        EXPECT_LE(packed.size() - 4, contents.size() + (contents.size() + 7) / 8) << name;
        expected += tavolpack_ok(name, contents.size(), packed.size() - 4);
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_LT(s.read("text.txt").size(), 200000u / 2);

    for (const auto& [name, contents] : files) {
        result x = run(tool("tavolext"), {name}, s.dir);
        EXPECT_EQ(x.status, 0) << name;
        EXPECT_TRUE(s.read(name) == contents) << name;
    }
    tree after;
    for (const auto& [name, contents] : files)
        after[name] = contents;
    EXPECT_EQ(s.files(), after);
}

TEST(Tavolpack, KeepsPermissions) {
    if (testing_windows())
        GTEST_SKIP() << "POSIX permission bits";
    scratch s;
    s.write("f.txt", text_like(5000, 3));
    ASSERT_EQ(chmod((s.dir / "f.txt").c_str(), 0640), 0);
    result r = run(tool("tavolpack"), {"f.txt"}, s.dir);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat((s.dir / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Tavolpack, Refusals) {
    const e2e_case cases[] = {
        {"no argument", "tavolpack", {}, {}, crlf({"usage: tavolpack <filename>..."}), 1, {}},
        {"a folder", "tavolpack", {{"dir/", ""}}, {"dir"}, crlf({"error: dir is not a regular file"}), 1,
         {{"dir/", ""}}},
        {"folder", "tavolpack", {{"d/", ""}}, {"d"}, crlf({"error: d is not a regular file"}), 1, {{"d/", ""}}},
        {"FIFO", "tavolpack", {{"p", "<special file>"}}, {"p"}, crlf({"error: p is not a regular file"}), 1,
         {{"p", "<special file>"}}, true},
        // A link is a link, whatever it leads to; Windows programs under
        // wine see through links and never meet one.
        {"dangling link", "tavolpack", {{"l", "-> nowhere"}}, {"l"}, crlf({"error: l is not a regular file"}), 1,
         {{"l", "-> nowhere"}}, true},
        {"link to a regular file", "tavolpack", {{"t", "abcabcabc"}, {"l", "-> t"}}, {"l", "/dev/null"},
         crlf({"error: l is not a regular file", "error: /dev/null is not a regular file"}), 1,
         {{"t", "abcabcabc"}, {"l", "-> t"}}, true},
        {"missing", "tavolpack", {}, {"nope"}, crlf({"error: can't open nope"}), 1, {}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolpack, AFailureDoesNotStopTheNextFile) {
    scratch s;
    s.write("ok.bin", "abcabcabcabc");
    result r = run(tool("tavolpack"), {"nope.bin", "ok.bin"}, s.dir);
    EXPECT_EQ(r.status, 1);
    std::string packed = s.read("ok.bin");
    EXPECT_EQ(r.out, crlf({"error: can't open nope.bin"}) + tavolpack_ok("ok.bin", 12, packed.size() - 4));
    EXPECT_EQ(packed.substr(0, 4), bytes({0, 0, 0, 12}));
}

TEST(Tavolpack, TooLarge) {
    scratch s;
    s.write("huge.bin", "");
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
    E2E_MOUNT_TMPFS_OR_SKIP(s, "small", "64k");
    // Random bytes do not shrink: the file and its packed copy need more
    // than 64 KiB together.
    std::string data = random_bytes(40000, 4);
    s.write("small/r.bin", data);
    result r = run(tool("tavolpack"), {"small/r.bin"}, s.dir);
    EXPECT_EQ(r.out, crlf({"filename: small/r.bin"}) + size_line("original size", 40000) +
                         crlf({"error: can't write small/r.bin"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files("small"), (tree{{"r.bin", data}}));
}

TEST(Tavolpack, FolderThatCannotBeReadIsNoFailure) {
    // A folder its user may write and search but not list: the folder
    // cannot be opened to be flushed after the rename, and the file is
    // packed all the same. Run as nobody, for whom the mode bits count.
    if (testing_windows() || geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and runuser, to run as another user";
    scratch s;
    fs::permissions(s.dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    s.mkdir("sub");
    const std::string data = text_like(3000, 9);
    s.write("sub/data.bin", data);
    ASSERT_EQ(chown((s.dir / "sub").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((s.dir / "sub/data.bin").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((s.dir / "sub").c_str(), 0333), 0);
    scratch bin;
    result r = run("runuser", {"-u", "nobody", "--", tool_for_anyone("tavolpack", bin), "sub/data.bin"}, s.dir);
    ASSERT_EQ(chmod((s.dir / "sub").c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string packed = s.read("sub/data.bin");
    EXPECT_EQ(r.out, crlf({"filename: sub/data.bin"}) + size_line("original size", 3000) +
                         size_line("compress size", packed.size() - 4) + complete);
    EXPECT_EQ(s.files(), (tree{{"sub/", ""}, {"sub/data.bin", packed}}));
}

TEST(Tavolpack, FileChangedWhilePackingIsKept) {
    // While the packed copy is flushed, another program changes the file:
    // it puts a new one in its place, writes to the file itself, or deletes
    // it and makes a new one of the same size and modification time (which
    // could take the old one's inode number, were the old one not still
    // open). The packed copy holds what the file held before, and must not
    // replace what stands there now.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::string ours = text_like(20000, 16), theirs = text_like(20000, 17);
    struct {
        const char* name;
        std::function<void(const scratch&, const struct stat&)> change;
        std::string after;
    } cases[] = {
        {"renamed over",
         [&](const scratch& s, const struct stat&) {
             s.write("theirs.new", theirs);
             fs::rename(s.dir / "theirs.new", s.dir / "f.txt");
         },
         theirs},
        {"written in place",
         [&](const scratch& s, const struct stat&) {
             std::ofstream f(s.dir / "f.txt", std::ios::binary | std::ios::app);
             f << "their line";
         },
         ours + "their line"},
        {"made anew with the same stamp",
         [&](const scratch& s, const struct stat& before) {
             fs::remove(s.dir / "f.txt");
             s.write("f.txt", theirs);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             utimensat(AT_FDCWD, (s.dir / "f.txt").c_str(), times, 0);
         },
         theirs},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("f.txt", ours);
        struct stat before;
        ASSERT_EQ(stat((s.dir / "f.txt").c_str(), &before), 0);
        result r = run_holding_fsync(tool("tavolpack"), {"f.txt"}, s.dir, s.dir, [&] { c.change(s, before); });
        EXPECT_EQ(r.out, crlf({"filename: f.txt"}) + size_line("original size", 20000) +
                             crlf({"error: f.txt changed while it was read"}))
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(s.files(), (tree{{"f.txt", c.after}})) << c.name;
    }
}

TEST(Tavolpack, DeviceNodeIsRefused) {
    if (testing_windows())
        GTEST_SKIP() << "POSIX device nodes";
    scratch s;
    if (shell("mknod '" + (s.dir / "mynull").string() + "' c 1 3") != 0)
        GTEST_SKIP() << "mknod needs root";
    result r = run(tool("tavolpack"), {"mynull"}, s.dir);
    EXPECT_EQ(r.out, crlf({"error: mynull is not a regular file"}));
    EXPECT_EQ(r.status, 1);
    struct stat st;
    ASSERT_EQ(lstat((s.dir / "mynull").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(s.files(), (tree{{"mynull", "<special file>"}}));
}

TEST(Tavolpack, WindowsDeviceNamesAreRefused) {
    if (!testing_windows())
        GTEST_SKIP() << "Windows device names";
    const e2e_case cases[] = {
        {"NUL", "tavolpack", {}, {"nul"}, crlf({"error: nul is not a regular file"}), 1, {}},
        {"CON with an extension", "tavolpack", {}, {"con.txt"}, crlf({"error: con.txt is not a regular file"}), 1, {}},
        {"AUX and COM1", "tavolpack", {}, {"AUX", "com1"},
         crlf({"error: AUX is not a regular file", "error: com1 is not a regular file"}), 1, {}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolpack, KeepsTheAclAndExtendedAttributes) {
    // A file of 0600 that one other user may read by its ACL: the packed
    // file keeps that ACL and the file's own attributes, and no mode wider.
    // The second file has no ACL of its own in a folder whose default ACL
    // would give one to every new file: the packed file must not get it.
    if (testing_windows())
        GTEST_SKIP() << "POSIX ACLs";
    scratch s;
    s.mkdir("inherits");
    s.write("f.txt", text_like(5000, 7));
    s.write("inherits/g.txt", text_like(5000, 8));
    const std::string f = (s.dir / "f.txt").string(), g = (s.dir / "inherits/g.txt").string();
    if (shell("chmod 0600 '" + f + "' && setfacl -m u:nobody:r '" + f + "'") != 0 ||
        shell("setfacl -d -m u:nobody:rw '" + (s.dir / "inherits").string() + "' && chmod 0600 '" + g + "'") != 0)
        GTEST_SKIP() << "setfacl cannot set an ACL on the scratch folder's file system (or acl is not installed)";
    if (shell("setfattr -n user.note -v x '" + f + "' && setfattr -n user.note -v y '" + g + "'") != 0)
        GTEST_SKIP() << "setfattr cannot set a user attribute here (or attr is not installed)";
    std::string acl_f, acl_g, note_f, note_g;
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfacl f.txt inherits/g.txt", &acl_f), 0);
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfattr -n user.note f.txt inherits/g.txt", &note_f), 0);
    struct stat before_f, before_g, after;
    ASSERT_EQ(stat(f.c_str(), &before_f), 0);
    ASSERT_EQ(stat(g.c_str(), &before_g), 0);

    result r = run(tool("tavolpack"), {"f.txt", "inherits/g.txt"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.read("f.txt").substr(0, 4), bytes({0, 0, 0x13, 0x88}));
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfacl f.txt inherits/g.txt", &acl_g), 0);
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfattr -n user.note f.txt inherits/g.txt", &note_g), 0);
    EXPECT_EQ(acl_g, acl_f);
    EXPECT_EQ(note_g, note_f);
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777 & ~(before_f.st_mode & 07777), 0u) << std::oct << after.st_mode;
    ASSERT_EQ(stat(g.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777 & ~(before_g.st_mode & 07777), 0u) << std::oct << after.st_mode;
}

TEST(Tavolpack, AnotherUsersFileIsNeverOpenedWider) {
    // A second user may read root's file of 0640 through its ACL, and packs
    // it: the packed file is theirs, in a group of theirs, so neither the
    // group's bits nor the ACL can be carried over; it is left to its
    // owner alone rather than open to the members of their group.
    if (testing_windows())
        GTEST_SKIP() << "POSIX owners";
    test_user user;
    std::string why;
    if (!user.make(why))
        GTEST_SKIP() << why;
    scratch s;
    s.write("f.txt", text_like(5000, 9));
    const std::string f = (s.dir / "f.txt").string();
    if (shell("chmod 0777 '" + s.dir.string() + "' && chmod 0640 '" + f + "' && setfacl -m u:" + user.name + ":r '" +
              f + "'") != 0)
        GTEST_SKIP() << "setfacl cannot set an ACL on the scratch folder's file system (or acl is not installed)";
    scratch bin;
    result r = run("runuser", {"-u", user.name, "--", tool_for_anyone("tavolpack", bin), "f.txt"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
    std::string acl;
    ASSERT_EQ(shell("getfacl -c '" + f + "'", &acl), 0);
    EXPECT_EQ(acl, "user::rw-\ngroup::---\nother::---\n\n");
}

TEST(Tavolpack, OutOfMemory) {
    // The programs are linked with the C++ runtime inside; under 3000 KiB
    // of address space one starts (the loader, libc and the stack take
    // about 2700) but cannot have the encoder's megabyte.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    const std::string data = text_like(30000, 10);
    s.write("a.txt", data);
    s.write("b.txt", data);
    if (run_limited("-v 3000", tool("tavolpack"), {}, s.dir).out != crlf({"usage: tavolpack <filename>..."}))
        GTEST_SKIP() << "tavolpack does not start in 3000 KiB (a sanitizer build reserves far more)";
    result r = run_limited("-v 3000", tool("tavolpack"), {"a.txt", "b.txt"}, s.dir);
    EXPECT_EQ(r.out, crlf({"filename: a.txt"}) + size_line("original size", 30000) + crlf({"error: out of memory"}) +
                         crlf({"filename: b.txt"}) + size_line("original size", 30000) +
                         crlf({"error: out of memory"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files(), (tree{{"a.txt", data}, {"b.txt", data}}));
}

TEST(Tavolpack, SignalRemovesTheNewFile) {
    // SIGTERM, SIGINT or SIGHUP while the packed copy is flushed: the copy
    // goes, the file stays as it was, and the program ends by the signal.
    // A signal that was ignored when the program started stays ignored.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::string data = text_like(20000, 11);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        scratch s;
        s.write("f.txt", data);
        result r = run_holding_fsync_of(tool("tavolpack"), {"f.txt"}, s.dir, s.dir, [&](int pid) {
            ASSERT_GT(pid, 0);
            kill(pid, sig);
        });
        EXPECT_EQ(r.status, 128 + sig) << sig;
        EXPECT_EQ(s.files(), (tree{{"f.txt", data}})) << sig;
    }
    scratch s;
    s.write("f.txt", data);
    result r = run_holding_fsync_of("sh", {"-c", "trap '' HUP && exec \"$0\" \"$@\"", tool("tavolpack"), "f.txt"},
                                    s.dir, s.dir, [&](int pid) {
                                        ASSERT_GT(pid, 0);
                                        kill(pid, SIGHUP);
                                    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tavolpack_ok("f.txt", 20000, s.read("f.txt").size() - 4));
}

TEST(Tavolpack, SignalAfterTheRenameKeepsTheNewFile) {
    // SIGTERM once the packed file has taken the name, while the folder is
    // flushed: the packed file is the file now, and nothing is removed.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::string data = text_like(20000, 14);
    scratch clean;
    clean.write("f.txt", data);
    ASSERT_EQ(run(tool("tavolpack"), {"f.txt"}, clean.dir).status, 0);
    const std::string packed = clean.read("f.txt");

    scratch s;
    s.write("f.txt", data);
    auto renamed = [&] {
        for (const auto& entry : fs::directory_iterator(s.dir))
            if (entry.path().string().ends_with(".tmp"))
                return false;
        return s.read("f.txt").starts_with(bytes({0, 0, 0x4E, 0x20}));
    };
    result r = run_holding_fsync_until(tool("tavolpack"), {"f.txt"}, s.dir, renamed, [&](int pid) {
        ASSERT_GT(pid, 0);
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_TRUE(s.files() == (tree{{"f.txt", packed}}));
}

TEST(Tavolpack, FileSizeLimitRemovesTheNewFile) {
    // A packed copy past the limit of `ulimit -f` (here 8 blocks of 512 or
    // 1024 bytes) raises SIGXFSZ: the copy goes and the first file stays.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -f, for POSIX programs";
    scratch s;
    const std::string data = random_bytes(40000, 12);
    s.write("r.bin", data);
    s.write("s.bin", "abc");
    result r = run_limited("-f 8", tool("tavolpack"), {"r.bin", "s.bin"}, s.dir);
    // The console's lines are buffered: a program ended by a signal gives
    // what it had handed on, from the start, and no more.
    const std::string lines = crlf({"filename: r.bin"}) + size_line("original size", 40000);
    EXPECT_TRUE(lines.starts_with(r.out)) << r.out;
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(s.files(), (tree{{"r.bin", data}, {"s.bin", "abc"}}));
}

TEST(Tavolpack, ClosedOutputStopsNothing) {
    // Nobody reads the console any more: every file is packed all the same.
    if (testing_windows())
        GTEST_SKIP() << "SIGPIPE, for POSIX programs";
    scratch s;
    std::vector<std::string> names;
    for (int k = 0; k < 100; ++k) {
        names.push_back(std::to_string(k) + ".bin");
        s.write(names.back(), std::string(1000, 'a'));
    }
    result r = run_output_closed(tool("tavolpack"), names, s.dir);
    EXPECT_EQ(r.status, 0);
    for (const std::string& name : names)
        EXPECT_EQ(s.read(name).substr(0, 4), bytes({0, 0, 0x03, 0xE8})) << name;
}

TEST(Tavolpack, NameOf250Bytes) {
    // The new file beside it has a short name of its own: a name near the
    // file system's limit of 255 bytes leaves no room for a suffix.
    scratch s;
    const std::string name = std::string(246, 'n') + ".bin";
    s.write(name, "abcabcabcabc");
    result r = run(tool("tavolpack"), {name}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string packed = s.read(name);
    EXPECT_EQ(r.out, tavolpack_ok(name, 12, packed.size() - 4));
    EXPECT_EQ(packed.substr(0, 4), bytes({0, 0, 0, 12}));
    EXPECT_EQ(s.files().size(), 1u);
}
