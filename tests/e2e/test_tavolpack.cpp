// tavolpack end to end, and its files unpacked again by tavolext.
// What it promises as every program does (special files, odd names, a full
// disk, signals, ...) is tested in test_promises.cpp, beside the others.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"
#include "tavol_version.h"

using namespace e2e;

namespace {

const std::string& usage = tavolpack_usage;

// A command line refused: its line, then the usage.
std::string refused(const std::string& line) { return lines({line, usage}); }

// The console lines of a run with -o -, which go to standard error, apart
// from the data on standard output.
struct split_result {
    result r;  // standard output and exit status
    std::string err;
};

split_result run_apart(const std::vector<std::string>& args, const fs::path& cwd) {
    result r = run(tool("tavolpack"), args, cwd);
    return {r, r.err};
}

}  // namespace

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
    EXPECT_EQ(console_of(r), on_err(expected));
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

TEST(Tavolpack, Refusals) {
    const e2e_case cases[] = {
        // No FILE: standard input (here empty) packed to standard output.
        {"no argument", "tavolpack", {}, {}, std::string(4, '\0'), 0, {}},
        {"missing", "tavolpack", {}, {"nope"}, on_err(lines({"error: can't open nope: " + not_found()})), 1, {}},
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
    EXPECT_EQ(console_of(r), on_err(lines({"error: can't open nope.bin: " + not_found()}) +
                                    tavolpack_ok("ok.bin", 12, packed.size() - 4)));
    EXPECT_EQ(packed.substr(0, 4), bytes({0, 0, 0, 12}));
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
    EXPECT_EQ(r.status, 0) << r.err;
    std::string packed = s.read("sub/data.bin");
    EXPECT_EQ(console_of(r), on_err(lines({"filename: sub/data.bin"}) + size_line("original size", 3000) +
                                    size_line("compress size", packed.size() - 4) + complete));
    EXPECT_EQ(s.files(), (tree{{"sub/", ""}, {"sub/data.bin", packed}}));
}

TEST(Tavolpack, InputChangedWhileWrittenElsewhereIsNoSuccess) {
    // With -k or -o no rename over the input checks its stamp: another
    // program that writes to the input while it is read (in place, of the
    // same size, or cut short) must still make the run fail, with no
    // result left. Every read is held a little; the change comes once the
    // new file has its first bytes.
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::string text = text_like(3000000, 21);
    scratch ref;
    ref.write("p", text);
    ASSERT_EQ(run(tool("tavolpack"), {"-q", "p"}, ref.dir).status, 0);
    const std::string packed = ref.read("p");
    auto overwrite = [](const fs::path& f) {
        std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(100);
        out << "THEIRS";
    };
    auto cut = [](const fs::path& f) { fs::resize_file(f, 70000); };
    auto overwritten = [](std::string s) { return s.replace(100, 6, "THEIRS"); };
    const std::string decode_lines = lines({"filename: p"}) + size_line("compress size", packed.size() - 4) +
                                     size_line("original size", text.size());
    const std::string pack_lines = lines({"filename: p"}) + size_line("original size", 300000);
    const std::string plain = text.substr(0, 300000);
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string before;
        std::function<void(const fs::path&)> change;
        std::string lines;
        std::string after;
    } cases[] = {
        {"-d -o, written in place", {"-d", "-o", "out", "p"}, packed, overwrite, decode_lines, overwritten(packed)},
        {"-d -k, cut short", {"-d", "-k", "p"}, packed, cut, decode_lines, packed.substr(0, 70000)},
        {"-k packing, written in place", {"-k", "p"}, plain, overwrite, pack_lines, overwritten(plain)},
        {"-o packing, written in place", {"-o", "out", "p"}, plain, overwrite, pack_lines, overwritten(plain)},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("p", c.before);
        result r = run_holding(
            tool("tavolpack"), c.args, s.dir, "read", 0, 20000, [&] { return new_file_ending_in(s.dir, ".tmp"); },
            [&](int) { c.change(s.dir / "p"); });
        EXPECT_EQ(console_of(r), on_err(c.lines + lines({"error: p changed while it was read"}))) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(s.files() == (tree{{"p", c.after}})) << c.name;
    }
}

TEST(Tavolpack, FilesThatFitOneAtATimeUnderALimit) {
    // Under 20000 KiB of address space two files of 400000 bytes pack one
    // at a time, where side by side each thread's stack and heap would not
    // fit: -T 2 then does them in turn.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    const std::string f = text_like(400000, 66), g = binary_like(400000, 67);
    s.write("f", f);
    s.write("g", g);
    if (run_limited("-v 20000", tool("tavolpack"), {"-q", "-T", "1", "f"}, s.dir).status != 0)
        GTEST_SKIP() << "tavolpack does not pack in 20000 KiB (a sanitizer build reserves far more)";
    const std::string packed = s.read("f");
    s.write("f", f);
    result r = run_limited("-v 20000", tool("tavolpack"), {"-T", "2", "f", "g"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read("f") == packed);
    EXPECT_NE(s.read("g"), g);
}

TEST(Tavolpack, SignalWithFilesSideBySide) {
    // Four files packed side by side, each new file held at its flush or
    // at its rename, when SIGTERM comes: the program ends by the signal,
    // no new file is left behind, and each file is as it was or wholly
    // packed (a rename under way is finished first, never cut in two).
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    std::vector<std::string> originals, packed;
    scratch clean;
    for (std::size_t k = 0; k < names.size(); ++k) {
        originals.push_back(text_like(150000, 60 + static_cast<unsigned>(k)));
        clean.write(names[k], originals[k]);
    }
    ASSERT_EQ(run(tool("tavolpack"), {"-q", "-T", "1", "a", "b", "c", "d"}, clean.dir).status, 0);
    for (const std::string& name : names)
        packed.push_back(clean.read(name));
    for (const char* call : {"fsync", "rename"}) {
        scratch s;
        for (std::size_t k = 0; k < names.size(); ++k)
            s.write(names[k], originals[k]);
        // Every new file whole: each worker is at its flush, or past it.
        auto all_written = [&] {
            std::size_t whole = 0;
            for (const auto& entry : fs::directory_iterator(s.dir))
                if (entry.path().string().ends_with(".tmp") && entry.file_size() > 4 * 1024)
                    ++whole;
            return whole == names.size();
        };
        result r = run_holding(tool("tavolpack"), {"-q", "-T", "4", "a", "b", "c", "d"}, s.dir, call, 0, 1000000,
                               all_written, [&](int pid) {
                                   ASSERT_GT(pid, 0);
                                   usleep(200 * 1000);
                                   kill(pid, SIGTERM);
                               });
        EXPECT_EQ(r.status, 128 + SIGTERM) << call;
        std::size_t done = 0;
        for (const auto& entry : fs::directory_iterator(s.dir))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << call << ": " << entry.path();
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string now = s.read(names[k]);
            EXPECT_TRUE(now == originals[k] || now == packed[k]) << call << ": " << names[k];
            done += now == packed[k];
        }
        if (std::string(call) == "fsync") {
            EXPECT_EQ(done, 0u) << "nothing is renamed before its flush";
        }
    }
}

