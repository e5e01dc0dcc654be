// tavolext end to end: console bytes, exit status and every file left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

// A file that decodes to 144 zero bytes for every 17 payload bytes: groups
// of eight copies of 18 bytes from position 0.
std::string zeros_file(unsigned groups, unsigned original) {
    std::string f = bytes({static_cast<int>(original >> 24), static_cast<int>(original >> 16 & 0xFF),
                           static_cast<int>(original >> 8 & 0xFF), static_cast<int>(original & 0xFF)});
    for (unsigned g = 0; g < groups; ++g) {
        f.push_back('\0');
        for (int t = 0; t < 8; ++t)
            f += bytes({0x00, 0x0F});
    }
    return f;
}

}  // namespace

TEST(Tavolext, CommandLine) {
    const std::string header_only_256 = bytes({0x00, 0x00, 0x01, 0x00});
    const std::string odd = odd_name_base() + ".bin";
    const e2e_case cases[] = {
        {"the example", "tavolext", {{"data.bin", example}}, {"data.bin"}, tavolext_ok("data.bin", 7, 38), 0,
         {{"data.bin", example_decoded}}},
        {"no argument", "tavolext", {}, {}, banner + crlf({"usage: tavolext <filename>"}), 255, {}},
        {"missing file", "tavolext", {}, {"nope.bin"}, banner + crlf({"error: can't open nope.bin"}), 254, {}},
        {"empty argument", "tavolext", {}, {""}, banner + crlf({"error: can't open "}), 254, {}},
        {"wildcards are not expanded", "tavolext", {{"a.bin", example}}, {"*.bin"},
         banner + crlf({"error: can't open *.bin"}), 254, {{"a.bin", example}}},
        {"a folder is not opened", "tavolext", {{"dir/", ""}}, {"dir"}, banner + crlf({"error: can't open dir"}), 254,
         {{"dir/", ""}}},
        // Opened, it would block until a writer came.
        {"a FIFO is not opened", "tavolext", {{"fifo", "<special file>"}}, {"fifo"},
         banner + crlf({"error: can't open fifo"}), 254, {{"fifo", "<special file>"}}, true},
        {"FIFO", "tavolext", {{"p", "<special file>"}}, {"p"}, banner + crlf({"error: can't open p"}), 254,
         {{"p", "<special file>"}}, true},
        {"dangling link", "tavolext", {{"link.bin", "-> nowhere"}}, {"link.bin"},
         banner + crlf({"error: can't open link.bin"}), 254, {{"link.bin", "-> nowhere"}}},
        {"only the first argument counts", "tavolext", {{"data.bin", example}, {"other.bin", example}},
         {"data.bin", "other.bin", "nope"}, tavolext_ok("data.bin", 7, 38), 0,
         {{"data.bin", example_decoded}, {"other.bin", example}}},
        {"a stale temporary file is overwritten", "tavolext",
         {{"data.bin", example}, {"@@TMP@@.DAT", std::string(500, 'x')}}, {"data.bin"},
         tavolext_ok("data.bin", 7, 38), 0, {{"data.bin", example_decoded}}},
        {"a temporary file that is a folder", "tavolext", {{"data.bin", example}, {"@@TMP@@.DAT/", ""}},
         {"data.bin"}, up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}), 253,
         {{"data.bin", example}, {"@@TMP@@.DAT/", ""}}},
        {"a temporary file that is a FIFO", "tavolext", {{"data.bin", example}, {"@@TMP@@.DAT", "<special file>"}},
         {"data.bin"}, up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}), 253,
         {{"data.bin", example}, {"@@TMP@@.DAT", "<special file>"}}, true},
        {"input in a subfolder", "tavolext", {{"sub/", ""}, {"sub/data.bin", example}}, {"sub/data.bin"},
         tavolext_ok("sub/data.bin", 7, 38), 0, {{"sub/", ""}, {"sub/data.bin", example_decoded}}},
        {"non-ASCII name", "tavolext", {{"donn\xC3\xA9" "es.bin", example}}, {"donn\xC3\xA9" "es.bin"},
         tavolext_ok("donn\xC3\xA9" "es.bin", 7, 38), 0, {{"donn\xC3\xA9" "es.bin", example_decoded}}},
        {"odd name", "tavolext", {{odd, example}}, {odd}, tavolext_ok(odd, 7, 38), 0, {{odd, example_decoded}}},
        {"symbolic link: the link is replaced, its target kept", "tavolext",
         {{"target.bin", example}, {"link.bin", "-> target.bin"}}, {"link.bin"}, tavolext_ok("link.bin", 7, 38), 0,
         {{"target.bin", example}, {"link.bin", example_decoded}}, true},
        {"header only, size 0", "tavolext", {{"h.bin", bytes({0, 0, 0, 0})}}, {"h.bin"}, tavolext_ok("h.bin", 0, 0),
         0, {{"h.bin", ""}}},
        // A payload that ends before the original size is reached is known
        // to be incomplete: the input stays.
        {"header only, size 256", "tavolext", {{"h.bin", header_only_256}}, {"h.bin"},
         up_to_original_size("h.bin", 0, 256) + crlf({"error: h.bin is truncated"}), 246, {{"h.bin", header_only_256}}},
        {"size 0 over a payload", "tavolext", {{"f", bytes({0, 0, 0, 0, 0x01, 0x41})}}, {"f"}, tavolext_ok("f", 2, 0),
         0, {{"f", ""}}},
        {"size FFFFFFFF over a tiny payload", "tavolext", {{"f", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41})}},
         {"f"}, up_to_original_size("f", 2, 0xFFFFFFFFul) + crlf({"error: f is truncated"}), 246,
         {{"f", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41})}}},
        {"empty file", "tavolext", {{"e.bin", ""}}, {"e.bin"},
         banner + crlf({"filename: e.bin", "error: e.bin is too short"}), 252, {{"e.bin", ""}}},
        {"1 byte", "tavolext", {{"f", "\x01"}}, {"f"}, banner + crlf({"filename: f", "error: f is too short"}), 252,
         {{"f", "\x01"}}},
        {"2 bytes", "tavolext", {{"f", "\x01\x02"}}, {"f"}, banner + crlf({"filename: f", "error: f is too short"}),
         252, {{"f", "\x01\x02"}}},
        {"too short", "tavolext", {{"s.bin", bytes({0, 0, 1})}}, {"s.bin"},
         banner + crlf({"filename: s.bin", "error: s.bin is too short"}), 252, {{"s.bin", bytes({0, 0, 1})}}},
        // A link of that name is never followed: another user may have put
        // it there to have one of the runner's files overwritten.
        {"a link named like the temporary file", "tavolext",
         {{"data.bin", example}, {"victim.txt", "victim"}, {"@@TMP@@.DAT", "-> victim.txt"}}, {"data.bin"},
         up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}), 253,
         {{"data.bin", example}, {"victim.txt", "victim"}, {"@@TMP@@.DAT", "-> victim.txt"}}, true},
        {"a dangling link named like the temporary file", "tavolext",
         {{"data.bin", example}, {"@@TMP@@.DAT", "-> made.txt"}}, {"data.bin"},
         up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}), 253,
         {{"data.bin", example}, {"@@TMP@@.DAT", "-> made.txt"}}, true},
        {"the temporary file as input", "tavolext", {{"@@TMP@@.DAT", example}}, {"@@TMP@@.DAT"},
         up_to_compress_size("@@TMP@@.DAT", 7) + crlf({"error: can't use tempfile as input"}), 251,
         {{"@@TMP@@.DAT", example}}},
        {"the temporary file by another name", "tavolext", {{"@@TMP@@.DAT", example}}, {"./@@TMP@@.DAT"},
         up_to_compress_size("./@@TMP@@.DAT", 7) + crlf({"error: can't use tempfile as input"}), 251,
         {{"@@TMP@@.DAT", example}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolext, EveryTruncationOfAValidFile) {
    // Cut after every byte: under 4 bytes the header is refused; beyond
    // that, the tokens left decode to less than the 38 bytes the header
    // promises, and the cut file stays as it is. Only the whole file
    // decodes.
    for (std::size_t k = 0; k <= example.size(); ++k) {
        const std::string cut = example.substr(0, k);
        const std::string name = "cut after " + std::to_string(k) + " bytes";
        if (k < 4)
            run_case({name.c_str(), "tavolext", {{"f", cut}}, {"f"},
                      banner + crlf({"filename: f", "error: f is too short"}), 252, {{"f", cut}}});
        else if (k < example.size())
            run_case({name.c_str(), "tavolext", {{"f", cut}}, {"f"},
                      up_to_original_size("f", k - 4, 38) + crlf({"error: f is truncated"}), 246, {{"f", cut}}});
        else
            run_case({name.c_str(), "tavolext", {{"f", cut}}, {"f"}, tavolext_ok("f", k - 4, 38), 0,
                      {{"f", example_decoded}}});
    }
}

TEST(Tavolext, HardLinkToTheTemporaryFileIsRefused) {
    scratch s;
    s.write("@@TMP@@.DAT", example);
    ASSERT_EQ(link((s.dir / "@@TMP@@.DAT").c_str(), (s.dir / "data.bin").c_str()), 0);
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, up_to_compress_size("data.bin", 7) + crlf({"error: can't use tempfile as input"}));
    EXPECT_EQ(r.status, 251);
    EXPECT_EQ(s.files(), (tree{{"@@TMP@@.DAT", example}, {"data.bin", example}}));
}

