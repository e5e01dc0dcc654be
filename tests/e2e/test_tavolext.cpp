// tavolext end to end: console bytes, exit status and every file left behind.
// What it promises as every program does (special files, odd names, a full
// disk, signals, ...) is tested in test_promises.cpp, beside the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

TEST(Tavolext, CommandLine) {
    const std::string header_only_256 = bytes({0x00, 0x00, 0x01, 0x00});
    const e2e_case cases[] = {
        {"the example",
         "tavolext",
         {{"data.bin", example}},
         {"data.bin"},
         tavolext_ok("data.bin", 7, 38),
         0,
         {{"data.bin", example_decoded}}},
        {"no argument", "tavolext", {}, {}, banner + lines({"usage: tavolext <filename>"}), 255, {}},
        {"missing file", "tavolext", {}, {"nope.bin"}, banner + lines({"error: can't open nope.bin"}), 254, {}},
        {"empty argument", "tavolext", {}, {""}, banner + lines({"error: can't open "}), 254, {}},
        {"only the first argument counts",
         "tavolext",
         {{"data.bin", example}, {"other.bin", example}},
         {"data.bin", "other.bin", "nope"},
         tavolext_ok("data.bin", 7, 38),
         0,
         {{"data.bin", example_decoded}, {"other.bin", example}}},
        {"a stale temporary file is overwritten",
         "tavolext",
         {{"data.bin", example}, {"@@TMP@@.DAT", std::string(500, 'x')}},
         {"data.bin"},
         tavolext_ok("data.bin", 7, 38),
         0,
         {{"data.bin", example_decoded}}},
        {"a temporary file that is a folder",
         "tavolext",
         {{"data.bin", example}, {"@@TMP@@.DAT/", ""}},
         {"data.bin"},
         up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}),
         253,
         {{"data.bin", example}, {"@@TMP@@.DAT/", ""}}},
        {"a temporary file that is a FIFO",
         "tavolext",
         {{"data.bin", example}, {"@@TMP@@.DAT", "<special file>"}},
         {"data.bin"},
         up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}),
         253,
         {{"data.bin", example}, {"@@TMP@@.DAT", "<special file>"}},
         true},
        {"input in a subfolder",
         "tavolext",
         {{"sub/", ""}, {"sub/data.bin", example}},
         {"sub/data.bin"},
         tavolext_ok("sub/data.bin", 7, 38),
         0,
         {{"sub/", ""}, {"sub/data.bin", example_decoded}}},
        {"header only, size 0",
         "tavolext",
         {{"h.bin", bytes({0, 0, 0, 0})}},
         {"h.bin"},
         tavolext_ok("h.bin", 0, 0),
         0,
         {{"h.bin", ""}}},
        // No payload of its size decodes to the original size: no
        // compressed file at all, and the input stays.
        {"header only, size 256",
         "tavolext",
         {{"h.bin", header_only_256}},
         {"h.bin"},
         up_to_original_size("h.bin", 0, 256) + lines({"error: h.bin is not a compressed file"}),
         246,
         {{"h.bin", header_only_256}}},
        {"size 0 over a payload",
         "tavolext",
         {{"f", bytes({0, 0, 0, 0, 0x01, 0x41})}},
         {"f"},
         tavolext_ok("f", 2, 0),
         0,
         {{"f", ""}}},
        {"size FFFFFFFF over a tiny payload",
         "tavolext",
         {{"f", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41})}},
         {"f"},
         up_to_original_size("f", 2, 0xFFFFFFFFul) + lines({"error: f is not a compressed file"}),
         246,
         {{"f", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41})}}},
        {"empty file",
         "tavolext",
         {{"e.bin", ""}},
         {"e.bin"},
         banner + lines({"filename: e.bin", "error: e.bin is too short"}),
         252,
         {{"e.bin", ""}}},
        {"1 byte",
         "tavolext",
         {{"f", "\x01"}},
         {"f"},
         banner + lines({"filename: f", "error: f is too short"}),
         252,
         {{"f", "\x01"}}},
        {"2 bytes",
         "tavolext",
         {{"f", "\x01\x02"}},
         {"f"},
         banner + lines({"filename: f", "error: f is too short"}),
         252,
         {{"f", "\x01\x02"}}},
        {"too short",
         "tavolext",
         {{"s.bin", bytes({0, 0, 1})}},
         {"s.bin"},
         banner + lines({"filename: s.bin", "error: s.bin is too short"}),
         252,
         {{"s.bin", bytes({0, 0, 1})}}},
        // A link of that name is never followed: another user may have put
        // it there to have one of the runner's files overwritten.
        {"a link named like the temporary file",
         "tavolext",
         {{"data.bin", example}, {"victim.txt", "victim"}, {"@@TMP@@.DAT", "-> victim.txt"}},
         {"data.bin"},
         up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}),
         253,
         {{"data.bin", example}, {"victim.txt", "victim"}, {"@@TMP@@.DAT", "-> victim.txt"}},
         true},
        {"a dangling link named like the temporary file",
         "tavolext",
         {{"data.bin", example}, {"@@TMP@@.DAT", "-> made.txt"}},
         {"data.bin"},
         up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}),
         253,
         {{"data.bin", example}, {"@@TMP@@.DAT", "-> made.txt"}},
         true},
        {"the temporary file as input",
         "tavolext",
         {{"@@TMP@@.DAT", example}},
         {"@@TMP@@.DAT"},
         up_to_compress_size("@@TMP@@.DAT", 7) + lines({"error: can't use tempfile as input"}),
         251,
         {{"@@TMP@@.DAT", example}}},
        {"the temporary file by another name",
         "tavolext",
         {{"@@TMP@@.DAT", example}},
         {"./@@TMP@@.DAT"},
         up_to_compress_size("./@@TMP@@.DAT", 7) + lines({"error: can't use tempfile as input"}),
         251,
         {{"@@TMP@@.DAT", example}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolext, EveryTruncationOfAValidFile) {
    // Cut after every byte: under 4 bytes the header is refused; beyond
    // that, the example is as dense as a file can be, and no payload
    // shorter than its 7 bytes decodes to the 38 the header promises, so
    // the cut file is no compressed file, and stays as it is. Only the
    // whole file decodes.
    for (std::size_t k = 0; k <= example.size(); ++k) {
        const std::string cut = example.substr(0, k);
        const std::string name = "cut after " + std::to_string(k) + " bytes";
        if (k < 4)
            run_case({name.c_str(),
                      "tavolext",
                      {{"f", cut}},
                      {"f"},
                      banner + lines({"filename: f", "error: f is too short"}),
                      252,
                      {{"f", cut}}});
        else if (k < example.size())
            run_case({name.c_str(),
                      "tavolext",
                      {{"f", cut}},
                      {"f"},
                      up_to_original_size("f", k - 4, 38) + lines({"error: f is not a compressed file"}),
                      246,
                      {{"f", cut}}});
        else
            run_case({name.c_str(),
                      "tavolext",
                      {{"f", cut}},
                      {"f"},
                      tavolext_ok("f", k - 4, 38),
                      0,
                      {{"f", example_decoded}}});
    }
}

TEST(Tavolext, EveryTruncationOfALiteralFile) {
    // "hello world", all literals: 13 payload bytes. Cut, the file is
    // truncated where its payload could still reach 11 bytes (3 bytes, a
    // flag and a copy, give 18), and no compressed file where it could not
    // (2 bytes give 1 at most).
    const std::string plain = "hello world";
    const std::string file = bytes({0, 0, 0, 11, 0xFF}) + plain.substr(0, 8) + bytes({0x07}) + plain.substr(8);
    for (std::size_t k = 4; k <= file.size(); ++k) {
        const std::string cut = file.substr(0, k);
        const std::string name = "cut after " + std::to_string(k) + " bytes";
        std::string out = up_to_original_size("f", k - 4, 11);
        tree after = {{"f", cut}};
        int status = 246;
        if (k == file.size()) {
            out += complete;
            after = {{"f", plain}};
            status = 0;
        } else if (k - 4 < 3) {
            out += lines({"error: f is not a compressed file"});
        } else {
            out += lines({"error: f is truncated"});
        }
        run_case({name.c_str(), "tavolext", {{"f", cut}}, {"f"}, out, status, after});
    }
}

TEST(Tavolext, PlainTextIsNotACompressedFile) {
    // A text's first four bytes, read as a size, ask for 538976288 bytes
    // ("    "), far beyond what the 101 bytes after them decode to: the
    // file was never compressed, and nothing of it is decoded.
    const std::string text = "    int main(void) { return 0; }\n" + std::string(72, '#') + "\n";
    run_case(
        {"plain text",
         "tavolext",
         {{"g.txt", text}},
         {"g.txt"},
         up_to_original_size("g.txt", text.size() - 4, 0x20202020ul) + lines({"error: g.txt is not a compressed file"}),
         246,
         {{"g.txt", text}}});
    // The bound is exact: the densest payload of 37 bytes (two groups of
    // eight copies of 18, and one lone copy) decodes to 306 bytes, and a
    // header asking for one more is no compressed file.
    std::string dense = bytes({0, 0, 0x01, 0x33});
    for (int g = 0; g < 2; ++g) {
        dense += bytes({0x00});
        for (int k = 0; k < 8; ++k)
            dense += bytes({0xEF, 0xFF});
    }
    dense += bytes({0x00, 0xEF, 0xFF});
    run_case({"one byte beyond the densest payload",
              "tavolext",
              {{"f", dense}},
              {"f"},
              up_to_original_size("f", 37, 307) + lines({"error: f is not a compressed file"}),
              246,
              {{"f", dense}}});
    dense[3] = 0x32;
    run_case({"the densest payload",
              "tavolext",
              {{"f", dense}},
              {"f"},
              tavolext_ok("f", 37, 306),
              0,
              {{"f", std::string(306, '\0')}}});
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
                EXPECT_TRUE(r.out.ends_with(lines({"error: can't open tempfile"}))) << r.out;
            }
        }
        EXPECT_EQ(s.files(), expected) << "round " << round;
    }
    EXPECT_GT(succeeded, 0);
    std::printf("parallel runs: %d decoded, %d refused the held temporary file\n", succeeded, refused);
}

