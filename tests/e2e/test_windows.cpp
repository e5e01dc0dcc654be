// What only the Windows programs meet, end to end under the system that runs
// them (wine): attributes and security descriptors kept by a replacement,
// paths past MAX_PATH, what wildcards expand to, names with a lone UTF-16
// surrogate and the console's text. win_probe (tests/support/win_probe.cpp,
// built beside the Windows programs in tests/) tells what only the Windows
// side can see. Every test is skipped for POSIX programs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

#define SKIP_UNLESS_WINDOWS()                       \
    do {                                            \
        if (!testing_windows())                     \
            GTEST_SKIP() << "for Windows programs"; \
    } while (0)

constexpr unsigned long hidden = 0x2, system_file = 0x4;

std::string probe() { return tool("tests/win_probe"); }

// In a test's body that needs win_probe: the programs' folder may be one
// without the build's tests.
#define SKIP_WITHOUT_PROBE()                                                       \
    do {                                                                           \
        if (!fs::exists(probe()))                                                  \
            GTEST_SKIP() << probe() << " is missing: the build-win folder has it"; \
    } while (0)

// The attributes of `rel` in `s`, as GetFileAttributesW gives them.
unsigned long attributes_of(const scratch& s, const std::string& rel) {
    result r = run(probe(), {"attributes", rel}, s.dir);
    return std::strtoul(r.out.c_str(), nullptr, 16);
}

// `rel`'s owner, group and DACL, as SDDL.
std::string security_of(const scratch& s, const std::string& rel) { return run(probe(), {"sd", rel}, s.dir).out; }

// `attrib FLAG rel` in cmd, as a user sets an attribute (wine's attrib
// takes one at a time).
void attrib(const scratch& s, const std::string& flag, const std::string& rel) {
    result r = run("cmd", {"/c", "attrib", flag, rel}, s.dir);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(attributes_of(s, rel), 0xFFFFFFFFul);
}

// One run that replaces `target` in place.
struct replacing_run {
    const char* name;
    const char* program;
    tree before;
    std::vector<std::string> args;
    std::string target;
    console out;
    tree after;
};

std::vector<replacing_run> replacing_runs() {
    return {
        {"tavolext",
         "tavolext",
         {{"x.tw", example}},
         {"x.tw"},
         "x.tw",
         tavolext_ok("x.tw", 7, 38),
         {{"x.tw", example_decoded}}},
        {"tavolpack -d",
         "tavolpack",
         {{"x.tw", example}},
         {"-d", "x.tw"},
         "x.tw",
         on_err(decoded_ok("x.tw", 7, 38)),
         {{"x.tw", example_decoded}}},
        {"tavolpack",
         "tavolpack",
         {{"y.dat", abc}},
         {"y.dat"},
         "y.dat",
         on_err(tavolpack_ok("y.dat", 12, 6)),
         {{"y.dat", abc_packed}}},
        {"tabjoin",
         "tabjoin",
         {{"b.bin", joined_bank({"abc"})}, {"b.000", "xyz"}},
         {"b.bin"},
         "b.bin",
         head + row(0x28, 3, "b.000") + lines({bottom}),
         {{"b.bin", joined_bank({"xyz"})}, {"b.000", "xyz"}}},
    };
}

}  // namespace