TEST(Tavolpack, TestChecksAndTouchesNothing) {
    // -t reads each FILE and says whether it is well-formed; the status is
    // 0 only when all of them are, and -q leaves only the failures. Each
    // case's folder stays as it was.
    const tree all = {{"ok.tvl", example},    {"empty.tvl", empty_packed}, {"text.txt", text_file},
                      {"long.tvl", too_long}, {"cut.tvl", truncated},      {"after.tvl", trailing},
                      {"short.tvl", "abc"},   {"nothing.tvl", ""},         {"d/", ""}};
    const e2e_case cases[] = {
        {"well-formed",
         "tavolpack",
         {{"ok.tvl", example}},
         {"-t", "ok.tvl"},
         on_err(lines({"ok.tvl: ok (38 bytes)"})),
         0,
         {{"ok.tvl", example}}},
        {"--test",
         "tavolpack",
         {{"ok.tvl", example}},
         {"--test", "ok.tvl"},
         on_err(lines({"ok.tvl: ok (38 bytes)"})),
         0,
         {{"ok.tvl", example}}},
        {"an empty original",
         "tavolpack",
         {{"empty.tvl", empty_packed}},
         {"-t", "empty.tvl"},
         on_err(lines({"empty.tvl: ok (0 bytes)"})),
         0,
         {{"empty.tvl", empty_packed}}},
        {"line ends",
         "tavolpack",
         {{"le.tvl", line_ends_packed}},
         {"-t", "le.tvl"},
         on_err(lines({"le.tvl: ok (4 bytes)"})),
         0,
         {{"le.tvl", line_ends_packed}}},
        {"a text file",
         "tavolpack",
         {{"text.txt", text_file}},
         {"-t", "text.txt"},
         on_err(lines({"text.txt: " + text_file_verdict})),
         1,
         {{"text.txt", text_file}}},
        {"a copy past the size",
         "tavolpack",
         {{"long.tvl", too_long}},
         {"-t", "long.tvl"},
         on_err(lines({"long.tvl: " + too_long_verdict})),
         1,
         {{"long.tvl", too_long}}},
        {"cut off in a token",
         "tavolpack",
         {{"cut.tvl", truncated}},
         {"-t", "cut.tvl"},
         on_err(lines({"cut.tvl: " + truncated_verdict})),
         1,
         {{"cut.tvl", truncated}}},
        {"bytes after the data",
         "tavolpack",
         {{"after.tvl", trailing}},
         {"-t", "after.tvl"},
         on_err(lines({"after.tvl: " + trailing_verdict})),
         1,
         {{"after.tvl", trailing}}},
        {"shorter than a header",
         "tavolpack",
         {{"short.tvl", "abc"}},
         {"-t", "short.tvl"},
         on_err(lines({"short.tvl: too short"})),
         1,
         {{"short.tvl", "abc"}}},
        {"empty",
         "tavolpack",
         {{"nothing.tvl", ""}},
         {"-t", "nothing.tvl"},
         on_err(lines({"nothing.tvl: too short"})),
         1,
         {{"nothing.tvl", ""}}},
        {"several, all well-formed",
         "tavolpack",
         all,
         {"-t", "ok.tvl", "empty.tvl", "ok.tvl"},
         on_err(lines({"ok.tvl: ok (38 bytes)", "empty.tvl: ok (0 bytes)", "ok.tvl: ok (38 bytes)"})),
         0,
         all},
        {"several, in the order given, a failure among them",
         "tavolpack",
         all,
         {"-t", "after.tvl", "ok.tvl", "missing.tvl", "text.txt", "d", "long.tvl", "cut.tvl", "short.tvl",
          "nothing.tvl", "empty.tvl"},
         on_err(
             lines({"after.tvl: " + trailing_verdict, "ok.tvl: ok (38 bytes)",
                    "error: can't open missing.tvl: " + not_found(), "text.txt: " + text_file_verdict,
                    "error: d is not a regular file", "long.tvl: " + too_long_verdict, "cut.tvl: " + truncated_verdict,
                    "short.tvl: too short", "nothing.tvl: too short", "empty.tvl: ok (0 bytes)"})),
         1,
         all},
        {"-q, all well-formed", "tavolpack", all, {"-q", "-t", "ok.tvl", "empty.tvl"}, "", 0, all},
        {"-q, the failures only",
         "tavolpack",
         all,
         {"-tq", "ok.tvl", "text.txt", "empty.tvl", "missing.tvl", "short.tvl", "ok.tvl"},
         on_err(lines({"text.txt: " + text_file_verdict, "error: can't open missing.tvl: " + not_found(),
                       "short.tvl: too short"})),
         1,
         all},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolpack, PackingRefusesPackedData) {
    // A file that is well-formed compressed data already is left as it
    // is, wherever the result would go; -f packs it all the same.
    const e2e_case cases[] = {
        {"the example",
         "tavolpack",
         {{"f", example}},
         {"f"},
         on_err(lines({"filename: f", "error: f is already compressed (-f packs it again)"})),
         1,
         {{"f", example}}},
        {"four zero bytes",
         "tavolpack",
         {{"z", empty_packed}},
         {"z"},
         on_err(lines({"filename: z", "error: z is already compressed (-f packs it again)"})),
         1,
         {{"z", empty_packed}}},
        {"packed by tavolpack",
         "tavolpack",
         {{"f", abc_packed}, {"g", abc}},
         {"f", "g"},
         on_err(lines({"filename: f", "error: f is already compressed (-f packs it again)"}) +
                tavolpack_ok("g", 12, 6)),
         1,
         {{"f", abc_packed}, {"g", abc_packed}}},
        {"with -k",
         "tavolpack",
         {{"f", example}},
         {"-k", "f"},
         on_err(lines({"filename: f", "error: f is already compressed (-f packs it again)"})),
         1,
         {{"f", example}}},
        {"with -o",
         "tavolpack",
         {{"f", example}},
         {"-o", "g", "f"},
         on_err(lines({"filename: f", "error: f is already compressed (-f packs it again)"})),
         1,
         {{"f", example}}},
    };
    for (const auto& c : cases)
        run_case(c);

    // The example packed again by force decodes back to the example, by
    // tavolpack -d and by tavolext.
    scratch s;
    s.write("f", example);
    result r = run(tool("tavolpack"), {"--force", "f"}, s.dir);
    EXPECT_EQ(r.status, 0);
    const std::string twice = s.read("f");
    EXPECT_EQ(console_of(r), on_err(tavolpack_ok("f", example.size(), twice.size() - 4)));
    EXPECT_EQ(twice.substr(0, 4), bytes({0, 0, 0, 11}));
    s.write("g", twice);
    EXPECT_EQ(console_of(run(tool("tavolpack"), {"-d", "f"}, s.dir)),
              on_err(decoded_ok("f", twice.size() - 4, example.size())));
    EXPECT_EQ(run(tool("tavolext"), {"g"}, s.dir).status, 0);
    EXPECT_EQ(s.files(), (tree{{"f", example}, {"g", example}}));
}

TEST(Tavolpack, DecodesInPlace) {
    // -d replaces a well-formed FILE by what it decodes to, through a file
    // of its own beside it: no @@TMP@@.DAT (another's, here, stays as it
    // is) and nothing else left. A FILE that is not well-formed is refused
    // and kept; -f decodes it anyway, to no more than its header's size.
    const std::string theirs = "their @@TMP@@.DAT";
    const e2e_case cases[] = {
        {"the example",
         "tavolpack",
         {{"f", example}},
         {"-d", "f"},
         on_err(decoded_ok("f", 7, 38)),
         0,
         {{"f", example_decoded}}},
        {"--decompress, beside a @@TMP@@.DAT",
         "tavolpack",
         {{"f", example}, {"@@TMP@@.DAT", theirs}},
         {"--decompress", "f"},
         on_err(decoded_ok("f", 7, 38)),
         0,
         {{"f", example_decoded}, {"@@TMP@@.DAT", theirs}}},
        {"an empty original",
         "tavolpack",
         {{"z", empty_packed}},
         {"-d", "z"},
         on_err(decoded_ok("z", 0, 0)),
         0,
         {{"z", ""}}},
        {"line ends, in a folder",
         "tavolpack",
         {{"sub/", ""}, {"sub/le", line_ends_packed}},
         {"-d", "sub/le"},
         on_err(decoded_ok("sub/le", 5, 4)),
         0,
         {{"sub/", ""}, {"sub/le", line_ends}}},
        {"several",
         "tavolpack",
         {{"a", example}, {"b", abc_packed}},
         {"-d", "a", "b"},
         on_err(decoded_ok("a", 7, 38) + decoded_ok("b", 6, 12)),
         0,
         {{"a", example_decoded}, {"b", abc}}},
        {"a text file",
         "tavolpack",
         {{"t", text_file}},
         {"-d", "t"},
         on_err(lines({"filename: t", "error: t: " + text_file_verdict + " (-f decodes it anyway)"})),
         1,
         {{"t", text_file}}},
        {"a copy past the size",
         "tavolpack",
         {{"l", too_long}},
         {"-d", "l"},
         on_err(lines({"filename: l", "error: l: " + too_long_verdict + " (-f decodes it anyway)"})),
         1,
         {{"l", too_long}}},
        {"cut off in a token",
         "tavolpack",
         {{"c", truncated}},
         {"-d", "c"},
         on_err(lines({"filename: c", "error: c: " + truncated_verdict + " (-f decodes it anyway)"})),
         1,
         {{"c", truncated}}},
        {"bytes after the data",
         "tavolpack",
         {{"a", trailing}},
         {"-d", "a"},
         on_err(lines({"filename: a", "error: a: " + trailing_verdict + " (-f decodes it anyway)"})),
         1,
         {{"a", trailing}}},
        {"shorter than a header",
         "tavolpack",
         {{"s", "abc"}},
         {"-d", "s"},
         on_err(lines({"filename: s", "error: s: too short"})),
         1,
         {{"s", "abc"}}},
        {"shorter than a header, by force",
         "tavolpack",
         {{"s", "abc"}},
         {"-df", "s"},
         on_err(lines({"filename: s", "error: s: too short"})),
         1,
         {{"s", "abc"}}},
        {"a failure does not stop the next file",
         "tavolpack",
         {{"t", text_file}, {"f", example}},
         {"-d", "t", "missing", "f"},
         on_err(lines({"filename: t", "error: t: " + text_file_verdict + " (-f decodes it anyway)",
                       "error: can't open missing: " + not_found()}) +
                decoded_ok("f", 7, 38)),
         1,
         {{"t", text_file}, {"f", example_decoded}}},
        {"a folder",
         "tavolpack",
         {{"d/", ""}},
         {"-d", "d"},
         on_err(lines({"error: d is not a regular file"})),
         1,
         {{"d/", ""}}},
        {"a link",
         "tavolpack",
         {{"t", example}, {"l", "-> t"}},
         {"-d", "l"},
         on_err(lines({"error: l is not a regular file"})),
         1,
         {{"t", example}, {"l", "-> t"}},
         true},
        {"by force, a text file",
         "tavolpack",
         {{"t", text_file}},
         {"-d", "-f", "t"},
         on_err(decoded_ok("t", 7, 1415673455)),
         0,
         {{"t", text_file_forced}}},
        {"by force, a copy past the size",
         "tavolpack",
         {{"l", too_long}},
         {"-df", "l"},
         on_err(decoded_ok("l", 4, 5)),
         0,
         {{"l", "AAAAA"}}},
        {"by force, cut off in a token",
         "tavolpack",
         {{"c", truncated}},
         {"--force", "-d", "c"},
         on_err(decoded_ok("c", 6, 38)),
         0,
         {{"c", truncated_forced}}},
        {"by force, bytes after the data",
         "tavolpack",
         {{"a", trailing}},
         {"-fd", "a"},
         on_err(decoded_ok("a", 19, 38)),
         0,
         {{"a", example_decoded}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolpack, ForcedDecodingKeepsNoSpaceBeyondItsData) {
    // A text file decoded by force gives 16 bytes, though its header says
    // 1415673455: the file left behind holds its 16 bytes, and no disk
    // space set aside for the header's size.
    scratch s;
    s.write("t", text_file);
    result r = run(tool("tavolpack"), {"-df", "t"}, s.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.files(), (tree{{"t", text_file_forced}}));
    struct stat st;
    ASSERT_EQ(stat((s.dir / "t").c_str(), &st), 0);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20) << st.st_blocks << " blocks of 512 bytes";
}

// A file of `groups` groups of eight literals, "abcdefgh" each, then
// `tail`, under a header of `original`.
std::string literal_groups(unsigned groups, unsigned original, const std::string& tail) {
    std::string f = bytes({static_cast<int>(original >> 24), static_cast<int>(original >> 16 & 0xFF),
                           static_cast<int>(original >> 8 & 0xFF), static_cast<int>(original & 0xFF)});
    for (unsigned g = 0; g < groups; ++g)
        f += "\xFF"
             "abcdefgh";
    return f + tail;
}

std::string repeated_abc(std::size_t n) {
    std::string s;
    while (s.size() < n)
        s += "abcdefgh";
    return s.substr(0, n);
}

TEST(Tavolpack, DecodingFoundBadAtItsEndLeavesNothing) {
    // -d decodes and checks in one pass: a file that is well-formed up to
    // its last group has megabytes written into its new file before the
    // fault shows. It is refused as the check refuses it, its new file is
    // gone and the file is as it was, in place, on NAME.tvl and with -k.
    constexpr unsigned groups = 400000;  // 3.2 MB decoded
    const std::string seven =
        "\x7F"
        "abcdefg";  // seven literals, then a copy
    const std::string big = std::to_string(8 * groups);
    const struct {
        const char* name;
        std::string file;
        std::string verdict;
    } files[] = {
        {"a flag byte after the last group", literal_groups(groups, 8 * groups, std::string(1, '\0')),
         "1 bytes after the end of the data"},
        // The byte after the seventh literal begins a copy that is cut off:
        // what it decodes to is the header's size, and one byte is left.
        {"half a copy after the end", literal_groups(groups - 1, 8 * groups - 1, seven + "\xEE"),
         "1 bytes after the end of the data"},
        {"cut off in its last literal", literal_groups(groups, 8 * groups, "").substr(0, 4 + 9 * groups - 1),
         "not compressed: decodes to " + std::to_string(8 * groups - 1) + " of " + big + " bytes"},
        {"a copy past the size", literal_groups(groups - 1, 8 * groups, seven + "\xEE\xF0"),
         "not compressed: decodes to " + std::to_string(8 * groups + 2) + " of " + big + " bytes"},
    };
    for (const auto& f : files) {
        const std::string refused = " (-f decodes it anyway)";
        const e2e_case cases[] = {
            {"in place",
             "tavolpack",
             {{"f", f.file}},
             {"-d", "f"},
             on_err(lines({"filename: f", "error: f: " + f.verdict + refused})),
             1,
             {{"f", f.file}}},
            {"NAME.tvl",
             "tavolpack",
             {{"f.tvl", f.file}},
             {"-d", "f.tvl"},
             on_err(lines({"filename: f.tvl", "error: f.tvl: " + f.verdict + refused})),
             1,
             {{"f.tvl", f.file}}},
            {"-k",
             "tavolpack",
             {{"f", f.file}},
             {"-dk", "f"},
             on_err(lines({"filename: f", "error: f: " + f.verdict + refused})),
             1,
             {{"f", f.file}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(f.name);
            run_case(c);
        }
    }
    // The same file whole, as a check of what the others are made of.
    const std::string whole = literal_groups(groups, 8 * groups, "");
    run_case({"whole",
              "tavolpack",
              {{"f", whole}},
              {"-d", "f"},
              on_err(decoded_ok("f", whole.size() - 4, 8 * groups)),
              0,
              {{"f", repeated_abc(8 * groups)}}});
}

TEST(Tavolpack, ManyDecodingsInOneFolderAtOnce) {
    // Runs of -d side by side in one folder, each on a file of its own:
    // every one succeeds, and no file of one run gets in another's way.
    scratch s;
    std::vector<std::string> names;
    std::vector<std::string> originals;
    for (std::size_t k = 0; k < 16; ++k) {
        names.push_back(std::to_string(k) + ".bin");
        originals.push_back(k % 2 ? text_like(3000 + 500 * k, 40 + k) : binary_like(2000 + 700 * k, 60 + k));
        s.write(names.back(), originals.back());
    }
    std::vector<std::string> args = names;
    args.insert(args.begin(), "-q");
    ASSERT_EQ(run(tool("tavolpack"), args, s.dir).status, 0);
    std::vector<std::size_t> payloads;
    std::vector<std::vector<std::string>> runs;
    for (const std::string& name : names) {
        payloads.push_back(s.read(name).size() - 4);
        runs.push_back({"-d", name});
    }
    std::vector<result> results = run_parallel(tool("tavolpack"), runs, s.dir);
    ASSERT_EQ(results.size(), names.size());
    tree after;
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(results[k].status, 0) << names[k];
        EXPECT_EQ(console_of(results[k]), on_err(decoded_ok(names[k], payloads[k], originals[k].size()))) << names[k];
        after[names[k]] = originals[k];
    }
    EXPECT_TRUE(s.files() == after);
}

TEST(Tavolpack, KeepAndOutput) {
    // -k writes FILE.tvl (FILE.out with -d) beside FILE, -o OUT writes OUT,
    // and both keep FILE; an existing result is replaced only with -f,
    // and never when it is FILE itself.
    const std::string abc_lines = tavolpack_ok("f", 12, 6);
    const std::string abc_start = lines({"filename: f"}) + size_line("original size", 12);
    const e2e_case cases[] = {
        {"-k", "tavolpack", {{"f", abc}}, {"-k", "f"}, on_err(abc_lines), 0, {{"f", abc}, {"f.tvl", abc_packed}}},
        {"--keep, after FILE",
         "tavolpack",
         {{"f", abc}},
         {"f", "--keep"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"f.tvl", abc_packed}}},
        {"-k, several",
         "tavolpack",
         {{"f", abc}, {"le", line_ends}},
         {"-k", "f", "le"},
         on_err(abc_lines + tavolpack_ok("le", 4, 5)),
         0,
         {{"f", abc}, {"f.tvl", abc_packed}, {"le", line_ends}, {"le.tvl", line_ends_packed}}},
        {"-k, FILE.tvl exists",
         "tavolpack",
         {{"f", abc}, {"f.tvl", "old"}},
         {"-k", "f"},
         on_err(abc_start + lines({"error: f.tvl exists (-f replaces it)"})),
         1,
         {{"f", abc}, {"f.tvl", "old"}}},
        {"-kf, FILE.tvl exists",
         "tavolpack",
         {{"f", abc}, {"f.tvl", "old"}},
         {"-kf", "f"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"f.tvl", abc_packed}}},
        {"-kf, FILE.tvl a folder",
         "tavolpack",
         {{"f", abc}, {"f.tvl/", ""}},
         {"-kf", "f"},
         on_err(abc_start + lines({"error: f.tvl is not a regular file"})),
         1,
         {{"f", abc}, {"f.tvl/", ""}}},
        // A FILE without the suffix: the result beside it is FILE.out.
        {"-dk",
         "tavolpack",
         {{"f.lz", example}},
         {"-dk", "f.lz"},
         on_err(decoded_ok("f.lz", 7, 38)),
         0,
         {{"f.lz", example}, {"f.lz.out", example_decoded}}},
        {"-d -k, FILE.out exists",
         "tavolpack",
         {{"f.lz", example}, {"f.lz.out", "old"}},
         {"-d", "-k", "f.lz"},
         on_err(lines({"filename: f.lz"}) + size_line("compress size", 7) + size_line("original size", 38) +
                lines({"error: f.lz.out exists (-f replaces it)"})),
         1,
         {{"f.lz", example}, {"f.lz.out", "old"}}},
        {"-dkf, FILE.out exists",
         "tavolpack",
         {{"f.lz", example}, {"f.lz.out", "old"}},
         {"-dkf", "f.lz"},
         on_err(decoded_ok("f.lz", 7, 38)),
         0,
         {{"f.lz", example}, {"f.lz.out", example_decoded}}},
        {"-o OUT",
         "tavolpack",
         {{"f", abc}},
         {"-o", "out", "f"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"out", abc_packed}}},
        {"-oOUT", "tavolpack", {{"f", abc}}, {"-oout", "f"}, on_err(abc_lines), 0, {{"f", abc}, {"out", abc_packed}}},
        {"--output=OUT, into a folder",
         "tavolpack",
         {{"f", abc}, {"sub/", ""}},
         {"f", "--output=sub/out"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"sub/", ""}, {"sub/out", abc_packed}}},
        {"--output OUT",
         "tavolpack",
         {{"f", abc}},
         {"--output", "out", "f"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"out", abc_packed}}},
        {"-o OUT, OUT exists",
         "tavolpack",
         {{"f", abc}, {"out", "old"}},
         {"-o", "out", "f"},
         on_err(abc_start + lines({"error: out exists (-f replaces it)"})),
         1,
         {{"f", abc}, {"out", "old"}}},
        {"-f -o OUT, OUT exists",
         "tavolpack",
         {{"f", abc}, {"out", "old"}},
         {"-f", "-o", "out", "f"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"out", abc_packed}}},
        {"-o OUT, OUT a folder",
         "tavolpack",
         {{"f", abc}, {"out/", ""}},
         {"-fo", "out", "f"},
         on_err(abc_start + lines({"error: out is not a regular file"})),
         1,
         {{"f", abc}, {"out/", ""}}},
        {"-o OUT, in no folder",
         "tavolpack",
         {{"f", abc}},
         {"-o", "none/out", "f"},
         on_err(abc_start +
                lines({"error: can't write none/out: " + system_text("No such file or directory", "Path not found.")})),
         1,
         {{"f", abc}}},
        {"-o OUT, OUT is FILE",
         "tavolpack",
         {{"f", abc}},
         {"-o", "f", "f"},
         on_err(abc_start + lines({"error: f exists (-f replaces it)"})),
         1,
         {{"f", abc}}},
        {"-f -o OUT, OUT is FILE",
         "tavolpack",
         {{"f", abc}},
         {"-f", "-o", "f", "f"},
         on_err(abc_start + lines({"error: f is f itself"})),
         1,
         {{"f", abc}}},
        {"-f -o OUT, OUT is FILE by another spelling",
         "tavolpack",
         {{"f", abc}, {"sub/", ""}},
         {"-f", "-o", "sub/../f", "f"},
         on_err(abc_start + lines({"error: sub/../f is f itself"})),
         1,
         {{"f", abc}, {"sub/", ""}}},
        {"-d -o OUT",
         "tavolpack",
         {{"f.tvl", example}},
         {"-d", "-o", "x", "f.tvl"},
         on_err(decoded_ok("f.tvl", 7, 38)),
         0,
         {{"f.tvl", example}, {"x", example_decoded}}},
        {"-d -f -o OUT, OUT exists",
         "tavolpack",
         {{"f.tvl", example}, {"x", "old"}},
         {"-dfo", "x", "f.tvl"},
         on_err(decoded_ok("f.tvl", 7, 38)),
         0,
         {{"f.tvl", example}, {"x", example_decoded}}},
        {"-d -f -o OUT, OUT is FILE",
         "tavolpack",
         {{"f.tvl", example}},
         {"-d", "-f", "-o", "f.tvl", "f.tvl"},
         on_err(lines({"filename: f.tvl"}) + size_line("compress size", 7) + size_line("original size", 38) +
                lines({"error: f.tvl is f.tvl itself"})),
         1,
         {{"f.tvl", example}}},
        {"-o, two FILEs",
         "tavolpack",
         {{"f", abc}, {"g", abc}},
         {"-o", "out", "f", "g"},
         on_err(refused("error: -o takes one FILE, not 2")),
         2,
         {{"f", abc}, {"g", abc}}},
        {"-o and -k",
         "tavolpack",
         {{"f", abc}},
         {"-k", "-o", "out", "f"},
         on_err(refused("error: -o and -k cannot be used together")),
         2,
         {{"f", abc}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavolpack, OutputToStandardOutput) {
    // -o -: the data, exactly, on standard output (line ends and ^Z as
    // they are), and the console lines on standard error; no file is
    // written, a file named "-" included.
    const struct {
        const char* name;
        tree before;
        std::vector<std::string> args;
        std::string out;  // standard output
        std::string err;  // standard error
        int status;
    } cases[] = {
        {"packed", {{"f", abc}}, {"-o", "-", "f"}, abc_packed, "", 0},
        {"packed, line ends", {{"f", line_ends}, {"-", "a file"}}, {"-o-", "f"}, line_ends_packed, "", 0},
        {"packed, --output=-", {{"f", line_ends}}, {"--output=-", "f"}, line_ends_packed, "", 0},
        {"packed, -q", {{"f", abc}}, {"-q", "-o", "-", "f"}, abc_packed, "", 0},
        {"decoded", {{"f", example}}, {"-d", "-o", "-", "f"}, example_decoded, "", 0},
        {"decoded, line ends", {{"f", line_ends_packed}}, {"-do", "-", "f"}, line_ends, "", 0},
        {"decoded by force", {{"f", too_long}}, {"-dfo", "-", "f"}, "AAAAA", "", 0},
        {"decoded, refused",
         {{"f", text_file}},
         {"-d", "-o", "-", "f"},
         "",
         lines({"error: f: " + text_file_verdict + " (-f decodes it anyway)"}),
         1},
        {"packed, refused",
         {{"f", example}},
         {"-o", "-", "f"},
         "",
         lines({"error: f is already compressed (-f packs it again)"}),
         1},
        {"packed, over --max-size",
         {{"f", abc}},
         {"--max-size", "9", "-o", "-", "f"},
         "",
         lines({"error: f packs to 10 bytes, over 9"}),
         1},
        {"missing", {}, {"-o", "-", "nope"}, "", lines({"error: can't open nope: " + not_found()}), 1},
        // Even a command line that cannot be taken keeps standard output
        // clean once it asks for the data there.
        {"two FILEs",
         {{"f", abc}, {"g", abc}},
         {"-o", "-", "f", "g"},
         "",
         lines({"error: -o takes one FILE, not 2", usage}),
         2},
        {"an unknown option after -o -",
         {{"f", abc}},
         {"-o", "-", "-z", "f"},
         "",
         lines({"error: unknown option -z", usage}),
         2},
    };
    for (const auto& c : cases) {
        scratch s;
        s.lay_out(c.before);
        split_result r = run_apart(c.args, s.dir);
        EXPECT_TRUE(r.r.out == c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.r.status, c.status) << c.name;
        EXPECT_EQ(s.files(), c.before) << c.name;
    }
}

TEST(Tavolpack, MaxSize) {
    // --max-size N: a file that would pack to more than N bytes (header
    // included) fails, and nothing is replaced or made; N bytes fit.
    const std::string over_9 =
        lines({"filename: f"}) + size_line("original size", 12) + lines({"error: f packs to 10 bytes, over 9"});
    const e2e_case cases[] = {
        {"one byte over", "tavolpack", {{"f", abc}}, {"--max-size", "9", "f"}, on_err(over_9), 1, {{"f", abc}}},
        {"no room at all",
         "tavolpack",
         {{"f", abc}},
         {"--max-size=0", "f"},
         on_err(lines({"filename: f"}) + size_line("original size", 12) +
                lines({"error: f packs to 10 bytes, over 0"})),
         1,
         {{"f", abc}}},
        {"just fits",
         "tavolpack",
         {{"f", abc}},
         {"--max-size=10", "f"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc_packed}}},
        {"a great deal of room",
         "tavolpack",
         {{"f", abc}},
         {"f", "--max-size", "9999999999999999999"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc_packed}}},
        // The whole 64-bit range, and zeros before it.
        {"the largest --max-size",
         "tavolpack",
         {{"f", abc}},
         {"--max-size", "18446744073709551615", "f"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc_packed}}},
        {"--max-size with leading zeros",
         "tavolpack",
         {{"f", abc}},
         {"--max-size=00000000000000000000010", "f"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc_packed}}},
        {"-k, over", "tavolpack", {{"f", abc}}, {"-k", "--max-size", "9", "f"}, on_err(over_9), 1, {{"f", abc}}},
        {"-kf, over, FILE.tvl kept",
         "tavolpack",
         {{"f", abc}, {"f.tvl", "old"}},
         {"-kf", "--max-size", "9", "f"},
         on_err(over_9),
         1,
         {{"f", abc}, {"f.tvl", "old"}}},
        {"-o, over", "tavolpack", {{"f", abc}}, {"-o", "out", "--max-size", "9", "f"}, on_err(over_9), 1, {{"f", abc}}},
        {"one over, the next fits",
         "tavolpack",
         {{"f", abc}, {"le", line_ends}},
         {"--max-size", "9", "f", "le"},
         on_err(over_9 + tavolpack_ok("le", 4, 5)),
         1,
         {{"f", abc}, {"le", line_ends_packed}}},
    };
    for (const auto& c : cases)
        run_case(c);

    // Over more than one block of 16 KiB: the limit is on the whole file.
    const std::string data = text_like(40000, 23);
    scratch probe;
    probe.write("f", data);
    ASSERT_EQ(run(tool("tavolpack"), {"-q", "f"}, probe.dir).status, 0);
    const std::string packed = probe.read("f");
    const std::string limit = std::to_string(packed.size());
    const std::string below = std::to_string(packed.size() - 1);
    const e2e_case large[] = {
        {"a text over two blocks, one byte over",
         "tavolpack",
         {{"f", data}},
         {"--max-size", below, "f"},
         on_err(lines({"filename: f"}) + size_line("original size", 40000) +
                lines({"error: f packs to " + limit + " bytes, over " + below})),
         1,
         {{"f", data}}},
        {"a text over two blocks, just fits",
         "tavolpack",
         {{"f", data}},
         {"--max-size", limit, "f"},
         on_err(tavolpack_ok("f", 40000, packed.size() - 4)),
         0,
         {{"f", packed}}},
    };
    for (const auto& c : large)
        run_case(c);
}