TEST(Tavolext, LargeSparseFiles) {
    // A payload of 2 GiB of zero bytes: one group of copies from position 0
    // (24 zero bytes) passes the original size of 16, and decoding stops.
    scratch s;
    s.write("big.bin", bytes({0, 0, 0, 16}));
    if (truncate((s.dir / "big.bin").c_str(), 0x80000004LL) != 0)
        GTEST_SKIP() << "no sparse files here";
    result r = run(tool("tavolext"), {"big.bin"}, s.dir);
    EXPECT_EQ(r.out, tavolext_ok("big.bin", 0x80000000ul, 16));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), (tree{{"big.bin", std::string(24, '\0')}}));

    // A payload that does not fit 32 bits is refused before anything else.
    s.write("huge.bin", bytes({0, 0, 0, 16}));
    ASSERT_EQ(truncate((s.dir / "huge.bin").c_str(), 0x100000004LL), 0);
    r = run(tool("tavolext"), {"huge.bin"}, s.dir);
    EXPECT_EQ(r.out, banner + crlf({"filename: huge.bin", "error: huge.bin is too large"}));
    EXPECT_EQ(r.status, 252);
    struct stat st;
    ASSERT_EQ(stat((s.dir / "huge.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x100000004LL);
    EXPECT_FALSE(fs::exists(s.dir / "@@TMP@@.DAT"));
}

TEST(Tavolext, InputOnAnotherFileSystem) {
    scratch work;
    scratch other("/dev/shm");
    struct stat a, b;
    if (stat(work.dir.c_str(), &a) != 0 || stat(other.dir.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system here";
    other.write("data.bin", example);
    std::string arg = native_path(other.dir / "data.bin");
    result r = run(tool("tavolext"), {arg}, work.dir);
    EXPECT_EQ(r.out, tavolext_ok(arg, 7, 38));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(other.files(), (tree{{"data.bin", example_decoded}}));
    EXPECT_EQ(work.files(), tree{});
}

TEST(Tavolext, FullDiskKeepsTheInput) {
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, "cwd", "16k");
    // 200 groups decode to 28800 bytes: more than the 16 KiB of the folder
    // that holds the temporary file.
    std::string input = zeros_file(200, 28800);
    s.write("z.bin", input);
    result r = run(tool("tavolext"), {"../z.bin"}, s.dir / "cwd");
    EXPECT_EQ(r.out, up_to_original_size("../z.bin", 3400, 28800) + crlf({"error: can't write tempfile"}));
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(s.files(), (tree{{"cwd/", ""}, {"z.bin", input}}));
}

TEST(Tavolext, RoomAskedForAtOnceIsNoMoreThanTheData) {
    // 1000 groups decode to 144000 bytes, room for which is asked for at
    // once; 17000 payload bytes could give up to 153000.
    scratch s;
    s.write("z.bin", zeros_file(1000, 144000));
    s.write("plain.bin", std::string(144000, '\0'));
    result r = run(tool("tavolext"), {"z.bin"}, s.dir);
    EXPECT_EQ(r.out, tavolext_ok("z.bin", 17000, 144000));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), (tree{{"plain.bin", std::string(144000, '\0')}, {"z.bin", std::string(144000, '\0')}}));
    // The decoded file takes no more of the disk than the same bytes written
    // plainly.
    struct stat decoded, plain;
    ASSERT_EQ(stat((s.dir / "z.bin").c_str(), &decoded), 0);
    ASSERT_EQ(stat((s.dir / "plain.bin").c_str(), &plain), 0);
    EXPECT_LE(decoded.st_blocks, plain.st_blocks);
}

TEST(Tavolext, InputThatCannotBeDeleted) {
    scratch s;
    s.write("data.bin", example);
    E2E_MAKE_IMMUTABLE_OR_SKIP(s, "data.bin");
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, tavolext_ok("data.bin", 7, 38) + crlf({"error: can't delete data.bin"}));
    EXPECT_EQ(r.status, 249);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example}, {"@@TMP@@.DAT", example_decoded}}));
}

