// tavolpack's names: the suffix that -k writes and -d takes off (-S), a
// FILE with other hard links, -T 0, and the one line for a FILE that is no
// regular file, whatever the mode.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

// A command line refused: its line, then the usage.
console refused(const std::string& line) { return on_err(lines({line, tavolpack_usage})); }

// What -d prints before a failure once the sizes are known.
std::string decode_start(const std::string& name) {
    // Both numbers belong to `example`, which is 11 bytes long: four header bytes and 7 of packed
    // data, which decode to 38 bytes. The helper therefore fits a case whose input is `example`
    // and whose failure comes after the sizes, such as an output name that exists. A file refused
    // as not well-formed stops sooner and prints no size lines, so its case spells out its own
    // text.
    return lines({"filename: " + name}) + size_line("compress size", 7) + size_line("original size", 38);
}

// The example packed again, all literals: flag FF and eight, flag 07 and
// three.
const std::string example_as_literals =
    bytes({0, 0, 0, 11}) + "\xFF" + example.substr(0, 8) + "\x07" + example.substr(8);

}  // namespace

// Status and text together tell two kinds of failure apart. A suffix that can't be used is a
// mistake in the command line: status 2, and the usage after the error. An output file that exists
// is found while working on the FILE: status 1, no usage, and the lines printed so far stay in
// front of the error.
TEST(TavolpackNames, SuffixOfKeep) {
    // -k writes FILE.tvl, a suffix no other program claims (*.lz is
    // lzip's); -S chooses another, neither empty nor with a folder in it.
    const std::string abc_lines = tavolpack_ok("f", 12, 6);
    // The folder before a run, and again the folder expected after a refused one. Where `f` stands
    // last in a case, it says that nothing was written and that the FILE kept its bytes.
    const tree f = {{"f", abc}};
    // The columns are name, program, files before, arguments, expected output, status and files
    // after. The same `abc_lines` serves for whichever suffix is chosen, because those lines name
    // the FILE and not the result. Its numbers are 12 bytes in and 6 out: abc_packed has 10 bytes,
    // and the size shown leaves out the four of the header. "-S /" is given without -k, so the
    // suffix is checked even where no suffixed file would be written. The backslash case is for
    // Windows, since elsewhere a backslash is an ordinary character in a name.
    const e2e_case cases[] = {
        {"-k writes FILE.tvl", "tavolpack", f, {"-k", "f"}, on_err(abc_lines), 0, {{"f", abc}, {"f.tvl", abc_packed}}},
        {"-S SUF", "tavolpack", f, {"-k", "-S", ".pk", "f"}, on_err(abc_lines), 0, {{"f", abc}, {"f.pk", abc_packed}}},
        {"-SSUF bundled", "tavolpack", f, {"-kS.pk", "f"}, on_err(abc_lines), 0, {{"f", abc}, {"f.pk", abc_packed}}},
        {"--suffix=SUF, no dot",
         "tavolpack",
         f,
         {"--suffix=_z", "-k", "f"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"f_z", abc_packed}}},
        {"--suffix SUF, FILE.SUF exists",
         "tavolpack",
         {{"f", abc}, {"f.pk", "old"}},
         {"--suffix", ".pk", "-k", "f"},
         on_err(lines({"filename: f"}) + size_line("original size", 12) +
                lines({"error: f.pk exists (-f replaces it)"})),
         1,
         {{"f", abc}, {"f.pk", "old"}}},
        {"the last -S counts",
         "tavolpack",
         f,
         {"-S", ".a", "-S", ".b", "-k", "f"},
         on_err(abc_lines),
         0,
         {{"f", abc}, {"f.b", abc_packed}}},
        {"-S empty",
         "tavolpack",
         f,
         {"-k", "-S", "", "f"},
         refused("error: -S takes a suffix, not an empty one"),
         2,
         f},
        {"--suffix= empty",
         "tavolpack",
         f,
         {"--suffix=", "-k", "f"},
         refused("error: -S takes a suffix, not an empty one"),
         2,
         f},
        {"-S with a folder",
         "tavolpack",
         {{"f", abc}, {"a/", ""}},
         {"-k", "-S", "a/b", "f"},
         refused("error: -S takes a suffix without a folder, not a/b"),
         2,
         {{"f", abc}, {"a/", ""}}},
        {"-S a folder alone",
         "tavolpack",
         f,
         {"-S", "/", "f"},
         refused("error: -S takes a suffix without a folder, not /"),
         2,
         f},
        {"-S without its value", "tavolpack", f, {"f", "-S"}, refused("error: -S needs a value"), 2, f},
        {.name = "-S with a Windows folder",
         .program = "tavolpack",
         .before = f,
         .args = {"-k", "-S", "a\\b", "f"},
         .out = refused("error: -S takes a suffix without a folder, not a\\b"),
         .status = 2,
         .after = f,
         .windows_only = true},
    };
    for (const auto& c : cases)
        run_case(c);
}

