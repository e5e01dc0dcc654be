// tavolpack in pipes: -c, standard input and output, the refusals of a
// terminal, standard input held past its memory bound, and the progress
// line on a terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

const std::string& usage = tavolpack_usage;

// A command line refused: its line, then the usage, on standard error.
console refused(const std::string& line) { return on_err(lines({line, usage})); }

// Data on standard output and lines on standard error.
console both(std::string out, std::string err) {
    // The constructor from a string fills standard output. That is why a bare string such as
    // abc_packed in the tables below means data on standard output, while on_err gives lines on
    // standard error and this helper gives both.
    console c(std::move(out));
    c.err = std::move(err);
    return c;
}

// One run with `input` fed through a pipe on standard input.
struct piped_case {
    // Added to the checks by << and not by a trace, so it is shown beside the stream, status or
    // files that differ.
    const char* name;
    tree before;
    std::vector<std::string> args;
    // What the pipe holds. Cases that name a FILE leave it empty; the refused command lines give
    // it data as well, to show that none of it comes out as a result.
    std::string input;
    console out;
    int status;
    // The exact files left after the run. Where standard input goes to standard output this is an
    // empty tree, so a stray output or temporary file in the folder fails the case.
    tree after;
};

// Runs tavolpack in a fresh scratch folder with `input` on standard input, then compares both
// streams, the status and the files. The streams are compared apart, because a message mixed into
// the data would spoil a pipe even with the right status.
void run_piped(const piped_case& c) {
    scratch s;
    s.lay_out(c.before);
    result r = run_fed(tool("tavolpack"), c.args, s.dir, c.input);
    EXPECT_EQ(r.out, c.out.out) << c.name;
    EXPECT_EQ(r.err, c.out.err) << c.name << ", standard error";
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(s.files(), c.after) << c.name;
}

// An environment variable set for one test, and unset after it.
struct env_var {
    // Kept as a pointer and not copied, so the text must outlive the object; the tests pass string
    // literals.
    const char* name;
    // The 1 makes setenv replace a value that is already there, so a setting from outside can't
    // weaken the test. The variable has to be set before the program under test is started.
    env_var(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    // Runs as well when a failed ASSERT leaves the test early, so that a lowered bound doesn't
    // reach the tests after it.
    ~env_var() { unsetenv(name); }
    // A copy would unset the variable at its own end, while the first object still counts on it.
    env_var(const env_var&) = delete;
    env_var& operator=(const env_var&) = delete;
};

// The program as a shell command: through the runner (wine) where one is
// set.
std::string shell_tool() {
    // A variable that is set but empty counts as no runner; otherwise the command would start with
    // the empty word '' and the shell would find no program. With a runner called wine the result
    // is 'wine' and the quoted path, two words for the shell. The quotes keep a path with spaces
    // in one piece.
    const char* runner = std::getenv("TAVOL_TEST_RUNNER");
    std::string command = runner && *runner ? std::string("'") + runner + "' " : "";
    return command + "'" + tool("tavolpack") + "'";
}

}  // namespace