TEST(Tavolext, TemporaryFileOfAnotherUserIsLeftAlone) {
    // Windows programs too: wine gives a file the owner of its Unix owner.
    scratch s;
    s.lay_out({{"data.bin", example}, {"@@TMP@@.DAT", "theirs"}});
    // nobody's file, writable by all: after a run that used it, its owner
    // could read and change the decoded data.
    if (chown((s.dir / "@@TMP@@.DAT").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file away needs root";
    chmod((s.dir / "@@TMP@@.DAT").c_str(), 0666);
    result r = run(tool("tavolext"), {"data.bin"}, s.dir);
    EXPECT_EQ(r.out, up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}));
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
    EXPECT_EQ(r.out, up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}));
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(s.files(), (tree{{"data.bin", example}}));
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
    EXPECT_EQ(r.out,
              tavolext_ok("../../m2/b.lz", 3400, 28800) + lines({"error: can't move tempfile to ../../m2/b.lz"}));
    EXPECT_EQ(r.status, 248);
    EXPECT_EQ(s.files("m2"), (tree{{"b.lz", b}, {"c.lz", c}}));
    EXPECT_EQ(s.files("fs/work"), (tree{{"@@TMP@@.DAT", std::string(28800, '\0')}}));
    r = run(tool("tavolext"), {"../../m2/c.lz"}, s.dir / "fs/work");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.files("m2"), (tree{{"b.lz", b}, {"c.lz", std::string(144, '\0')}}));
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
    result r = run_holding(
        tool("tavolext"), {"data.bin"}, s.dir, "fsync", 1, 1000000,
        [&] { return new_file_ending_in(s.dir, "@@TMP@@.DAT"); },
        [&](int) {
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
