// tavolpack end to end, and its files unpacked again by tavolext.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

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
        {"a folder", "tavolpack", {{"dir/", ""}}, {"dir"}, crlf({"error: can't open dir"}), 1, {{"dir/", ""}}},
        {"folder", "tavolpack", {{"d/", ""}}, {"d"}, crlf({"error: can't open d"}), 1, {{"d/", ""}}},
        {"FIFO", "tavolpack", {{"p", "<special file>"}}, {"p"}, crlf({"error: can't open p"}), 1,
         {{"p", "<special file>"}}, true},
        {"dangling link", "tavolpack", {{"l", "-> nowhere"}}, {"l"}, crlf({"error: can't open l"}), 1,
         {{"l", "-> nowhere"}}},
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

TEST(Tavolpack, FileReplacedWhilePackingIsKept) {
    // Another program puts a new file in place while tavolpack's packed copy
    // is being flushed: that file must stay, not be replaced by a packed
    // form of what it replaced.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    const std::string ours = text_like(20000, 5);
    s.write("f.txt", ours);
    result r = run_holding_fsync(tool("tavolpack"), {"f.txt"}, s.dir, s.dir, [&] {
        s.write("theirs.new", "their new contents");
        fs::rename(s.dir / "theirs.new", s.dir / "f.txt");
    });
    EXPECT_EQ(r.out, crlf({"filename: f.txt"}) + size_line("original size", 20000) + crlf({"error: can't write f.txt"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.files(), (tree{{"f.txt", "their new contents"}}));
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
    result r = run("runuser", {"-u", "nobody", "--", tool("tavolpack"), "sub/data.bin"}, s.dir);
    ASSERT_EQ(chmod((s.dir / "sub").c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string packed = s.read("sub/data.bin");
    EXPECT_EQ(r.out, crlf({"filename: sub/data.bin"}) + size_line("original size", 3000) +
                         size_line("compress size", packed.size() - 4) + complete);
    EXPECT_EQ(s.files(), (tree{{"sub/", ""}, {"sub/data.bin", packed}}));
}