// With -c the lines about names and sizes are gone, so on success standard error stays empty, and
// the FILE is kept without -k. Several FILEs can be decoded in one run, their results joined in
// the order given.
TEST(TavolpackPipes, ToStandardOutput) {
    const tree f{{"f", abc}};
    const tree packed{{"f", abc_packed}};
    const tree two{{"f", abc_packed}, {"g", example}};
    // In the case with "nope" the missing FILE stands between two good ones. Standard output still
    // holds the 12 bytes of abc and the 38 of example_decoded with nothing between them, and the
    // status is 1 although two of three succeeded. not_found() supplies the system's own wording
    // for a missing file.
    const std::vector<piped_case> cases = {
        {"-c packs to standard output and keeps FILE", f, {"-c", "f"}, "", abc_packed, 0, f},
        {"--stdout", f, {"--stdout", "f"}, "", abc_packed, 0, f},
        {"-c -k: -k says nothing more", f, {"-kc", "f"}, "", abc_packed, 0, f},
        {"-o - prints no line of the file's, as -c", f, {"-o", "-", "f"}, "", abc_packed, 0, f},
        {"-d -c", packed, {"-d", "-c", "f"}, "", abc, 0, packed},
        {"-d -c, FILEs one after another", two, {"-dc", "f", "g"}, "", abc + example_decoded, 0, two},
        {"-d -c keeps NAME.tvl", {{"f.tvl", abc_packed}}, {"-dc", "f.tvl"}, "", abc, 0, {{"f.tvl", abc_packed}}},
        {"-d -c, a FILE given twice comes twice", packed, {"-dc", "f", "f"}, "", abc + abc, 0, packed},
        {"-d -c goes on after a FILE that fails",
         two,
         {"-d", "-c", "f", "nope", "g"},
         "",
         both(abc + example_decoded, lines({"error: can't open nope: " + not_found()})),
         1,
         two},
        {"-d -c, a FILE not well-formed",
         {{"f", text_file}},
         {"-d", "-c", "f"},
         "",
         on_err(lines({"error: f: " + text_file_verdict + " (-f decodes it anyway)"})),
         1,
         {{"f", text_file}}},
        {"-t -c writes nothing", packed, {"-t", "-c", "f"}, "", on_err(lines({"f: ok (12 bytes)"})), 0, packed},
        {"-c, a FILE missing",
         {},
         {"-c", "nope"},
         "",
         on_err(lines({"error: can't open nope: " + not_found()})),
         1,
         {}},
        {"-c, already compressed",
         packed,
         {"-c", "f"},
         "",
         on_err(lines({"error: f is already compressed (-f packs it again)"})),
         1,
         packed},
    };
    for (const auto& c : cases)
        run_piped(c);
}

// Without a FILE, or with -, the data goes from pipe to pipe, and messages say "standard input"
// where a file name would stand.
TEST(TavolpackPipes, FromStandardInput) {
    const tree f{{"f", example}};
    // The two --max-size cases stand on either side of the limit: abc packs to 10 bytes, header
    // included, so 9 is refused and 10 fits. Empty input still gives a result, empty_packed. A
    // file not well-formed is a verdict for -t, without "error:", but an error for -d; -f then
    // decodes it, as too_long shows with "AAAAA".
    const std::vector<piped_case> cases = {
        {"no FILE: standard input packed", {}, {}, abc, abc_packed, 0, {}},
        {"-", {}, {"-"}, abc, abc_packed, 0, {}},
        {"- after --", {}, {"--", "-"}, abc, abc_packed, 0, {}},
        {"-c -", {}, {"-c", "-"}, abc, abc_packed, 0, {}},
        {"-o - -", {}, {"-o", "-", "-"}, abc, abc_packed, 0, {}},
        {"empty", {}, {}, "", empty_packed, 0, {}},
        {"line ends and ^Z as they are", {}, {}, line_ends, line_ends_packed, 0, {}},
        {"-d", {}, {"-d"}, abc_packed, abc, 0, {}},
        {"-d -c - and a FILE in turn", f, {"-d", "-c", "-", "f"}, abc_packed, abc + example_decoded, 0, f},
        {"-t -", {}, {"-t", "-"}, abc_packed, on_err(lines({"standard input: ok (12 bytes)"})), 0, {}},
        {"-t, not well-formed", {}, {"-t"}, text_file, on_err(lines({"standard input: " + text_file_verdict})), 1, {}},
        {"-t, too short", {}, {"-t"}, "abc", on_err(lines({"standard input: too short"})), 1, {}},
        {"-d, not well-formed",
         {},
         {"-d"},
         text_file,
         on_err(lines({"error: standard input: " + text_file_verdict + " (-f decodes it anyway)"})),
         1,
         {}},
        {"-d -f, not well-formed", {}, {"-df"}, too_long, "AAAAA", 0, {}},
        {"-d, bytes after the end",
         {},
         {"-d"},
         trailing,
         on_err(lines({"error: standard input: " + trailing_verdict + " (-f decodes it anyway)"})),
         1,
         {}},
        {"-d, too short", {}, {"-d"}, "abc", on_err(lines({"error: standard input: too short"})), 1, {}},
        {"already compressed",
         {},
         {},
         abc_packed,
         on_err(lines({"error: standard input is already compressed (-f packs it again)"})),
         1,
         {}},
        {"--max-size",
         {},
         {"--max-size", "9"},
         abc,
         on_err(lines({"error: standard input packs to 10 bytes, over 9"})),
         1,
         {}},
        {"--max-size that fits", {}, {"--max-size", "10"}, abc, abc_packed, 0, {}},
        {"--classic", {}, {"--classic"}, abc, abc_packed, 0, {}},
    };
    for (const auto& c : cases)
        run_piped(c);
}