TEST(Tavolext, InputOnAnotherFileSystemThatCannotBeDeleted) {
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, "other", "64k");
    s.write("other/data.bin", example);
    E2E_MAKE_IMMUTABLE_OR_SKIP(s, "other/data.bin");
    result r = run(tool("tavolext"), {"other/data.bin"}, s.dir);
    EXPECT_EQ(r.out,
              tavolext_ok("other/data.bin", 7, 38) + crlf({"error: can't delete other/data.bin"}));
    EXPECT_EQ(r.status, 249);
    // The copy made beside the input is gone again.
    EXPECT_EQ(s.files(), (tree{{"other/", ""}, {"other/data.bin", example}, {"@@TMP@@.DAT", example_decoded}}));
}

TEST(Tavolext, NoRoomBesideTheInput) {
    // The input's file system has room for the input but not for the
    // decoded data: the input must stay, and the decoded data with it.
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, "small", "8k");
    std::string input = zeros_file(60, 8640);  // 1024 bytes, decoding to 8640
    s.write("small/z.bin", input);
    result r = run(tool("tavolext"), {"small/z.bin"}, s.dir);
    EXPECT_EQ(r.out, tavolext_ok("small/z.bin", 1020, 8640) +
                         crlf({"error: can't move tempfile to small/z.bin"}));
    EXPECT_EQ(r.status, 248);
    EXPECT_EQ(s.files(), (tree{{"small/", ""}, {"small/z.bin", input}, {"@@TMP@@.DAT", std::string(8640, '\0')}}));
}