// The new file takes the old one's hidden and system attributes, on
// ReplaceFileW's way and on the move that follows where it fails, and its
// owner, group and DACL. Wine keeps no DACL of a file's own: it shows one
// made of the file's permission bits, so what is compared is what it
// shows, for a file of mode 0644.
TEST(WindowsReplacement, KeepsAttributesAndSecurity) {
    SKIP_UNLESS_WINDOWS();
    SKIP_WITHOUT_PROBE();
    for (const replacing_run& c : replacing_runs()) {
        scratch s;
        s.lay_out(c.before);
        attrib(s, "+h", c.target);
        attrib(s, "+s", c.target);
        unsigned long before = attributes_of(s, c.target);
        std::string sd = security_of(s, c.target);
        ASSERT_EQ(before & (hidden | system_file), hidden | system_file) << c.name;
        result r = run(tool(c.program), c.args, s.dir);
        EXPECT_EQ((console{r.out, r.err}), c.out) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        expect_files(s.files(), c.after);
        EXPECT_EQ(attributes_of(s, c.target), before) << c.name;
        EXPECT_EQ(security_of(s, c.target), sd) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Paths past MAX_PATH: every program opens an absolute path of over 300
// characters, as given and in the \\?\ form.

namespace {

// A folder in `s` whose absolute path, as the programs spell it, is over
// 280 characters long; relative to `s`.
std::string deep_folder(const scratch& s) {
    std::string rel = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(80, 'c');
    s.mkdir(std::string(100, 'a'));
    s.mkdir(std::string(100, 'a') + "/" + std::string(100, 'b'));
    s.mkdir(rel);
    return rel;
}

}  // namespace

TEST(WindowsLongPaths, EveryProgramOpensThem) {
    SKIP_UNLESS_WINDOWS();
    for (bool prefixed : {false, true}) {
        scratch s;
        std::string deep = deep_folder(s);
        std::string folder = (prefixed ? "\\\\?\\" : "") + native_path(s.dir / deep) + "\\";
        ASSERT_GT(folder.size() + 5, 300u);
        const std::string how = prefixed ? "with \\\\?\\" : "as given";

        s.write(deep + "/x.tw", example);
        result r = run(tool("tavolext"), {folder + "x.tw"}, s.dir);
        EXPECT_EQ(r.out, tavolext_ok(folder + "x.tw", 7, 38)) << how;
        EXPECT_EQ(r.status, 0) << how;
        EXPECT_EQ(s.read(deep + "/x.tw"), example_decoded) << how;

        s.write(deep + "/y.dat", abc);
        r = run(tool("tavolpack"), {folder + "y.dat"}, s.dir);
        EXPECT_EQ(r.err, tavolpack_ok(folder + "y.dat", 12, 6)) << how;
        EXPECT_EQ(r.status, 0) << how;
        EXPECT_EQ(s.read(deep + "/y.dat"), abc_packed) << how;

        s.write(deep + "/b.bin", joined_bank({"abc", "de"}));
        r = run(tool("tabsplit"), {folder + "b.bin"}, s.dir);
        EXPECT_EQ(r.status, 0) << how;
        EXPECT_EQ(s.read(deep + "/b.000"), "abc") << how << r.out;
        EXPECT_EQ(s.read(deep + "/b.001"), "de") << how;

        r = run(tool("tabjoin"), {folder + "j.bin", folder + "b.001", folder + "b.000"}, s.dir);
        EXPECT_EQ(r.status, 0) << how << r.out;
        EXPECT_EQ(s.read(deep + "/j.bin"), joined_bank({"de", "abc"})) << how;
    }
}

// ---------------------------------------------------------------------------
// Wildcards expand to what cmd's "for %f in (...)" takes: files that are
// neither hidden nor system, and no folder.

TEST(WindowsWildcards, SkipHiddenSystemAndFolders) {
    SKIP_UNLESS_WINDOWS();
    SKIP_WITHOUT_PROBE();
    const tree files{
        {"a.tw", example}, {"h.tw", example}, {"s.tw", example}, {"sub.tw/", ""}, {"sub.tw/x.tw", example}};
    scratch s;
    s.lay_out(files);
    attrib(s, "+h", "h.tw");
    attrib(s, "+s", "s.tw");
    result r = run(tool("tavolpack"), {"-t", "*.tw"}, s.dir);
    EXPECT_EQ(r.err, lines({"a.tw: ok (38 bytes)"}));
    EXPECT_EQ(r.status, 0);
    // What matches only what is not shown is a name, as one that matches
    // nothing.
    r = run(tool("tavolpack"), {"-t", "h*.tw", "sub*"}, s.dir);
    EXPECT_EQ(r.err, lines({"error: can't open h*.tw: Invalid name.", "error: can't open sub*: Invalid name."}));
    EXPECT_EQ(r.status, 1);
    expect_files(s.files(), files);

    const tree pieces{{"p.000", "abc"}, {"p.001", "de"}, {"p.002", "f"}};
    scratch t;
    t.lay_out(pieces);
    attrib(t, "+h", "p.001");
    r = run(tool("tabjoin"), {"out.bin", "p.*"}, t.dir);
    EXPECT_EQ(r.out, head + row(0x28, 3, "out.000") + row(0x2b, 1, "out.001") + lines({bottom}));
    EXPECT_EQ(r.status, 0);
    tree after = pieces;
    after["out.bin"] = joined_bank({"abc", "f"});
    expect_files(t.files(), after);
}

// An operand of only wildcards and separators at a drive's root ("\?",
// "/?", "\*") names no file there: the files at the root are left alone,
// whatever the program makes of the operand. The scratch folder is made a
// drive of wine's for it, the run's current drive.
TEST(WindowsWildcards, NothingAtADrivesRoot) {
    SKIP_UNLESS_WINDOWS();
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0')
        GTEST_SKIP() << "WINEPREFIX names no prefix to add a drive to";
    fs::path drive;
    std::string letter;
    for (char l : std::string("yxwvu")) {
        letter = std::string(1, static_cast<char>(l - 'a' + 'A'));
        fs::path d = fs::path(prefix) / "dosdevices" / (std::string(1, l) + ":");
        if (!fs::exists(fs::symlink_status(d))) {
            drive = d;
            break;
        }
    }
    if (drive.empty())
        GTEST_SKIP() << "no drive letter free";
    scratch s;
    const tree files{{"q", "abc"}, {"r.000", "de"}};
    s.lay_out(files);
    fs::create_directory_symlink(s.dir, drive);
    struct unmap {
        fs::path d;
        ~unmap() { fs::remove(d); }
    } undo{drive};
    // The root of the run's current drive must be the scratch folder, and
    // not the root of the file system.
    result cd = run("cmd", {"/c", "cd"}, s.dir);
    if (cd.out != lines({letter + ":\\"}))
        GTEST_SKIP() << "wine does not start in the new drive: " << cd.out;
    // A pattern with a name part is expanded there as anywhere.
    result r = run(tool("tavolpack"), {"-t", "?"}, s.dir);
    EXPECT_EQ(r.err, lines({"q: too short"}));
    const std::vector<std::vector<std::string>> runs{
        {"tavolpack", "\\?"},           {"tavolpack", "/?"},
        {"tavolpack", "\\*"},           {"tavolpack", "-d", "\\*"},
        {"tavolpack", letter + ":\\?"}, {"tavolpack", "\\\\?\\" + letter + ":\\*"},
        {"tabjoin", "x.bin", "/?"},     {"tabjoin", "x.bin", "\\*"},
        {"tabjoin", "x.bin", "//?"}};
    for (const auto& command : runs) {
        std::vector<std::string> args(command.begin() + 1, command.end());
        r = run(tool(command[0].c_str()), args, s.dir);
        // Nothing there is named either: the expansion spells them "\q",
        // "/q".
        for (const char* named : {"\\q", "/q", "r.000"})
            EXPECT_EQ((r.out + r.err).find(named), std::string::npos)
                << command[0] << " " << args.back() << ": " << r.out << r.err;
        expect_files(s.files(), files);
    }
}

// ---------------------------------------------------------------------------
// A lone surrogate in a name (which wine cannot give a file) shows as U+FFFD:
// every message is UTF-8.

TEST(WindowsNames, ALoneSurrogateShowsAsReplacementCharacter) {
    SKIP_UNLESS_WINDOWS();
    SKIP_WITHOUT_PROBE();
    scratch s;
    result r = run(probe(), {"run", native_path(fs::absolute(tool("tavolpack"))), "-t", "s\\uD800.tw"}, s.dir);
    EXPECT_EQ(r.err, lines({"error: can't open s\xEF\xBF\xBD.tw: " + not_found()}));
    EXPECT_EQ(r.status, 1);
    r = run(probe(), {"run", native_path(fs::absolute(tool("tabjoin"))), "o\\uDC00.bin", "p\\uDBFF.000"}, s.dir);
    EXPECT_EQ(r.err, lines({"error: can't open p\xEF\xBF\xBD.000: " + not_found()}));
    EXPECT_EQ(r.status, 1);
    expect_files(s.files(), {});
}

// ---------------------------------------------------------------------------
// The console: a name outside ASCII shows as itself whatever the console's
// code page (WriteConsoleW); redirected, the bytes are UTF-8 as ever.

namespace {

// Runs `command` (a shell line) on a terminal of tmux's of its own, in a
// UTF-8 locale, and returns the screen once it is done; false with `why`
// when tmux cannot be run.
bool screen_of(const std::string& command, const scratch& s, std::string& screen, std::string& why) {
    if (shell("command -v tmux >/dev/null") != 0) {
        why = "no tmux";
        return false;
    }
    screen.clear();
    scratch mark;
    std::string socket = "tavol-e2e-" + std::to_string(getpid());
    std::string done = (mark.dir / "done").string();
    std::string env;
    for (const char* name : {"WINEPREFIX", "WINEDEBUG"})
        if (const char* v = std::getenv(name))
            env += std::string(" -e ") + name + "='" + v + "'";
    std::string line = "cd '" + s.dir.string() + "' && " + command + "; touch '" + done + "'; sleep 60";
    if (shell("tmux -L " + socket + " new-session -d -x 160 -y 20 -e LC_ALL=C.UTF-8" + env + " \"" + line + "\"") !=
        0) {
        why = "tmux cannot start a session";
        return false;
    }
    for (int i = 0; i < 600 && !fs::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shell("tmux -L " + socket + " capture-pane -p", &screen);
    shell("tmux -L " + socket + " kill-server");
    return true;
}

}  // namespace

TEST(WindowsConsole, ShowsNamesAsTheyAre) {
    SKIP_UNLESS_WINDOWS();
    const std::string name = "\xC3\xA9\xE6\x9C\xAC.tw";  // "é本.tw"
    scratch s;
    s.write(name, "abc");
    std::string screen, why;
    const char* runner = std::getenv("TAVOL_TEST_RUNNER");
    std::string program = std::string(runner ? runner : "") + " '" + tool("tavolpack") + "'";
    if (!screen_of(program + " -t " + name, s, screen, why))
        GTEST_SKIP() << why;
    EXPECT_EQ(screen.substr(0, screen.find('\n')), name + ": too short");
    // Redirected: the same line, its bytes UTF-8.
    result r = run(tool("tavolpack"), {"-t", name}, s.dir);
    EXPECT_EQ(r.err, lines({name + ": too short"}));
    EXPECT_EQ(r.status, 1);
    expect_files(s.files(), {{name, "abc"}});
    // tavolext's name, from the C runtime's narrow arguments.
    if (!screen_of(std::string(runner ? runner : "") + " '" + tool("tavolext") + "' " + name, s, screen, why))
        GTEST_SKIP() << why;
    EXPECT_EQ(screen.substr(0, screen.find("\nerror")), "Tavol decompress tool (Jan 19 2010)\nfilename: " + name);
    expect_files(s.files(), {{name, "abc"}});
}

// WriteConsoleW as the programs' console gets it, from the probe: the
// terminal under wine shows UTF-16 text as the programs' own lines above.
TEST(WindowsConsole, TheTerminalShowsWriteConsoleW) {
    SKIP_UNLESS_WINDOWS();
    SKIP_WITHOUT_PROBE();
    scratch s;
    std::string screen, why;
    const char* runner = std::getenv("TAVOL_TEST_RUNNER");
    if (!screen_of(std::string(runner ? runner : "") + " '" + probe() + "' console 'x\\u00e9\\u672c'", s, screen, why))
        GTEST_SKIP() << why;
    EXPECT_EQ(screen.substr(0, screen.find('\n')), "x\xC3\xA9\xE6\x9C\xAC");
}