// Compares by a round trip and not with fixed bytes, so the test doesn't depend on how the second
// packing is laid out.
TEST(TavolpackPipes, PackedAgainByForce) {
    // -f packs what is compressed already: the result decodes back to it.
    scratch s;
    result packed = run_fed(tool("tavolpack"), {"-f"}, s.dir, abc_packed);
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.err, "");
    result back = run_fed(tool("tavolpack"), {"-d"}, s.dir, packed.out);
    EXPECT_EQ(back.status, 0);
    // One decoding takes off one layer: the result is abc_packed, not abc.
    EXPECT_TRUE(back.out == abc_packed);
    EXPECT_EQ(s.files(), tree{});
}

// These are refused for the options themselves, with the usage and status 2, where a fault in the
// data gives status 1. With -k, no FILE and - give the same message, since both mean standard
// input. Standard input has no place of its own to be replaced, so - beside f is refused without
// -c, and f isn't packed either.
TEST(TavolpackPipes, RefusedCommandLines) {
    const tree f{{"f", abc}};
    const std::vector<piped_case> cases = {
        {"- with -k", {}, {"-k", "-"}, abc, refused("error: -k and - (standard input) cannot be used together"), 2, {}},
        {"no FILE with -k",
         {},
         {"-k"},
         abc,
         refused("error: -k and - (standard input) cannot be used together"),
         2,
         {}},
        {"- in place beside a FILE",
         f,
         {"f", "-"},
         abc,
         refused("error: - (standard input) cannot be done in place: give it alone, or with -c"),
         2,
         f},
        {"- with -o OUT",
         {},
         {"-o", "out", "-"},
         abc,
         refused("error: -o OUT and - (standard input) cannot be used together"),
         2,
         {}},
        {"-c packs one FILE",
         {{"f", abc}, {"g", abc}},
         {"-c", "f", "g"},
         "",
         refused("error: -c takes one FILE when packing, not 2"),
         2,
         {{"f", abc}, {"g", abc}}},
        {"-c and -o", f, {"-c", "-o", "out", "f"}, "", refused("error: -c and -o cannot be used together"), 2, f},
        {"-c, an unknown option", f, {"-c", "-z", "f"}, "", refused("error: unknown option -z"), 2, f},
    };
    for (const auto& c : cases)
        run_piped(c);
}

TEST(TavolpackPipes, HelpTellsOfStandardStreams) {
    scratch s;
    result r = run(tool("tavolpack"), {"--help"}, s.dir);
    EXPECT_EQ(r.status, 0);
    // The whole line is looked for, so a change in its wording or its wrapping has to be made here
    // as well.
    EXPECT_NE(r.out.find(lines({"  -c, --stdout      write the result to standard output and keep FILE (one"})),
              std::string::npos);
    EXPECT_NE(r.out.find(lines({"With no FILE, or where FILE is -, standard input is read and the result"})),
              std::string::npos);
}

// Here a real shell joins the programs, and what is checked is the status of the pipeline, which
// is that of its last command.
TEST(TavolpackPipes, ShellPipelines) {
    // What the user types: packed to a pipe and decoded from it, and a
    // file that comes through cat.
    scratch s;
    const std::string data = text_like(300000, 7);
    s.write("f", data);
    const std::string t = shell_tool();
    // The command changes to the scratch folder first, so that f can be named without its path.
    const std::string in = "cd '" + s.dir.string() + "' && ";
    // cmp gives 0 when its input equals f byte for byte, so a single status covers both packing
    // and decoding. In the third pipeline -t itself comes last, and -q leaves its status as the
    // answer.
    EXPECT_EQ(shell(in + t + " -c f | " + t + " -d -c | cmp - f"), 0);
    EXPECT_EQ(shell(in + "cat f | " + t + " | " + t + " -d | cmp - f"), 0);
    EXPECT_EQ(shell(in + "cat f | " + t + " -q | " + t + " -t -q -"), 0);
    EXPECT_EQ(s.files(), (tree{{"f", data}}));
}