TEST(Tavolext, ParallelRunsInOneFolder) {
    // Sixteen runs at once, each on its own input, all sharing the one
    // temporary file name: each one decodes its own file whole, or finds
    // the temporary file held and ends with -3, its input untouched.
    constexpr int runs = 16;
    std::vector<std::string> inputs, decoded;
    for (int k = 0; k < runs; ++k) {
        // Literals only: eight bytes of k's own pattern per group.
        std::string plain, packed;
        for (int i = 0; i < 64 * 1024; ++i)
            plain.push_back(static_cast<char>((i * (2 * k + 1) + k) & 0xFF));
        unsigned n = static_cast<unsigned>(plain.size());
        packed = bytes({static_cast<int>(n >> 24), static_cast<int>(n >> 16 & 0xFF), static_cast<int>(n >> 8 & 0xFF),
                        static_cast<int>(n & 0xFF)});
        for (std::size_t i = 0; i < plain.size(); i += 8) {
            packed.push_back('\xFF');
            packed.append(plain, i, 8);
        }
        inputs.push_back(packed);
        decoded.push_back(plain);
    }
    int succeeded = 0, refused = 0;
    for (int round = 0; round < (testing_windows() ? 3 : 20); ++round) {
        scratch s;
        std::vector<std::vector<std::string>> args;
        tree before;
        for (int k = 0; k < runs; ++k) {
            std::string name = "in" + std::to_string(k) + ".bin";
            before[name] = inputs[static_cast<std::size_t>(k)];
            args.push_back({name});
        }
        s.lay_out(before);
        std::vector<result> results = run_parallel(tool("tavolext"), args, s.dir);
        tree expected;
        for (int k = 0; k < runs; ++k) {
            std::string name = "in" + std::to_string(k) + ".bin";
            const result& r = results[static_cast<std::size_t>(k)];
            ASSERT_TRUE(r.status == 0 || r.status == 253) << name << ": " << r.out;
            if (r.status == 0) {
                ++succeeded;
                expected[name] = decoded[static_cast<std::size_t>(k)];
                EXPECT_TRUE(r.out.ends_with(complete)) << r.out;
            } else {
                ++refused;
                expected[name] = inputs[static_cast<std::size_t>(k)];
                EXPECT_TRUE(r.out.ends_with(crlf({"error: can't open tempfile"}))) << r.out;
            }
        }
        EXPECT_EQ(s.files(), expected) << "round " << round;
    }
    EXPECT_GT(succeeded, 0);
    std::printf("parallel runs: %d decoded, %d refused the held temporary file\n", succeeded, refused);
}