TEST(Tavolpack, CommandLine) {
    // What the command line asks for, and what it cannot: a refused line
    // exits 2 before any file is touched.
    const std::string version = lines({"tavolpack " TAVOL_VERSION});
    const tree f = {{"f", abc}};
    // The help, checked by the lines that matter (the manual page says the
    // rest).
    // -? asks too, and on Windows /?, before any pattern is expanded.
    std::vector<std::vector<std::string>> asks = {{"-h"}, {"f", "--help"}, {"-?"}, {"f", "-?"}};
    if (testing_windows())
        asks.insert(asks.end(), {{"/?"}, {"f", "/?"}});
    expect_help_for("tavolpack", f, asks, usage,
                    {"-d, --decompress", "-t, --test", "-k, --keep", "-o, --output OUT", "-f, --force", "--max-size N",
                     "-T, --threads N", "--classic", "-q, --quiet", "-h, --help", "--version", "--"},
                    "Exit status: 0 every FILE done, 1 a FILE failed (the others are still done), 2 a command line "
                    "that cannot be taken.");
    const e2e_case cases[] = {
        {"--version", "tavolpack", f, {"--version", "f"}, version, 0, f},
        {"unknown option", "tavolpack", f, {"-x", "f"}, on_err(refused("error: unknown option -x")), 2, f},
        {"unknown option after a FILE", "tavolpack", f, {"f", "-x"}, on_err(refused("error: unknown option -x")), 2, f},
        {"unknown option in a bundle", "tavolpack", f, {"-kx", "f"}, on_err(refused("error: unknown option -x")), 2, f},
        {"unknown long option",
         "tavolpack",
         f,
         {"--bogus", "f"},
         on_err(refused("error: unknown option --bogus")),
         2,
         f},
        {"a value where none is taken",
         "tavolpack",
         f,
         {"--keep=yes", "f"},
         on_err(refused("error: unknown option --keep=yes")),
         2,
         f},
        {"-d and -t",
         "tavolpack",
         f,
         {"-d", "-t", "f"},
         on_err(refused("error: -d and -t cannot be used together")),
         2,
         f},
        {"-t and -d, bundled",
         "tavolpack",
         f,
         {"-td", "f"},
         on_err(refused("error: -d and -t cannot be used together")),
         2,
         f},
        {"no FILE, only options",
         "tavolpack",
         f,
         {"-q", "-k"},
         on_err(refused("error: -k and - (standard input) cannot be used together")),
         2,
         f},
        {"no FILE after --", "tavolpack", f, {"-d", "--"}, on_err(lines({"error: standard input: too short"})), 1, f},
        {"-t and -k",
         "tavolpack",
         f,
         {"-t", "-k", "f"},
         on_err(refused("error: -t writes nothing: no -o, -k or --max-size with it")),
         2,
         f},
        {"-t and -o",
         "tavolpack",
         f,
         {"-t", "-o", "out", "f"},
         on_err(refused("error: -t writes nothing: no -o, -k or --max-size with it")),
         2,
         f},
        {"-t and --max-size",
         "tavolpack",
         f,
         {"-t", "--max-size=5", "f"},
         on_err(refused("error: -t writes nothing: no -o, -k or --max-size with it")),
         2,
         f},
        {"-d and --max-size",
         "tavolpack",
         f,
         {"-d", "--max-size", "5", "f"},
         on_err(refused("error: --max-size is for packing, not for -d")),
         2,
         f},
        {"--max-size, not a number",
         "tavolpack",
         f,
         {"--max-size", "5k", "f"},
         on_err(refused("error: --max-size takes a number of bytes, not 5k")),
         2,
         f},
        {"--max-size, negative",
         "tavolpack",
         f,
         {"--max-size=-1", "f"},
         on_err(refused("error: --max-size takes a number of bytes, not -1")),
         2,
         f},
        {"--max-size, past 64 bits",
         "tavolpack",
         f,
         {"--max-size", "18446744073709551616", "f"},
         on_err(refused("error: --max-size takes a number of bytes, not 18446744073709551616")),
         2,
         f},
        {"--max-size without its value",
         "tavolpack",
         f,
         {"f", "--max-size"},
         on_err(refused("error: --max-size needs a value")),
         2,
         f},
        // One thread a processor, as zstd's -T0.
        {"-T 0", "tavolpack", f, {"-T", "0", "f"}, on_err(tavolpack_ok("f", 12, 6)), 0, {{"f", abc_packed}}},
        {"-T 65",
         "tavolpack",
         f,
         {"-T65", "f"},
         on_err(refused("error: -T takes a number of threads from 0 to 64, not 65")),
         2,
         f},
        {"--threads, not a number",
         "tavolpack",
         f,
         {"--threads=four", "f"},
         on_err(refused("error: -T takes a number of threads from 0 to 64, not four")),
         2,
         f},
        {"-T, negative",
         "tavolpack",
         f,
         {"-T", "-1", "f"},
         on_err(refused("error: -T takes a number of threads from 0 to 64, not -1")),
         2,
         f},
        {"-T, past 64 bits",
         "tavolpack",
         f,
         {"-T", "18446744073709551617", "f"},
         on_err(refused("error: -T takes a number of threads from 0 to 64, not 18446744073709551617")),
         2,
         f},
        {"-T, empty",
         "tavolpack",
         f,
         {"--threads=", "f"},
         on_err(refused("error: -T takes a number of threads from 0 to 64, not ")),
         2,
         f},
        {"-T without its value", "tavolpack", f, {"f", "-T"}, on_err(refused("error: -T needs a value")), 2, f},
        {"-o without its value", "tavolpack", f, {"f", "-o"}, on_err(refused("error: -o needs a value")), 2, f},
        {"-o with an empty name",
         "tavolpack",
         f,
         {"-o", "", "f"},
         on_err(refused("error: -o needs a file name")),
         2,
         f},
        {"-- before a FILE named -h",
         "tavolpack",
         {{"-h", abc}},
         {"--", "-h"},
         on_err(tavolpack_ok("-h", 12, 6)),
         0,
         {{"-h", abc_packed}}},
        {"-- before a FILE named --version and another named -x",
         "tavolpack",
         {{"--version", abc}, {"-x", abc}},
         {"-q", "--", "--version", "-x"},
         "",
         0,
         {{"--version", abc_packed}, {"-x", abc_packed}}},
        // "-" is standard input: a file of that name is ./-.
        {"a FILE named -",
         "tavolpack",
         {{"-", abc}},
         {"./-"},
         on_err(tavolpack_ok("./-", 12, 6)),
         0,
         {{"-", abc_packed}}},
        {"-q packs in silence",
         "tavolpack",
         {{"f", abc}, {"g", line_ends}},
         {"-q", "f", "g"},
         "",
         0,
         {{"f", abc_packed}, {"g", line_ends_packed}}},
        {"--quiet prints the errors",
         "tavolpack",
         {{"f", abc}, {"p", example}},
         {"nope", "--quiet", "f", "p"},
         on_err(
             lines({"error: can't open nope: " + not_found(), "error: p is already compressed (-f packs it again)"})),
         1,
         {{"f", abc_packed}, {"p", example}}},
        {"-q with -d", "tavolpack", {{"f", example}}, {"-qd", "f"}, "", 0, {{"f", example_decoded}}},
        // With -T above 1 the files go side by side: each file's lines
        // still come together, in the order the files were given.
        {"side by side, in order",
         "tavolpack",
         {{"a", abc}, {"p", example}, {"b", line_ends}},
         {"-T", "3", "a", "nope", "p", "b"},
         on_err(tavolpack_ok("a", 12, 6) + lines({"error: can't open nope: " + not_found()}) +
                lines({"filename: p", "error: p is already compressed (-f packs it again)"}) + tavolpack_ok("b", 4, 5)),
         1,
         {{"a", abc_packed}, {"b", line_ends_packed}, {"p", example}}},
        {"side by side, -d and -t",
         "tavolpack",
         {{"a", abc_packed}, {"b", line_ends_packed}},
         {"-T4", "-t", "a", "nope", "b"},
         on_err(lines({"a: ok (12 bytes)", "error: can't open nope: " + not_found(), "b: ok (4 bytes)"})),
         1,
         {{"a", abc_packed}, {"b", line_ends_packed}}},
        // A file given twice (by its name again, or by another) is done
        // once: the second is a line of its own, and no failure.
        {"a name given twice is done once",
         "tavolpack",
         {{"a", abc}},
         {"-T", "4", "a", "a"},
         on_err(tavolpack_ok("a", 12, 6) + lines({"a: given before, not done again"})),
         0,
         {{"a", abc_packed}}},
        {"a name given twice is done once, in turn",
         "tavolpack",
         {{"a", abc}},
         {"-T", "1", "a", "a"},
         on_err(tavolpack_ok("a", 12, 6) + lines({"a: given before, not done again"})),
         0,
         {{"a", abc_packed}}},
        {"a file under two names is done once",
         "tavolpack",
         {{"a", abc}},
         {"-T", "4", "a", "./a"},
         on_err(tavolpack_ok("a", 12, 6) + lines({"./a: given before as a, not done again"})),
         0,
         {{"a", abc_packed}}},
        {"a file under two names is done once, in turn",
         "tavolpack",
         {{"a", abc}},
         {"-T", "1", "a", "./a"},
         on_err(tavolpack_ok("a", 12, 6) + lines({"./a: given before as a, not done again"})),
         0,
         {{"a", abc_packed}}},
        // Decoded by force a second time, the file would be garbage.
        {"-d -f with a file under two names decodes it once",
         "tavolpack",
         {{"c", example}},
         {"-d", "-f", "c", "./c"},
         on_err(decoded_ok("c", 7, 38) + lines({"./c: given before as c, not done again"})),
         0,
         {{"c", example_decoded}}},
        {"-q -d -f with a file under two names, side by side",
         "tavolpack",
         {{"c", example}, {"d", abc_packed}},
         {"-q", "-T", "4", "-d", "-f", "c", "d", "./c"},
         "",
         0,
         {{"c", example_decoded}, {"d", abc}}},
        {"-q -d -f with a file under two names, in turn",
         "tavolpack",
         {{"c", example}},
         {"-q", "-T", "1", "-d", "-f", "c", "./c"},
         "",
         0,
         {{"c", example_decoded}}},
        {"-f packs a file given twice once",
         "tavolpack",
         {{"c", abc}},
         {"-f", "c", "c"},
         on_err(tavolpack_ok("c", 12, 6) + lines({"c: given before, not done again"})),
         0,
         {{"c", abc_packed}}},
        {"the rest go side by side, a file given twice among them",
         "tavolpack",
         {{"a", abc}, {"b", line_ends}},
         {"-T", "4", "a", "b", "./a", "nope", "nope"},
         on_err(tavolpack_ok("a", 12, 6) + tavolpack_ok("b", 4, 5) +
                lines({"./a: given before as a, not done again", "error: can't open nope: " + not_found(),
                       "error: can't open nope: " + not_found()})),
         1,
         {{"a", abc_packed}, {"b", line_ends_packed}}},
        // -t touches nothing: every FILE given has its line.
        {"-t checks a file under two names under each",
         "tavolpack",
         {{"a", abc_packed}},
         {"-T", "4", "-t", "a", "./a"},
         on_err(lines({"a: ok (12 bytes)", "./a: ok (12 bytes)"})),
         0,
         {{"a", abc_packed}}},
        {"-k makes one FILE.tvl of a file given twice",
         "tavolpack",
         {{"a", abc}},
         {"-k", "-T", "4", "a", "./a"},
         on_err(tavolpack_ok("a", 12, 6) + lines({"./a: given before as a, not done again"})),
         0,
         {{"a", abc}, {"a.tvl", abc_packed}}},
        // -k: a.tvl is made from a first, and then packed itself: its three
        // zeros copied from the initial window (ED F0), then 7 literals.
        {"a FILE and the FILE.tvl of another go one after the other",
         "tavolpack",
         {{"a", abc}, {"a.tvl", line_ends}},
         {"-T", "4", "-qkf", "a", "a.tvl"},
         "",
         0,
         {{"a", abc},
          {"a.tvl", abc_packed},
          {"a.tvl.tvl", bytes({0, 0, 0, 10, 0xFE, 0xED, 0xF0, 0x0C, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6})}}},
        {"a FILE and the FILE.tvl of another not made yet",
         "tavolpack",
         {{"a", abc}},
         {"-T", "4", "-qkf", "a", "a.tvl"},
         "",
         0,
         {{"a", abc},
          {"a.tvl", abc_packed},
          {"a.tvl.tvl", bytes({0, 0, 0, 10, 0xFE, 0xED, 0xF0, 0x0C, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6})}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

// A hard link is the file under another name: given beside the name, it is
// done once, side by side or in turn. The name done is replaced by a new
// file, as any file replaced in place; the link keeps the file as it was.
TEST(Tavolpack, AHardLinkGivenBesideItsNameIsDoneOnce) {
    for (const char* threads : {"4", "1"}) {
        for (bool decode : {false, true}) {
            scratch s;
            s.write("a", decode ? example : abc);
            s.write("b", decode ? line_ends_packed : line_ends);
            fs::create_hard_link(s.dir / "a", s.dir / "l");
            std::vector<std::string> args = {"-T", threads, "-f", "a", "b", "l"};
            if (decode)
                args.insert(args.begin(), "-d");
            result r = run(tool("tavolpack"), args, s.dir);
            const std::string name = std::string("-T ") + threads + (decode ? " -d" : "");
            const std::string done = decode ? decoded_ok("a", 7, 38) + decoded_ok("b", 5, 4)
                                            : tavolpack_ok("a", 12, 6) + tavolpack_ok("b", 4, 5);
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(console_of(r), on_err(done + lines({"l: given before as a, not done again"}))) << name;
            EXPECT_EQ(s.read("a"), decode ? example_decoded : abc_packed) << name;
            EXPECT_EQ(s.read("b"), decode ? line_ends : line_ends_packed) << name;
            EXPECT_EQ(s.read("l"), decode ? example : abc) << name;
            EXPECT_EQ(s.files().size(), 3u) << name;
        }
    }
}

// With -o -, a standard output that is the input itself (`>> FILE`, under
// its name or a hard link's) is refused before anything is written: the
// file is as it was, and the run fails. POSIX programs only: a Windows
// program under wine, started from a shell, has a standard output handle
// that says nothing of its file (the check is then not made).
TEST(Tavolpack, StandardOutputThatIsTheInputIsRefused) {
    if (testing_windows())
        GTEST_SKIP() << "wine's standard output handle gives no file identity";
    for (bool decode : {true, false}) {
        for (const char* name : {"x", "link"}) {
            scratch s;
            const std::string before = decode ? abc_packed : abc;
            s.write("x", before);
            if (std::string(name) == "link")
                fs::create_hard_link(s.dir / "x", s.dir / "link");
            // Standard error to the captured output, standard output
            // appended to the file.
            const std::string command = "(cd '" + s.dir.string() + "' && exec '" + tool("tavolpack") + "'" +
                                        (decode ? " -d" : "") + " -o - x 2>&1 >>" + name + ")";
            std::string out;
            const int status = shell(command, &out);
            const std::string label = std::string(decode ? "-d " : "") + name;
            EXPECT_EQ(status, 1) << label;
            EXPECT_EQ(out, lines({"error: standard output is x itself"})) << label;
            EXPECT_EQ(s.read("x"), before) << label;
        }
    }
    // Appended to another file, the same run works.
    scratch s;
    s.write("x", abc_packed);
    std::string out;
    EXPECT_EQ(shell("(cd '" + s.dir.string() + "' && exec '" + tool("tavolpack") + "' -q -d -o - x >>y)", &out), 0);
    EXPECT_EQ(s.read("y"), abc);
}

TEST(Tavolpack, ThreadsGiveTheSameBytes) {
    // -T N parses blocks side by side: the packed file is the same, byte
    // for byte, whatever N, the default included, in place, with -o and
    // on standard output.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text", text_like(300000, 51)},     {"binary", binary_like(200000, 52)},  {"random", random_bytes(70000, 53)},
        {"zeros", std::string(65537, '\0')}, {"text 65553", text_like(65553, 54)}, {"small", "abcabcabcabc"},
    };
    for (const auto& [name, contents] : files) {
        scratch s;
        s.write("f", contents);
        ASSERT_EQ(run(tool("tavolpack"), {"-q", "-T", "1", "-o", "one", "f"}, s.dir).status, 0) << name;
        const std::string one = s.read("one");
        const struct {
            std::vector<std::string> args;
            const char* result;
        } lines[] = {
            {{"-q", "-T", "2", "-o", "out", "f"}, "out"},
            {{"-q", "-T3", "-o", "out", "f"}, "out"},
            {{"-q", "--threads=8", "-o", "out", "f"}, "out"},
            {{"-q", "--threads", "64", "-o", "out", "f"}, "out"},
            {{"-q", "-o", "out", "f"}, "out"},
            {{"-qkT", "4", "f"}, "f.tvl"},
        };
        for (const auto& line : lines) {
            scratch t;
            t.write("f", contents);
            std::string label = name;
            for (const std::string& a : line.args)
                label += " " + a;
            EXPECT_EQ(run(tool("tavolpack"), line.args, t.dir).status, 0) << label;
            EXPECT_TRUE(t.read(line.result) == one) << label;
        }
        split_result apart = run_apart({"-q", "-T", "5", "-o", "-", "f"}, s.dir);
        EXPECT_EQ(apart.r.status, 0) << name;
        EXPECT_TRUE(apart.r.out == one) << name << ", -o -";
        EXPECT_EQ(run(tool("tavolpack"), {"-q", "-T", "6", "f"}, s.dir).status, 0) << name;
        EXPECT_TRUE(s.read("f") == one) << name << ", in place";
        // -T is for packing: -d takes it, and decodes on one thread.
        EXPECT_EQ(run(tool("tavolpack"), {"-q", "-d", "-T", "7", "f"}, s.dir).status, 0) << name;
        EXPECT_TRUE(s.read("f") == contents) << name << ", -d";
    }
}

TEST(Tavolpack, ClassicPacksAsTheClassicEncoder) {
    // --classic gives the greedy encoder's bytes, which the optimal parse
    // does not: each file here packs otherwise without it.
    // abc X: literals; abcY meets abcX for 3 bytes (EE F0); abcZ meets
    // abcX first and then abcY, 3 bytes each, and the first stays: EE F0
    // again, where the optimal parse names the nearer one (F2 F0).
    const std::string ties = "abcXabcYabcZ";
    const std::string ties_classic = bytes({0, 0, 0, 12, 0xAF, 'a', 'b', 'c', 'X', 0xEE, 0xF0, 'Y', 0xEE, 0xF0, 'Z'});
    const std::string ties_optimal = bytes({0, 0, 0, 12, 0xAF, 'a', 'b', 'c', 'X', 0xEE, 0xF0, 'Y', 0xF2, 0xF0, 'Z'});
    // 20 zeros: 18 from the initial window (DC FF), then two literals, the
    // last match cut to the 2 bytes left; the optimal parse takes 17 and 3.
    const std::string zeros(20, '\0');
    const std::string zeros_classic = bytes({0, 0, 0, 20, 0x06, 0xDC, 0xFF, 0x00, 0x00});
    const e2e_case cases[] = {
        {"ties, in place",
         "tavolpack",
         {{"f", ties}},
         {"--classic", "f"},
         on_err(tavolpack_ok("f", 12, 11)),
         0,
         {{"f", ties_classic}}},
        {"ties, without --classic",
         "tavolpack",
         {{"f", ties}},
         {"f"},
         on_err(tavolpack_ok("f", 12, 11)),
         0,
         {{"f", ties_optimal}}},
        {"zeros, with -T 4 and -k",
         "tavolpack",
         {{"z", zeros}},
         {"-T", "4", "-k", "--classic", "z"},
         on_err(tavolpack_ok("z", 20, 5)),
         0,
         {{"z", zeros}, {"z.tvl", zeros_classic}}},
        {"-o, quiet",
         "tavolpack",
         {{"f", ties}},
         {"--classic", "-qo", "out", "f"},
         "",
         0,
         {{"f", ties}, {"out", ties_classic}}},
        {"the pack guard",
         "tavolpack",
         {{"f", ties_classic}},
         {"--classic", "f"},
         on_err(lines({"filename: f", "error: f is already compressed (-f packs it again)"})),
         1,
         {{"f", ties_classic}}},
        {"-d",
         "tavolpack",
         {{"f", ties_classic}},
         {"-d", "--classic", "f"},
         on_err(refused("error: --classic is for packing, not for -d or -t")),
         2,
         {{"f", ties_classic}}},
        {"-t",
         "tavolpack",
         {{"f", ties_classic}},
         {"--classic", "-t", "f"},
         on_err(refused("error: --classic is for packing, not for -d or -t")),
         2,
         {{"f", ties_classic}}},
        {"a value where none is taken",
         "tavolpack",
         {{"f", ties}},
         {"--classic=yes", "f"},
         on_err(refused("error: unknown option --classic=yes")),
         2,
         {{"f", ties}}},
    };
    for (const auto& c : cases)
        run_case(c);

    // Over many groups and blocks: the same bytes in place, with -o, on
    // standard output and whatever -T says, larger than the optimal
    // parse's, and decoded back by tavolext and by -d.
    for (const auto& [name, contents] : std::vector<std::pair<std::string, std::string>>{
             {"text", text_like(300000, 57)}, {"binary", binary_like(200000, 58)}}) {
        scratch s;
        s.write("f", contents);
        ASSERT_EQ(run(tool("tavolpack"), {"-q", "--classic", "-T", "1", "-o", "one", "f"}, s.dir).status, 0);
        ASSERT_EQ(run(tool("tavolpack"), {"-q", "-o", "optimal", "f"}, s.dir).status, 0);
        const std::string one = s.read("one");
        EXPECT_GT(one.size(), s.read("optimal").size()) << name;
        ASSERT_EQ(run(tool("tavolpack"), {"-q", "--classic", "-T", "8", "-o", "eight", "f"}, s.dir).status, 0);
        EXPECT_TRUE(s.read("eight") == one) << name << ", -T 8";
        split_result apart = run_apart({"-q", "--classic", "-o", "-", "f"}, s.dir);
        EXPECT_EQ(apart.r.status, 0) << name;
        EXPECT_TRUE(apart.r.out == one) << name << ", -o -";
        EXPECT_EQ(run(tool("tavolpack"), {"-q", "--classic", "f"}, s.dir).status, 0) << name;
        EXPECT_TRUE(s.read("f") == one) << name << ", in place";
        EXPECT_EQ(run(tool("tavolpack"), {"-q", "-d", "f"}, s.dir).status, 0) << name;
        EXPECT_TRUE(s.read("f") == contents) << name << ", -d";
        EXPECT_EQ(run(tool("tavolext"), {"one"}, s.dir).status, 0) << name;
        EXPECT_TRUE(s.read("one") == contents) << name << ", tavolext";
    }
}

TEST(Tavolpack, FilesSideBySideGiveTheSameBytes) {
    // Small files each on a worker's thread, large ones (over 1 MiB) with
    // every thread, one at a time: the bytes of -T 1 either way.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"large1", text_like(1200000, 61)}, {"small1", text_like(90000, 62)},   {"large2", binary_like(1100000, 63)},
        {"small2", binary_like(5000, 64)},  {"small3", random_bytes(3000, 65)},
    };
    std::vector<std::string> args = {"-q", "-T", "1"};
    scratch one, many;
    for (const auto& [name, contents] : files) {
        one.write(name, contents);
        many.write(name, contents);
        args.push_back(name);
    }
    ASSERT_EQ(run(tool("tavolpack"), args, one.dir).status, 0);
    args[2] = "4";
    ASSERT_EQ(run(tool("tavolpack"), args, many.dir).status, 0);
    EXPECT_TRUE(one.files() == many.files());
    for (const auto& [name, contents] : files)
        EXPECT_NE(many.read(name), contents) << name;
}

TEST(Tavolpack, ThreadsThatCannotBeHadLeaveTheWorkToTheOthers) {
    // Under 10000 KiB of address space the buffers of two threads fit but
    // no thread's stack does, and the buffers of eight do not: the work is
    // done on the threads there are (the program's own alone, here), to
    // the same bytes.
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    const std::string data = text_like(400000, 55);
    s.write("f", data);
    if (run_limited("-v 10000", tool("tavolpack"), {"-q", "-T", "1", "-o", "one", "f"}, s.dir).status != 0)
        GTEST_SKIP() << "tavolpack does not run in 10000 KiB (a sanitizer build reserves far more)";
    const std::string one = s.read("one");
    for (const char* threads : {"2", "8"}) {
        result r = run_limited("-v 10000", tool("tavolpack"), {"-T", threads, "-o", "out", "f"}, s.dir);
        EXPECT_EQ(console_of(r), on_err(tavolpack_ok("f", data.size(), one.size() - 4))) << threads;
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_TRUE(s.read("out") == one) << threads;
        fs::remove(s.dir / "out");
    }
}

TEST(Tavolpack, RoundTripsEveryKindOfData) {
    // Each kind of data packed, checked by -t, and decoded again by -d and
    // by tavolext, to the very bytes it was; the sizes around the blocks
    // of 16 KiB the encoder parses apart.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text", text_like(100000, 31)},
        {"binary", binary_like(80000, 32)},
        {"random", random_bytes(50000, 33)},
        {"zeros", std::string(50000, '\0')},
        {"runs", std::string(7000, 'x') + std::string(20000, '\0') + std::string(3, 'y') + std::string(9000, 'z')},
        {"empty", ""},
        {"one byte", "\xff"},
        {"three bytes", "abc"},
        {"text 16383", text_like(16383, 34)},
        {"text 16384", text_like(16384, 35)},
        {"text 16385", text_like(16385, 36)},
        {"random 16384", random_bytes(16384, 37)},
        {"random 16385", random_bytes(16385, 38)},
        {"binary 32767", binary_like(32767, 39)},
        {"binary 32768", binary_like(32768, 40)},
        {"zeros 32769", std::string(32769, '\0')},
    };
    scratch s;
    std::vector<std::string> names;
    for (const auto& [name, contents] : files) {
        s.write(name, contents);
        names.push_back(name);
    }
    result packing = run(tool("tavolpack"), names, s.dir);
    EXPECT_EQ(packing.status, 0);
    std::string packed_lines, test_lines, decoded_lines;
    tree packed, original;
    scratch for_tavolext;
    for (const auto& [name, contents] : files) {
        const std::string p = s.read(name);
        ASSERT_GE(p.size(), 4u) << name;
        packed[name] = p;
        original[name] = contents;
        packed_lines += tavolpack_ok(name, contents.size(), p.size() - 4);
        test_lines += lines({name + ": ok (" + std::to_string(contents.size()) + " bytes)"});
        decoded_lines += decoded_ok(name, p.size() - 4, contents.size());
        for_tavolext.write(name, p);
    }
    EXPECT_EQ(console_of(packing), on_err(packed_lines));

    result testing = run(
        tool("tavolpack"),
        [&] {
            std::vector<std::string> a = names;
            a.insert(a.begin(), "-t");
            return a;
        }(),
        s.dir);
    EXPECT_EQ(console_of(testing), on_err(test_lines));
    EXPECT_EQ(testing.status, 0);
    EXPECT_TRUE(s.files() == packed);

    result decoding = run(
        tool("tavolpack"),
        [&] {
            std::vector<std::string> a = names;
            a.insert(a.begin(), "-d");
            return a;
        }(),
        s.dir);
    EXPECT_EQ(console_of(decoding), on_err(decoded_lines));
    EXPECT_EQ(decoding.status, 0);
    EXPECT_TRUE(s.files() == original);

    for (const std::string& name : names) {
        result x = run(tool("tavolext"), {name}, for_tavolext.dir);
        EXPECT_EQ(x.status, 0) << name;
        EXPECT_TRUE(for_tavolext.read(name) == original[name]) << name;
    }
    EXPECT_TRUE(for_tavolext.files() == original);
}