// The output name follows from the FILE's name, the suffix in force and -k. With .tvl in force,
// f.tvl gives f, while f.lz is decoded in place, or to f.lz.out with -k. With -S .pk in force,
// f.pk gives f and f.tvl is the one without a suffix. An explicit -o OUT overrides this and leaves
// the FILE where it is.
TEST(TavolpackNames, DecodeTakesTheSuffixOff) {
    // -d on NAME.SUF writes NAME and then removes NAME.SUF, unless -k; an
    // existing NAME is replaced only with -f. A FILE without the suffix is
    // decoded in place, and -d -k writes FILE.out beside it.
    const std::string done = decoded_ok("f.tvl", 7, 38);
    // Two outcomes need care when the table is changed. -f replaces an existing file but not a
    // folder of that name, which stays an error with status 1. In the case with a.tvl.tvl and
    // a.tvl, the second FILE doesn't exist at the start: the first decoding makes it. The 17 bytes
    // of example_as_literals become the 11 of `example`, and those become the 38 of
    // example_decoded under the name a. Run side by side under -T 4, the second decoding could
    // look for a.tvl before it is there.
    const e2e_case cases[] = {
        {"-d NAME.tvl", "tavolpack", {{"f.tvl", example}}, {"-d", "f.tvl"}, on_err(done), 0, {{"f", example_decoded}}},
        {"-d -k NAME.tvl keeps it",
         "tavolpack",
         {{"f.tvl", example}},
         {"-dk", "f.tvl"},
         on_err(done),
         0,
         {{"f.tvl", example}, {"f", example_decoded}}},
        {"-d NAME.tvl, NAME exists",
         "tavolpack",
         {{"f.tvl", example}, {"f", "old"}},
         {"-d", "f.tvl"},
         on_err(decode_start("f.tvl") + lines({"error: f exists (-f replaces it)"})),
         1,
         {{"f.tvl", example}, {"f", "old"}}},
        {"-d -k NAME.tvl, NAME exists",
         "tavolpack",
         {{"f.tvl", example}, {"f", "old"}},
         {"-d", "-k", "f.tvl"},
         on_err(decode_start("f.tvl") + lines({"error: f exists (-f replaces it)"})),
         1,
         {{"f.tvl", example}, {"f", "old"}}},
        {"-df NAME.tvl, NAME exists",
         "tavolpack",
         {{"f.tvl", example}, {"f", "old"}},
         {"-df", "f.tvl"},
         on_err(done),
         0,
         {{"f", example_decoded}}},
        {"-dfk NAME.tvl, NAME exists",
         "tavolpack",
         {{"f.tvl", example}, {"f", "old"}},
         {"-dfk", "f.tvl"},
         on_err(done),
         0,
         {{"f.tvl", example}, {"f", example_decoded}}},
        {"-df NAME.tvl, NAME a folder",
         "tavolpack",
         {{"f.tvl", example}, {"f/", ""}},
         {"-df", "f.tvl"},
         on_err(decode_start("f.tvl") + lines({"error: f is not a regular file"})),
         1,
         {{"f.tvl", example}, {"f/", ""}}},
        {"-d NAME.tvl in a folder",
         "tavolpack",
         {{"sub/", ""}, {"sub/f.tvl", example}},
         {"-d", "sub/f.tvl"},
         on_err(decoded_ok("sub/f.tvl", 7, 38)),
         0,
         {{"sub/", ""}, {"sub/f", example_decoded}}},
        {"-d NAME.tvl, not well-formed",
         "tavolpack",
         {{"t.tvl", text_file}},
         {"-d", "t.tvl"},
         on_err(lines({"filename: t.tvl", "error: t.tvl: " + text_file_verdict + " (-f decodes it anyway)"})),
         1,
         {{"t.tvl", text_file}}},
        {"-d -o OUT keeps NAME.tvl",
         "tavolpack",
         {{"f.tvl", example}},
         {"-d", "-o", "out", "f.tvl"},
         on_err(done),
         0,
         {{"f.tvl", example}, {"out", example_decoded}}},
        {"-d -S SUF",
         "tavolpack",
         {{"f.pk", example}},
         {"-d", "-S", ".pk", "f.pk"},
         on_err(decoded_ok("f.pk", 7, 38)),
         0,
         {{"f", example_decoded}}},
        {"-d -S SUF: a .tvl is decoded in place",
         "tavolpack",
         {{"f.tvl", example}},
         {"-d", "-S", ".pk", "f.tvl"},
         on_err(done),
         0,
         {{"f.tvl", example_decoded}}},
        {"-d, no suffix: in place",
         "tavolpack",
         {{"f.lz", example}},
         {"-d", "f.lz"},
         on_err(decoded_ok("f.lz", 7, 38)),
         0,
         {{"f.lz", example_decoded}}},
        {"-d -k, no suffix: FILE.out",
         "tavolpack",
         {{"f.lz", example}},
         {"-dk", "f.lz"},
         on_err(decoded_ok("f.lz", 7, 38)),
         0,
         {{"f.lz", example}, {"f.lz.out", example_decoded}}},
        // The suffix alone names nothing to write: in place.
        {"-d on the suffix alone",
         "tavolpack",
         {{".tvl", example}},
         {"-d", ".tvl"},
         on_err(decoded_ok(".tvl", 7, 38)),
         0,
         {{".tvl", example_decoded}}},
        {"-d, several, side by side",
         "tavolpack",
         {{"a.tvl", example}, {"b.tvl", abc_packed}, {"c", example}},
         {"-q", "-T", "4", "-d", "a.tvl", "b.tvl", "c"},
         "",
         0,
         {{"a", example_decoded}, {"b", abc}, {"c", example_decoded}}},
        // The result of one is another FILE given: one after the other.
        {"-d, NAME.tvl and NAME given both",
         "tavolpack",
         {{"a.tvl.tvl", example_as_literals}},
         {"-q", "-T", "4", "-d", "a.tvl.tvl", "a.tvl"},
         "",
         0,
         {{"a", example_decoded}}},
        {"-t leaves NAME.tvl",
         "tavolpack",
         {{"f.tvl", example}},
         {"-t", "f.tvl"},
         on_err(lines({"f.tvl: ok (38 bytes)"})),
         0,
         {{"f.tvl", example}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

namespace {

// A case with a second name for one of its files: `link` is made a hard
// link to `target` after the files are laid out.
struct linked_case {
    // Shown by SCOPED_TRACE with a failed check, so that a failure can be traced to its row in the
    // table.
    const char* name;
    // The files without the second name: run_linked adds that one itself, since a tree gives
    // contents by name and can't say that two names share one file.
    tree before;
    // Both are relative to the scratch folder. `target` has to be among the names in `before`, and
    // `link` must not be, or making the link fails before the program is run.
    std::string target, link;
    std::vector<std::string> args;
    console out;
    int status;
    // Must list the linked name too. Its contents show whether the link was broken: after "-f f"
    // the name f has abc_packed and g still has abc, which can't be so while both are names of one
    // file.
    tree after;
};

// Lays out the files, links them, runs tavolpack in the scratch folder and compares both streams,
// the status and the files left. The program is run in that folder so that the FILE names in its
// messages are the short ones of the table.
void run_linked(const linked_case& c) {
    SCOPED_TRACE(c.name);
    scratch s;
    s.lay_out(c.before);
    // Has to come after lay_out, as a hard link needs a file to point to. This overload throws
    // when the link can't be made, so a file system without hard links fails the test here and
    // doesn't let it go on with a single name.
    fs::create_hard_link(s.dir / c.target, s.dir / c.link);
    result r = run(tool("tavolpack"), c.args, s.dir);
    EXPECT_EQ(r.out, c.out.out);
    EXPECT_EQ(r.err, c.out.err);
    EXPECT_EQ(r.status, c.status);
    expect_files(s.files(), c.after);
}

}  // namespace

// What counts is whether the run would touch the name given. Writing in place replaces it and -d
// on f.tvl removes it, so both are refused without -f. With -k, -o or -t the FILE stays as it is,
// and a second name is no hindrance.
TEST(TavolpackNames, HardLinksAreBrokenOnlyWithForce) {
    // A FILE with other names is neither replaced nor removed unless -f;
    // with -f the name given takes the new file and the others keep the
    // old bytes, as a rename over one name leaves them.
    const std::string links_1 = "error: f has 1 other link; not changed (-f breaks it)";
    // A refusal here is the error line alone, without "filename: f" in front, so the links are
    // looked at before the work on the FILE is announced. The last case gives two FILEs: f is
    // refused, k is still packed, and the status is 1 for the one that failed.
    const linked_case cases[] = {
        {"in place", {{"f", abc}}, "f", "g", {"f"}, on_err(lines({links_1})), 1, {{"f", abc}, {"g", abc}}},
        {"in place with -f",
         {{"f", abc}},
         "f",
         "g",
         {"-f", "f"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc_packed}, {"g", abc}}},
        {"-k touches no FILE",
         {{"f", abc}},
         "f",
         "g",
         {"-k", "f"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc}, {"g", abc}, {"f.tvl", abc_packed}}},
        {"-o touches no FILE",
         {{"f", abc}},
         "f",
         "g",
         {"-o", "out", "f"},
         on_err(tavolpack_ok("f", 12, 6)),
         0,
         {{"f", abc}, {"g", abc}, {"out", abc_packed}}},
        {"-d in place",
         {{"f", example}},
         "f",
         "g",
         {"-d", "f"},
         on_err(lines({links_1})),
         1,
         {{"f", example}, {"g", example}}},
        {"-df in place",
         {{"f", example}},
         "f",
         "g",
         {"-df", "f"},
         on_err(decoded_ok("f", 7, 38)),
         0,
         {{"f", example_decoded}, {"g", example}}},
        {"-d NAME.tvl: removed",
         {{"f.tvl", example}},
         "f.tvl",
         "g",
         {"-d", "f.tvl"},
         on_err(lines({"error: f.tvl has 1 other link; not changed (-f breaks it)"})),
         1,
         {{"f.tvl", example}, {"g", example}}},
        {"-df NAME.tvl: the other name keeps it",
         {{"f.tvl", example}},
         "f.tvl",
         "g",
         {"-df", "f.tvl"},
         on_err(decoded_ok("f.tvl", 7, 38)),
         0,
         {{"f", example_decoded}, {"g", example}}},
        {"-d -k NAME.tvl touches no FILE",
         {{"f.tvl", example}},
         "f.tvl",
         "g",
         {"-dk", "f.tvl"},
         on_err(decoded_ok("f.tvl", 7, 38)),
         0,
         {{"f.tvl", example}, {"g", example}, {"f", example_decoded}}},
        {"-t",
         {{"f.tvl", example}},
         "f.tvl",
         "g",
         {"-t", "f.tvl"},
         on_err(lines({"f.tvl: ok (38 bytes)"})),
         0,
         {{"f.tvl", example}, {"g", example}}},
        {"-q keeps the error",
         {{"f", abc}, {"k", line_ends}},
         "f",
         "g",
         {"-q", "f", "k"},
         on_err(lines({links_1})),
         1,
         {{"f", abc}, {"g", abc}, {"k", line_ends_packed}}},
    };
    for (const auto& c : cases)
        run_linked(c);
    // Two other names: the plural.
    scratch s;
    // The count in the message leaves out the name given. f, g and h are three names of one file,
    // so f has 2 others, and both "links" and "them" change with the number. linked_case holds one
    // link, which is why this run is written out by hand.
    s.write("f", abc);
    fs::create_hard_link(s.dir / "f", s.dir / "g");
    fs::create_hard_link(s.dir / "f", s.dir / "h");
    result r = run(tool("tavolpack"), {"f"}, s.dir);
    EXPECT_EQ(r.err, lines({"error: f has 2 other links; not changed (-f breaks them)"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // A refused run leaves the three names with the old bytes, and the exact list of files also
    // shows that no result was left beside them.
    expect_files(s.files(), {{"f", abc}, {"g", abc}, {"h", abc}});
}

// The result with one thread is the measure, and four spellings of zero are held against it: a
// separate value, the long option, a bundled -qT0, and 00. What is compared is the output; the
// number of threads started isn't observed.
TEST(TavolpackNames, ThreadsZeroIsOneAProcessor) {
    // -T 0 takes one thread a processor (at most 64), and packs the same
    // bytes as every other number.
    const std::string contents = text_like(600000, 5);
    scratch s;
    s.write("f", contents);
    result one = run(tool("tavolpack"), {"-q", "-T", "1", "-o", "one", "f"}, s.dir);
    // ASSERT and not EXPECT: without a good reference file the comparisons below would mean
    // nothing.
    ASSERT_EQ(one.status, 0);
    const std::string packed = s.read("one");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-q", "-T", "0", "-o", "zero", "f"},
                                               {"-q", "--threads=0", "-o", "zero", "f"},
                                               {"-qT0", "-o", "zero", "f"},
                                               {"-q", "-T", "00", "-o", "zero", "f"}}) {
        SCOPED_TRACE(args[1]);
        result r = run(tool("tavolpack"), args, s.dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both packed files in full
        // when they differ.
        EXPECT_TRUE(s.read("zero") == packed);
        // Makes the next spelling write its own file. Left in place, the old "zero" would be an
        // existing output met without -f, or could be read as the result of a run that wrote
        // nothing.
        fs::remove(s.dir / "zero");
    }
    // With several FILEs the threads go to files side by side, so zero is tried there as well. 65
    // is the first number over the limit and is refused as a command line, with status 2 and f
    // unchanged.
    const e2e_case cases[] = {
        {"-T 0, several side by side",
         "tavolpack",
         {{"a", abc}, {"b", line_ends}, {"c", abc}},
         {"-q", "-T", "0", "a", "b", "c"},
         "",
         0,
         {{"a", abc_packed}, {"b", line_ends_packed}, {"c", abc_packed}}},
        {"-T 65",
         "tavolpack",
         {{"f", abc}},
         {"-T", "65", "f"},
         refused("error: -T takes a number of threads from 0 to 64, not 65"),
         2,
         {{"f", abc}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

// The cases are built anew for each of the nine modes, with the mode's options in front of the
// name. Expected text, status and files don't depend on the mode. For -o out this means that no
// file "out" may appear, and for -f and -df that force doesn't lift this refusal.
TEST(TavolpackNames, NoRegularFileHasOneLineInEveryMode) {
    // A folder, a FIFO or a device is "not a regular file" whether it is
    // packed, decoded, checked, kept or written elsewhere; nothing is
    // opened that could block, and nothing is made.
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-k"}, {"-o", "out"}, {"-t"}, {"-d"}, {"-d", "-k"}, {"-d", "-o", "out"}, {"-f"}, {"-df"}};
    for (const auto& mode : modes) {
        // Joins the options for the trace, so "-d" and "-k" are shown as "mode -d -k ". The first
        // mode has no options and packs in place.
        std::string shown;
        for (const std::string& a : mode)
            shown += a + " ";
        SCOPED_TRACE("mode " + shown);
        // Puts the FILE after the options of the mode. The order matters for {"-o", "out"}, where
        // the word after -o is its value. `mode` is captured by reference and copied into `args`,
        // so the shared list stays as it is for the next case.
        auto with = [&](std::vector<std::string> files) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), files.begin(), files.end());
            return args;
        };
        // -o takes one FILE: each kind of file apart.
        const e2e_case cases[] = {
            {"a folder",
             "tavolpack",
             {{"d/", ""}},
             with({"d"}),
             on_err(lines({"error: d is not a regular file"})),
             1,
             {{"d/", ""}}},
            {"a folder, NAME.tvl",
             "tavolpack",
             {{"d.tvl/", ""}},
             with({"d.tvl"}),
             on_err(lines({"error: d.tvl is not a regular file"})),
             1,
             {{"d.tvl/", ""}}},
            {.name = "a FIFO",
             .program = "tavolpack",
             .before = {{"p", "<special file>"}},
             .args = with({"p"}),
             .out = on_err(lines({"error: p is not a regular file"})),
             .status = 1,
             .after = {{"p", "<special file>"}},
             .posix_only = true},
            {.name = "a FIFO, NAME.tvl",
             .program = "tavolpack",
             .before = {{"p.tvl", "<special file>"}},
             .args = with({"p.tvl"}),
             .out = on_err(lines({"error: p.tvl is not a regular file"})),
             .status = 1,
             .after = {{"p.tvl", "<special file>"}},
             .posix_only = true},
            {.name = "a device",
             .program = "tavolpack",
             .before = {},
             .args = with({"/dev/null"}),
             .out = on_err(lines({"error: /dev/null is not a regular file"})),
             .status = 1,
             .after = {},
             .posix_only = true},
            {.name = "a link to a folder",
             .program = "tavolpack",
             .before = {{"d/", ""}, {"l", "-> d"}},
             .args = with({"l"}),
             .out = on_err(lines({"error: l is not a regular file"})),
             .status = 1,
             .after = {{"d/", ""}, {"l", "-> d"}},
             .posix_only = true},
            {.name = "a device name",
             .program = "tavolpack",
             .before = {},
             .args = with({"nul"}),
             .out = on_err(lines({"error: nul is not a regular file"})),
             .status = 1,
             .after = {},
             .windows_only = true},
        };
        // Runs inside the loop over the modes, while the trace with the mode is still in force;
        // without it a failure would name the kind of file but not the options.
        for (const auto& c : cases)
            run_case(c);
    }
}

// The end state can't show in which order the two names changed, so the program is watched at its
// calls that remove a file. A second run then makes that removal fail, to see what is left behind.
TEST(TavolpackNames, NameIsWholeBeforeTheSuffixedFileGoes) {
    // -d on NAME.tvl: NAME is in place, whole, before NAME.tvl is removed,
    // and a removal that fails leaves both, with a failure.
    std::string why;
    // Where calls can't be held, the test is skipped with the reason given in `why`.
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    const std::string decoded = std::string(200000, 'z');
    scratch s;
    // The packed file is made by the program itself with -k. After that f is removed, because -d
    // without -f would refuse to write over it.
    s.write("f", decoded);
    ASSERT_EQ(run(tool("tavolpack"), {"-q", "-k", "f"}, s.dir).status, 0);
    const std::string packed = s.read("f.tvl");
    fs::remove(s.dir / "f");
    bool seen = false;
    // Both unlink and unlinkat are named, since a file can be removed through either. The first
    // lambda tells whether f has its name yet. The second looks at both files and records that it
    // ran.
    result r = run_holding(
        tool("tavolpack"), {"-q", "-d", "f.tvl"}, s.dir, "unlink,unlinkat", 1, 1000000,
        [&] { return fs::exists(s.dir / "f"); },
        [&](int) {
            seen = true;
            EXPECT_TRUE(s.read("f") == decoded) << "NAME is whole once it has its name";
            EXPECT_TRUE(s.read("f.tvl") == packed) << "NAME.tvl is there until NAME is";
        });
    // Without this check the test would pass if the second lambda had not been called, as the
    // comparisons stand inside it.
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The brackets round tree{...} are needed where its list has commas: the preprocessor would
    // take those as separators between macro arguments.
    EXPECT_TRUE(s.files() == (tree{{"f", decoded}}));

    // Puts the start back for the second run: the first one left f and removed f.tvl.
    fs::remove(s.dir / "f");
    s.write("f.tvl", packed);
    // The removal is made to fail with EACCES, after the decoded file has its name. Both size
    // lines are therefore printed before the error, and the compress size is again the file
    // without its four header bytes.
    r = run_failing(tool("tavolpack"), {"-d", "f.tvl"}, s.dir, "unlink,unlinkat", 1, "EACCES");
    EXPECT_EQ(r.err, lines({"filename: f.tvl"}) + size_line("compress size", packed.size() - 4) +
                         size_line("original size", decoded.size()) +
                         lines({"error: can't remove f.tvl: Permission denied"}));
    EXPECT_EQ(r.status, 1);
    // A failed removal doesn't take the result back: f stays whole beside the packed file, and the
    // status of 1 reports that the job wasn't finished.
    EXPECT_TRUE(s.files() == (tree{{"f", decoded}, {"f.tvl", packed}}));
}

// The option texts are given as they stand in the help, short and long form together, so a renamed
// option has to be changed here too.
TEST(TavolpackNames, HelpTellsTheSuffix) {
    expect_help_for("tavolpack", {}, {{"-h"}, {"--help"}}, tavolpack_usage,
                    {"-S, --suffix SUF", "-k, --keep", "-T, --threads N", "-d, --decompress"}, "");
}