TEST(Tavolext, TemporaryFileWithASecondNameIsLeftAlone) {
    // Whoever holds the other name could read and change the decoded data
    // after the run.
    scratch s;
    s.lay_out({{"data.bin", example}, {"other.txt", "other"}});
    ASSERT_EQ(link((s.dir / "other.txt").c_str(), (s.dir / "@@TMP@@.DAT").c_str()), 0);
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}));
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example}, {"other.txt", "other"}, {"@@TMP@@.DAT", "other"}}));
}

TEST(Tavolext, TemporaryFileOfAnotherUserIsLeftAlone) {
    if (testing_windows())
        GTEST_SKIP() << "POSIX owners";
    scratch s;
    s.lay_out({{"data.bin", example}, {"@@TMP@@.DAT", "theirs"}});
    // nobody's file, writable by all: after a run that used it, its owner
    // could read and change the decoded data.
    if (chown((s.dir / "@@TMP@@.DAT").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file away needs root";
    chmod((s.dir / "@@TMP@@.DAT").c_str(), 0666);
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}));
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example}, {"@@TMP@@.DAT", "theirs"}}));
    struct stat st;
    ASSERT_EQ(stat((s.dir / "@@TMP@@.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

TEST(Tavolext, NoDescriptorForTheTemporaryFileLeavesNothing) {
    // Five descriptors: the standard three, the input and the temporary
    // file, and none for the second handle the hold needs.
    if (testing_windows())
        GTEST_SKIP() << "POSIX descriptor limits";
    scratch s;
    s.write("data.bin", example);
    result r = run_limited("-n 5", tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, up_to_compress_size("data.bin", 7) + crlf({"error: can't open tempfile"}));
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example}}));
}

TEST(Tavolext, OutOfMemoryLeavesTheInput) {
    if (testing_windows())
        GTEST_SKIP() << "POSIX address-space limits";
    // The least address space, in steps of 100 KiB, in which the program
    // starts at all, and 300 KiB more: room for an exception to be thrown,
    // none for the decoder's buffers of over half a megabyte.
    scratch s;
    int limit = 0;
    for (int kib = 1500; kib <= 8000 && limit == 0; kib += 100)
        if (run_limited("-v " + std::to_string(kib), tool("tavolext"), {}, s.dir).status == 255)
            limit = kib + 300;
    if (limit == 0)
        GTEST_SKIP() << "the program does not start in 8 MiB of address space (a sanitizer build)";
    const std::string input = zeros_file(1000, 144000);
    s.write("z.bin", input);
    result r = run_limited("-v " + std::to_string(limit), tool("tavolext"), {"z.bin"}, s.dir);
    EXPECT_EQ(r.out, up_to_original_size("z.bin", 17000, 144000) + crlf({"error: out of memory"})) << limit;
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(s.files(), (tree{{"z.bin", input}}));
}

TEST(Tavolext, InputThatShrinksWhileReadIsAFailedRead) {
    // Held at its first write, when the first 512 KiB of output are
    // decoded, the input loses its end: the payload now ends early, which
    // is a read that failed, not the end of the data.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    const std::string input = zeros_file(60000, 8640000);  // 1020004 bytes
    s.write("z.bin", input);
    result r = run_holding(
        tool("tavolext"), {"z.bin"}, s.dir, "write", 1, 2000000, [&] { return fs::exists(s.dir / "@@TMP@@.DAT"); },
        [&](int) {
            usleep(300000);
            ASSERT_EQ(truncate((s.dir / "z.bin").c_str(), 300000), 0);
        });
    EXPECT_EQ(r.out, up_to_original_size("z.bin", 1020000, 8640000) + crlf({"error: can't read z.bin"}));
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(s.files(), (tree{{"z.bin", input.substr(0, 300000)}}));
}