TEST(TavolpackPipes, PastTheMemoryBound) {
    // Standard input past what is held in memory goes on in a temporary
    // file that no name leads to; the result is the same bytes as from
    // the file. The bound is lowered for the test.
    scratch s;
    // A folder of its own for temporary files, apart from the one the program runs in, so that a
    // file left in either can be told.
    scratch temporary;
    // 3145851 bytes, which is 48 times the lowered bound of 65536 and 123 more, so the data ends
    // within a block of that size and not at its edge.
    const std::string data = text_like(3 * 1024 * 1024 + 123, 3);
    s.write("f", data);
    // The reference is made from the named file before the bound is lowered, so standard input and
    // the temporary file have no part in it.
    result from_file = run(tool("tavolpack"), {"-c", "f"}, s.dir);
    ASSERT_EQ(from_file.status, 0);
    // Stays in force to the end of the test, so packing, decoding and checking are all run with
    // it.
    env_var bound("TAVOLPACK_TEST_HOLD_BYTES", "65536");
    // Windows programs take their folder from the system (wine's own
    // files live in TMPDIR).
    env_var folder(testing_windows() ? "TAVOL_TEST_UNUSED" : "TMPDIR", temporary.dir.string());
    result packed = run_fed(tool("tavolpack"), {}, s.dir, data);
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.err, "");
    EXPECT_TRUE(packed.out == from_file.out);
    result decoded = run_fed(tool("tavolpack"), {"-d"}, s.dir, packed.out);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_TRUE(decoded.out == data);
    result tested = run_fed(tool("tavolpack"), {"-t"}, s.dir, packed.out);
    EXPECT_EQ(tested.err, lines({"standard input: ok (" + std::to_string(data.size()) + " bytes)"}));
    EXPECT_EQ(s.files(), (tree{{"f", data}}));
    // No name may be left in the folder for temporary files. On Windows the program wasn't pointed
    // at this folder, and the check holds there without saying anything about its files.
    EXPECT_EQ(temporary.files(), tree{});
}

TEST(TavolpackPipes, NoTemporaryFileToBeHad) {
    if (testing_windows())
        GTEST_SKIP() << "TMPDIR is the POSIX programs' folder for temporary files";
    scratch s;
    // abc has 12 bytes, so a bound of 4 makes a temporary file necessary. TMPDIR names a folder
    // that doesn't exist, so the file can't be made, and the run must end with an error and no
    // partial output.
    env_var bound("TAVOLPACK_TEST_HOLD_BYTES", "4");
    env_var folder("TMPDIR", (s.dir / "nowhere").string());
    result r = run_fed(tool("tavolpack"), {}, s.dir, abc);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines({"error: can't hold standard input in a temporary file: " + not_found()}));
    EXPECT_EQ(r.status, 1);
}

TEST(TavolpackPipes, AFailedRead) {
    // Standard input a folder: every read of it fails.
    if (testing_windows())
        GTEST_SKIP() << "a folder as standard input is the POSIX shell's";
    scratch s;
    // Packing, decoding and checking have to give the same line, so a failed read isn't taken for
    // the end of the input, which would give a packed empty file or "too short".
    for (const char* args : {"", "-d", "-t"}) {
        std::string out;
        // The brackets make a subshell, so that 2>&1 covers the whole command and its error line
        // arrives in `out`.
        int status = shell("(cd '" + s.dir.string() + "' && " + shell_tool() + " " + args + " < . 2>&1)", &out);
        EXPECT_EQ(status, 1) << args;
        EXPECT_EQ(out, lines({"error: can't read standard input: Is a directory"})) << args;
    }
    EXPECT_EQ(s.files(), tree{});
}