TEST(Tavolext, FailedFlushWhileDecodingKeepsTheInput) {
    // 8640000 bytes of output: the disk is asked to flush the data every
    // 2 MiB while decoding goes on (fdatasync, where the final flush is an
    // fsync), and the first of those flushes fails. Linux tells a lost
    // write once, to whichever flush comes first, so the final flush may
    // well succeed: the run must fail all the same.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    const std::string input = zeros_file(60000, 8640000);
    s.write("z.bin", input);
    result r = run_failing(tool("tavolext"), {"z.bin"}, s.dir, "fdatasync", 1, "EIO");
    EXPECT_EQ(r.out, up_to_original_size("z.bin", 1020000, 8640000) + crlf({"error: can't write tempfile"}));
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(s.files(), (tree{{"z.bin", input}}));
}

TEST(Tavolext, InputReplacedBeforeItsDeleteIsKept) {
    // Held while the decoded data, staged beside the input, is flushed
    // there: another program puts a new file at the input's name, by a
    // rename over it, or by a delete and a new file (which could take the
    // old one's inode number, were the input not still open). That file
    // must not be deleted for the old input's decoded data.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    for (bool by_rename : {true, false}) {
        SCOPED_TRACE(by_rename ? "renamed over" : "deleted and made anew");
        scratch s;
        s.write("data.bin", example);
        result r = run_holding(
            tool("tavolext"), {"data.bin"}, s.dir, "fsync", 2, 2000000,
            [&] { return new_file_ending_in(s.dir, ".tmp"); }, [&](int) {
                if (by_rename) {
                    s.write("new.bin", "a new file");
                    fs::rename(s.dir / "new.bin", s.dir / "data.bin");
                } else {
                    fs::remove(s.dir / "data.bin");
                    s.write("data.bin", "a new file");
                }
            });
        EXPECT_EQ(r.out, tavolext_ok("data.bin", 7, 38) + crlf({"error: data.bin changed while it was read"}));
        EXPECT_EQ(r.status, 250);
        EXPECT_EQ(s.files(), (tree{{"data.bin", "a new file"}}));
    }
}

TEST(Tavolext, MoveAcrossMountPointsWithRoomForOneCopyKeepsBoth) {
    // The input seen through a second mount point of the working folder's
    // file system: a rename between the two fails, and there is room for
    // one decoded copy only. The input must stay until its decoded data
    // stands beside it, and so here it stays; the next run in the folder,
    // which empties the temporary file, then loses nothing.
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, "fs", "48k");
    std::string why;
    s.mkdir("fs/work");
    s.mkdir("fs/data");
    if (!s.bind_mount("fs/data", "m2", why))
        GTEST_SKIP() << why;
    const std::string b = zeros_file(200, 28800), c = zeros_file(1, 144);  // 3404 and 21 bytes
    s.write("m2/b.lz", b);
    s.write("m2/c.lz", c);
    result r = run(tool("tavolext"), {"../../m2/b.lz"}, s.dir / "fs/work");
    EXPECT_EQ(r.out, tavolext_ok("../../m2/b.lz", 3400, 28800) + crlf({"error: can't move tempfile to ../../m2/b.lz"}));
    EXPECT_EQ(r.status, 248);
    EXPECT_EQ(s.files("m2"), (tree{{"b.lz", b}, {"c.lz", c}}));
    EXPECT_EQ(s.files("fs/work"), (tree{{"@@TMP@@.DAT", std::string(28800, '\0')}}));
    r = run(tool("tavolext"), {"../../m2/c.lz"}, s.dir / "fs/work");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.files("m2"), (tree{{"b.lz", b}, {"c.lz", std::string(144, '\0')}}));
}

TEST(Tavolext, LongNamesAcrossFileSystems) {
    // The staged copy beside the input has a short name of its own, however
    // long the input's.
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, "other", "64k");
    const std::string name = std::string(246, 'n') + ".bin";  // 250 bytes
    s.write("other/" + name, example);
    result r = run(tool("tavolext"), {"other/" + name}, s.dir);
    EXPECT_EQ(r.out, tavolext_ok("other/" + name, 7, 38));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), (tree{{"other/", ""}, {"other/" + name, example_decoded}}));
}

TEST(Tavolext, DecodedFileKeepsTheInputsAccess) {
    // An input of 0640 that one other user may read by its ACL, with an
    // attribute of its own: the decoded file, made in the working folder,
    // takes all of it, and no mode wider.
    if (testing_windows())
        GTEST_SKIP() << "POSIX permissions and ACLs";
    scratch s;
    s.write("data.bin", example);
    const std::string f = (s.dir / "data.bin").string();
    if (shell("chmod 0640 '" + f + "' && setfacl -m u:nobody:r '" + f + "'") != 0)
        GTEST_SKIP() << "setfacl cannot set an ACL on the scratch folder's file system (or acl is not installed)";
    if (shell("setfattr -n user.note -v x '" + f + "'") != 0)
        GTEST_SKIP() << "setfattr cannot set a user attribute here (or attr is not installed)";
    std::string acl_before, acl_after, note_before, note_after;
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfacl data.bin", &acl_before), 0);
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfattr -n user.note data.bin", &note_before), 0);
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.files(), (tree{{"data.bin", example_decoded}}));
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfacl data.bin", &acl_after), 0);
    ASSERT_EQ(shell("cd '" + s.dir.string() + "' && getfattr -n user.note data.bin", &note_after), 0);
    EXPECT_EQ(acl_after, acl_before);
    EXPECT_EQ(note_after, note_before);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << std::oct << st.st_mode;
}

TEST(Tavolext, SignalRemovesWhatTheRunMade) {
    // A signal while the decoded data is flushed in the temporary file, and
    // while it is flushed beside the input: what the run made goes, the
    // input stays as it was, and the program ends by the signal.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::pair<int, int> cases[] = {{1, SIGTERM}, {1, SIGXFSZ}, {2, SIGINT}, {2, SIGHUP}};
    for (auto [nth, sig] : cases) {
        scratch s;
        s.write("data.bin", example);
        auto held = [&] {
            return nth == 1 ? new_file_ending_in(s.dir, "@@TMP@@.DAT") : new_file_ending_in(s.dir, ".tmp");
        };
        result r = run_holding(tool("tavolext"), {"data.bin"}, s.dir, "fsync", nth, 1000000, held, [&](int pid) {
            ASSERT_GT(pid, 0);
            usleep(100000);
            kill(pid, sig);
        });
        EXPECT_EQ(r.status, 128 + sig) << "fsync " << nth << ", signal " << sig;
        EXPECT_EQ(s.files(), (tree{{"data.bin", example}})) << "fsync " << nth << ", signal " << sig;
    }
}

TEST(Tavolext, ClosedOutputStopsNothing) {
    // Nobody reads the console any more: the file work goes on to its end.
    if (testing_windows())
        GTEST_SKIP() << "POSIX pipes";
    scratch s;
    s.write("data.bin", example);
    result r = run_output_closed(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example_decoded}}));
}

TEST(Tavolext, TemporaryFileIsItsOwnersAloneInTheWorkingFolder) {
    // The working folder may be one others can read: while the decoded data
    // lies there, its file is its owner's alone, whatever the input's mode;
    // beside the input it takes the input's.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    s.write("data.bin", example);
    ASSERT_EQ(chmod((s.dir / "data.bin").c_str(), 0644), 0);
    mode_t seen = 0;
    result r = run_holding(tool("tavolext"), {"data.bin"}, s.dir, "fsync", 1, 1000000,
                           [&] { return new_file_ending_in(s.dir, "@@TMP@@.DAT"); }, [&](int) {
                               struct stat st;
                               if (stat((s.dir / "@@TMP@@.DAT").c_str(), &st) == 0)
                                   seen = st.st_mode & 07777;
                           });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(seen, 0600u) << std::oct << seen;
    struct stat st;
    ASSERT_EQ(stat((s.dir / "data.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << st.st_mode;
    EXPECT_EQ(s.files(), (tree{{"data.bin", example_decoded}}));
}

TEST(Tavolext, LeftoverTemporaryFileIsNotReused) {
    // A temporary file left by an earlier run, which someone still has open:
    // the decoded data goes to a new file, never to the one they can reach.
    if (testing_windows())
        GTEST_SKIP() << "POSIX descriptors";
    scratch s;
    s.lay_out({{"data.bin", example}, {"@@TMP@@.DAT", "left behind"}});
    int kept = open((s.dir / "@@TMP@@.DAT").c_str(), O_RDWR);
    ASSERT_GE(kept, 0);
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, tavolext_ok("data.bin", 7, 38));
    EXPECT_EQ(r.status, 0);
    // Written through the kept descriptor: the decoded file does not change.
    ASSERT_EQ(pwrite(kept, "EVIL", 4, 0), 4);
    close(kept);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example_decoded}}));
}