// Each case puts one stream of the program on a pseudo-terminal. Refused are packed data going out
// to a terminal and data read from one; -f lifts the first, as a case here shows. Decoded data may
// go to a terminal, and a terminal as standard input is no matter when a FILE is named.
TEST(TavolpackPipes, Terminals) {
    if (testing_windows())
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const tree f{{"f", abc}};
    const tree packed{{"f", abc_packed}};
    struct {
        const char* name;
        tree before;
        std::vector<std::string> args;
        // The one stream that is a terminal in this case.
        terminal_stream which;
        console out;
        int status;
    } cases[] = {
        {"packed data not written to a terminal",
         f,
         {"-c", "f"},
         terminal_stream::output,
         on_err(lines({"error: compressed data not written to a terminal (-f writes it anyway)"})),
         1},
        {"nor from standard input",
         {},
         {},
         terminal_stream::output,
         on_err(lines({"error: compressed data not written to a terminal (-f writes it anyway)"})),
         1},
        {"-f writes it", f, {"-f", "-c", "f"}, terminal_stream::output, abc_packed, 0},
        {"decoded data goes to a terminal", packed, {"-d", "-c", "f"}, terminal_stream::output, abc, 0},
        {"standard input not read from a terminal",
         {},
         {"-d"},
         terminal_stream::input,
         on_err(lines({"error: standard input is a terminal (-f reads it anyway)"})),
         1},
        {"nor packed from one",
         {},
         {"-"},
         terminal_stream::input,
         on_err(lines({"error: standard input is a terminal (-f reads it anyway)"})),
         1},
        {"-t -",
         {},
         {"-t", "-"},
         terminal_stream::input,
         on_err(lines({"error: standard input is a terminal (-f reads it anyway)"})),
         1},
        {"a FILE is read with standard input a terminal",
         packed,
         {"-t", "f"},
         terminal_stream::input,
         on_err(lines({"f: ok (12 bytes)"})),
         0},
    };
    for (const auto& c : cases) {
        scratch s;
        s.lay_out(c.before);
        result r = run_on_terminal(tool("tavolpack"), c.args, s.dir, c.which);
        EXPECT_EQ(r.out, c.out.out) << c.name;
        EXPECT_EQ(r.err, c.out.err) << c.name << ", standard error";
        EXPECT_EQ(r.status, c.status) << c.name;
        // The cases have no column for the files after the run: reading or writing a terminal
        // leaves the folder as it was, so `before` is what is expected.
        EXPECT_EQ(s.files(), c.before) << c.name;
    }
}

TEST(TavolpackPipes, ProgressOnATerminal) {
    // A file that takes long enough (here at once: the delay is set for
    // the test) shows "packing f: N %, R MiB/s" on standard error, each
    // time from the start of the line, and the line is wiped before the
    // next.
    if (testing_windows())
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    scratch s;
    // Random bytes give the packer little to shorten, and 3 MiB give it work to report on.
    const std::string data = random_bytes(3 * 1024 * 1024, 5);
    s.write("f", data);
    // Holds to the end of the test. The later runs without a progress line are therefore silent
    // because of -q or the missing terminal, not because they ended before the delay.
    env_var now("TAVOLPACK_TEST_PROGRESS_MS", "0");
    result r = run_on_terminal(tool("tavolpack"), {"-T", "1", "-o", "out", "f"}, s.dir, terminal_stream::error);
    EXPECT_EQ(r.status, 0);
    const std::string before = lines({"filename: f"}) + size_line("original size", data.size());
    // Guards the next line too: substr throws when the text is shorter than the position asked
    // for.
    ASSERT_EQ(r.err.substr(0, before.size()), before);
    const std::string rest = r.err.substr(before.size());
    // One or more progress lines, for example "packing f: 42 %, 10.5 MiB/s", each after a carriage
    // return. The spaces that may follow let a shorter line cover a longer one. Then comes the
    // wipe: a carriage return, blanks over the old text, and another return.
    const std::regex shown("(\\rpacking f: [0-9]+ %, [0-9]+\\.[0-9] MiB/s *)+\\r +\\r");
    std::smatch m;
    // match_continuous ties the match to the start of `rest`, so nothing else may stand between
    // the original size and the first progress line.
    ASSERT_TRUE(std::regex_search(rest, m, shown, std::regex_constants::match_continuous)) << rest;
    // "compress size: " has 15 characters and must follow the wipe at once. The length of a match
    // is a signed number, hence the cast.
    EXPECT_EQ(rest.substr(static_cast<std::size_t>(m.length()), 15), "compress size: ");
    EXPECT_EQ(rest.substr(rest.size() - complete.size()), complete);

    // Nothing with -q, nor where standard error is no terminal.
    result quiet = run_on_terminal(tool("tavolpack"), {"-q", "-f", "-o", "out", "f"}, s.dir, terminal_stream::error);
    // This run and the next need -f because the first one left "out" behind.
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 0);
    result piped = run(tool("tavolpack"), {"-f", "-o", "out", "f"}, s.dir);
    // Both streams are searched, as a progress line sent to standard output would be just as
    // wrong.
    EXPECT_EQ(piped.err.find('\r' + std::string("packing")), std::string::npos);
    EXPECT_EQ(piped.out.find('\r' + std::string("packing")), std::string::npos);
    EXPECT_EQ(piped.status, 0);
}
