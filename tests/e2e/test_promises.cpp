// The promises every program keeps, one table a promise: a row for each
// program (and for each way a program keeps it, where there is more than
// one), with that program's own console bytes, exit status and files. A
// promise's test body says what the promise is; its rows say what each
// program prints and leaves. What only one program does is tested in that
// program's own file.
//
// The tables, in this order: special files as input, odd names, long names,
// wildcards, device names; a full disk, too little memory, files past the
// format's 4 GiB, the file size limit, a failed flush; signals, a console
// nobody reads, standard streams closed, a console that fails; files
// changed by another program meanwhile, second names of a file, another
// user's files, ACLs and attributes, permission bits, an input that cannot
// be deleted.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

// The whole file: nothing here is of use elsewhere.
namespace {

// One program's row under one promise: what the run starts from, its command
// line, and what it must give. What only a run can tell beforehand (the
// bytes another run packs to, say) is checked by `more`.
struct promise_row {
    const char* program = nullptr;  // for tool()
    const char* name = nullptr;     // the row's own case, in the test's name
    tree before = {};               // as scratch::lay_out() makes it
    std::vector<std::string> args = {};
    std::optional<console> out = std::nullopt;  // all of standard output and standard error, byte for byte
    int status = 0;
    std::optional<tree> after = std::nullopt;  // every file in the scratch folder afterwards, nothing more
    // Set-up of the row's own once `before` is laid out (a file only a run
    // can make, say); a reason it gives skips the row.
    std::function<std::string(const scratch&)> prepare = nullptr;
    // Checks of the row's own after those of `out`, `status` and `after`.
    std::function<void(const scratch&, const result&)> more = nullptr;
    bool posix_only = false;  // not run for Windows programs
};

void PrintTo(const promise_row& r, std::ostream* os) { *os << r.program << ": " << r.name; }

// The rows of promises that need more than a promise_row hold it as `r`.
template <typename T>
requires requires(const T& t) { t.r; }
void PrintTo(const T& t, std::ostream* os) { PrintTo(t.r, os); }

const promise_row& row_of(const promise_row& r) { return r; }
template <typename T>
const promise_row& row_of(const T& t) {
    return t.r;
}

// "tavolpack" and "-o, two FILEs" as a test name: tavolpack_o_two_FILEs.
std::string identifier(const std::string& program, const std::string& name) {
    std::string id = program + "_";
    for (char ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            id += ch;
        else if (ch == '*')
            id += "star";
        else if (ch == '?')
            id += "qmark";
        else if (id.back() != '_')
            id += '_';
    }
    while (id.back() == '_')
        id.pop_back();
    return id;
}

template <typename T>
std::string named_by_row(const testing::TestParamInfo<T>& info) {
    const promise_row& r = row_of(info.param);
    return identifier(r.program, r.name);
}

std::string named_by_case(const testing::TestParamInfo<e2e_case>& info) {
    const e2e_case& c = info.param;
    return identifier(c.program, c.name) + (c.windows_only ? "_on_Windows" : "");
}

// `c`, run for POSIX programs only, or for Windows programs only.
e2e_case on_posix(e2e_case c) {
    c.posix_only = true;
    return c;
}
e2e_case on_windows(e2e_case c) {
    c.windows_only = true;
    return c;
}

// Lays out r.before in `s` and makes the row's own set-up. False when the
// row is not run here: `why` says why, or a failure was recorded.
bool set_up(const promise_row& r, const scratch& s, std::string& why) {
    if (r.posix_only && testing_windows()) {
        why = "for POSIX programs";
        return false;
    }
    s.lay_out(r.before);
    if (r.prepare)
        why = r.prepare(s);
    return why.empty() && !testing::Test::HasFatalFailure();
}

// In a test's body: set_up(), or skip the test with the reason (or end it
// on the failure recorded).
#define SET_UP_OR_SKIP(r, s)           \
    do {                               \
        std::string why_;              \
        if (!set_up((r), (s), why_)) { \
            if (!why_.empty())         \
                GTEST_SKIP() << why_;  \
            return;                    \
        }                              \
    } while (0)

void expect_row(const promise_row& r, const scratch& s, const result& got) {
    if (r.out) {
        EXPECT_EQ(got.out, r.out->out);
        EXPECT_EQ(got.err, r.out->err) << "standard error";
    }
    EXPECT_EQ(got.status, r.status) << got.out << got.err;
    if (r.after)
        expect_files(s.files(), *r.after);
    if (r.more)
        r.more(s, got);
}

// A row of plain runs: skipped where it is not run, else run_case().
#define RUN_CASE_OR_SKIP(c)                                                                   \
    do {                                                                                      \
        if (!runs_here(c)) {                                                                  \
            GTEST_SKIP() << ((c).posix_only ? "for POSIX programs" : "for Windows programs"); \
        }                                                                                     \
        run_case(c);                                                                          \
    } while (0)

// Whether a non-empty file whose name ends in `suffix` stands in the
// scratch folder.
std::function<bool(const scratch&)> made(const char* suffix) {
    return [suffix](const scratch& s) { return new_file_ending_in(s.dir, suffix); };
}

// What tavolpack packs `data` to, run in a scratch folder of its own.
std::string packed_by_tavolpack(const std::string& data) {
    scratch ref;
    ref.write("f", data);
    EXPECT_EQ(run(tool("tavolpack"), {"-q", "f"}, ref.dir).status, 0);
    return ref.read("f");
}

std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// ---------------------------------------------------------------------------
// Special files given as input: a folder, a FIFO, a device or a link is
// never read as data (a FIFO opened would block until a writer came).

class SpecialFiles : public testing::TestWithParam<e2e_case> {};

TEST_P(SpecialFiles, AreNotTakenForData) { RUN_CASE_OR_SKIP(GetParam()); }

std::vector<e2e_case> special_files() {
    const std::string bank = "an existing bank";
    return {
        {"directory",
         "tabsplit",
         {{"dir/", ""}},
         {"dir"},
         lines({"catch dir: " + system_text("Is a directory", "Access denied.")}),
         0,
         {{"dir/", ""}}},
        // Neither is read, so neither blocks the run.
        {"a FIFO and /dev/null",
         "tabsplit",
         {{"fifo.bin", "<special file>"}},
         {"fifo.bin", "/dev/null"},
         lines({"catch fifo.bin: Invalid argument", "catch /dev/null: Invalid argument"}),
         0,
         {{"fifo.bin", "<special file>"}},
         true},

        {"a folder is not opened",
         "tavolext",
         {{"dir/", ""}},
         {"dir"},
         banner + lines({"error: can't open dir"}),
         254,
         {{"dir/", ""}}},
        // Opened, it would block until a writer came.
        {"a FIFO is not opened",
         "tavolext",
         {{"fifo", "<special file>"}},
         {"fifo"},
         banner + lines({"error: can't open fifo"}),
         254,
         {{"fifo", "<special file>"}},
         true},
        {"dangling link",
         "tavolext",
         {{"link.bin", "-> nowhere"}},
         {"link.bin"},
         banner + lines({"error: can't open link.bin"}),
         254,
         {{"link.bin", "-> nowhere"}}},
        {"symbolic link: the link is replaced, its target kept",
         "tavolext",
         {{"target.bin", example}, {"link.bin", "-> target.bin"}},
         {"link.bin"},
         tavolext_ok("link.bin", 7, 38),
         0,
         {{"target.bin", example}, {"link.bin", example_decoded}},
         true},

        {"folder as a piece",
         "tabjoin",
         {{"d/", ""}},
         {"b.bin", "d"},
         on_err(lines({"error: d is not a regular file"})),
         1,
         {{"d/", ""}}},
        {"FIFO as a piece",
         "tabjoin",
         {{"p", "<special file>"}},
         {"b.bin", "p"},
         on_err(lines({"error: p is not a regular file"})),
         1,
         {{"p", "<special file>"}},
         true},
        {"folder as the bank",
         "tabjoin",
         {{"d/", ""}, {"x", "abc"}},
         {"d", "x"},
         on_err(lines({"error: d is not a regular file"})),
         1,
         {{"d/", ""}, {"x", "abc"}}},
        {"FIFO as the bank",
         "tabjoin",
         {{"p", "<special file>"}, {"x", "abc"}},
         {"p", "x"},
         on_err(lines({"error: p is not a regular file"})),
         1,
         {{"p", "<special file>"}, {"x", "abc"}},
         true},
        // A link is a link, whatever it leads to; Windows programs under
        // wine see through links and never meet one.
        {"link to a bank as the bank",
         "tabjoin",
         {{"b.bin", bank}, {"l.bin", "-> b.bin"}, {"x", "abc"}},
         {"l.bin", "x"},
         on_err(lines({"error: l.bin is not a regular file"})),
         1,
         {{"b.bin", bank}, {"l.bin", "-> b.bin"}, {"x", "abc"}},
         true},
        {"dangling link as the bank",
         "tabjoin",
         {{"l.bin", "-> new.bin"}, {"x", "abc"}},
         {"l.bin", "x"},
         on_err(lines({"error: l.bin is not a regular file"})),
         1,
         {{"l.bin", "-> new.bin"}, {"x", "abc"}},
         true},

        {"a folder",
         "tavolpack",
         {{"dir/", ""}},
         {"dir"},
         on_err(lines({"error: dir is not a regular file"})),
         1,
         {{"dir/", ""}}},
        {"FIFO",
         "tavolpack",
         {{"p", "<special file>"}},
         {"p"},
         on_err(lines({"error: p is not a regular file"})),
         1,
         {{"p", "<special file>"}},
         true},
        // A link is a link, whatever it leads to (see tabjoin's).
        {"dangling link",
         "tavolpack",
         {{"l", "-> nowhere"}},
         {"l"},
         on_err(lines({"error: l is not a regular file"})),
         1,
         {{"l", "-> nowhere"}},
         true},
        {"link to a regular file",
         "tavolpack",
         {{"t", "abcabcabc"}, {"l", "-> t"}},
         {"l", "/dev/null"},
         on_err(lines({"error: l is not a regular file", "error: /dev/null is not a regular file"})),
         1,
         {{"t", "abcabcabc"}, {"l", "-> t"}},
         true},
    };
}

INSTANTIATE_TEST_SUITE_P(, SpecialFiles, testing::ValuesIn(special_files()), named_by_case);

// ---------------------------------------------------------------------------
// Odd names: non-ASCII ones, and names with quotes, blanks, "%" and a
// leading "-", are taken and printed as they are.

class OddNames : public testing::TestWithParam<e2e_case> {};

TEST_P(OddNames, AreTakenAsTheyAre) { RUN_CASE_OR_SKIP(GetParam()); }

std::vector<e2e_case> odd_names() {
    const std::string odd_base = odd_name_base();
    const std::string odd = odd_base + ".bin";
    const std::string donnees =
        "donn\xC3\xA9"
        "es";
    return {
        {"non-ASCII name",
         "tabsplit",
         {{donnees + ".bin", sound}},
         {donnees + ".bin"},
         head + lines({"| 0x00028 |   100 |   donn\xC3\xA9"
                       "es.000 |",
                       "| 0x0008c |   200 |   donn\xC3\xA9"
                       "es.001 |",
                       "| 0x00154 |     5 |   donn\xC3\xA9"
                       "es.002 |",
                       bottom}),
         0,
         sound_files(donnees)},
        {"odd name",
         "tabsplit",
         {{odd, two_pieces}},
         {odd},
         head + lines({"| 0x00028 |     2 | " + odd_base + ".000 |", "| 0x0002a |     1 | " + odd_base + ".001 |",
                       bottom}),
         0,
         {{odd, two_pieces}, {odd_base + ".000", "ab"}, {odd_base + ".001", "c"}}},
        // A Windows command line cannot carry bytes that are not UTF-8.
        {"not UTF-8",
         "tabsplit",
         {{"a.bin", sound}},
         {"a\xFF.bin", "\xED\xA0\x80.bin"},
         lines({"catch 4invalid UTF-8 sequence", "catch 4invalid UTF-8 sequence"}),
         0,
         {{"a.bin", sound}},
         true},

        {"non-ASCII name",
         "tavolext",
         {{"donn\xC3\xA9"
           "es.bin",
           example}},
         {"donn\xC3\xA9"
          "es.bin"},
         tavolext_ok("donn\xC3\xA9"
                     "es.bin",
                     7, 38),
         0,
         {{"donn\xC3\xA9"
           "es.bin",
           example_decoded}}},
        {"odd name", "tavolext", {{odd, example}}, {odd}, tavolext_ok(odd, 7, 38), 0, {{odd, example_decoded}}},

        // A name that starts with "-" comes after "--".
        {"odd names",
         "tabjoin",
         {{odd, "abc"}},
         {"--", odd_base + ".bank", odd},
         head + lines({"| 0x00028 |     3 | " + odd_base + ".000 |", bottom}),
         0,
         {{odd, "abc"}, {odd_base + ".bank", bytes({0x00, 0x03}) + std::string(38, '\0') + "abc"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(, OddNames, testing::ValuesIn(odd_names()), named_by_case);

// ---------------------------------------------------------------------------
// Long names: a name of 250 bytes, near the file system's limit of 255,
// leaves no room for a suffix; the file written beside it has a short name
// of its own.

struct long_name_row {
    promise_row r = {};
    const char* tmpfs = nullptr;  // a tmpfs of 64 KiB mounted here first
};

class LongNames : public testing::TestWithParam<long_name_row> {};

TEST_P(LongNames, LeaveRoomForTheFileBeside) {
    const long_name_row& row = GetParam();
    scratch s;
    if (row.tmpfs)
        E2E_MOUNT_TMPFS_OR_SKIP(s, row.tmpfs, "64k");
    SET_UP_OR_SKIP(row.r, s);
    expect_row(row.r, s, run(tool(row.r.program), row.r.args, s.dir));
}

std::vector<long_name_row> long_names() {
    const std::string n246(246, 'n');
    const std::string name = n246 + ".bin";  // 250 bytes
    return {
        // Decoded across file systems: staged beside the input.
        {.r = {.program = "tavolext",
               .name = "across file systems",
               .before = {{"other/" + name, example}},
               .args = {"other/" + name},
               .out = tavolext_ok("other/" + name, 7, 38),
               .after = tree{{"other/", ""}, {"other/" + name, example_decoded}}},
         .tmpfs = "other"},
        {.r = {.program = "tabjoin",
               .name = "a bank of 250 bytes",
               .before = {{name, "the old bank"}, {"p", "abc"}},
               .args = {name, "p"},
               .out = head + lines({"| 0x00028 |     3 | " + n246 + ".000 |", bottom}),
               .after = tree{{name, joined_bank({"abc"})}, {"p", "abc"}}}},
        {.r = {.program = "tavolpack",
               .name = "a file of 250 bytes",
               .before = {{name, abc}},
               .args = {name},
               .out = on_err(tavolpack_ok(name, 12, 6)),
               .after = tree{{name, abc_packed}}}},
    };
}

INSTANTIATE_TEST_SUITE_P(, LongNames, testing::ValuesIn(long_names()), named_by_row<long_name_row>);

// ---------------------------------------------------------------------------
// Wildcards: Windows programs that take several files (tabjoin, tavolpack)
// expand "*" and "?" themselves, in byte order, with the pattern's folder in
// front, and a pattern that matches nothing stays a name; on POSIX the shell
// has done that, and every program takes a name as it is.

class Wildcards : public testing::TestWithParam<e2e_case> {};

TEST_P(Wildcards, AreExpandedOnlyWhereTheShellDoesNot) { RUN_CASE_OR_SKIP(GetParam()); }

std::vector<e2e_case> wildcards() {
    const tree p{{"p.000", "abc"}, {"p.001", "de"}};
    // "p.B" before "p.a": byte order, not the order that ignores case.
    const tree cased{{"p.a", "abc"}, {"p.B", "de"}};
    const tree in_folder{{"d/", ""}, {"d/p.000", "abc"}, {"d/p.001", "de"}};
    const tree files = {{"b.tvl", example},    {"a.tvl", empty_packed}, {"Z.tvl", "abc"},
                        {"a1.tvl", trailing},  {"c.txt", text_file},    {"sub/", ""},
                        {"sub/x.tvl", example}};
    auto listing_of_out = [](std::initializer_list<unsigned> sizes) {
        std::string out = head;
        unsigned offset = 0x28, number = 0;
        for (unsigned size : sizes) {
            out += row(offset, size, piece_name("out", number++));
            offset += size;
        }
        return out + lines({bottom});
    };
    auto plus = [](tree t, const std::string& name, const std::string& contents) {
        t[name] = contents;
        return t;
    };
    return {
        {"wildcards are not expanded",
         "tabsplit",
         {{"a.bin", sound}},
         {"*.bin"},
         lines({"catch *.bin: " + system_text("No such file or directory", "Invalid name.")}),
         0,
         {{"a.bin", sound}}},
        {"wildcards are not expanded",
         "tavolext",
         {{"a.bin", example}},
         {"*.bin"},
         banner + lines({"error: can't open *.bin"}),
         254,
         {{"a.bin", example}}},

        on_windows({"p.*",
                    "tabjoin",
                    p,
                    {"out.bin", "p.*"},
                    listing_of_out({3, 2}),
                    0,
                    plus(p, "out.bin", joined_bank({"abc", "de"}))}),
        // BANK is one name: a pattern there is not spread over pieces.
        on_windows({"a pattern as BANK",
                    "tabjoin",
                    {{"a.bin", joined_bank({"abc", "de", "f"})}, {"b.bin", "xyz"}},
                    {"*.bin"},
                    on_err(lines({"error: can't write *.bin: " + system_text("", "Invalid name.")})),
                    1,
                    {{"a.bin", joined_bank({"abc", "de", "f"})}, {"b.bin", "xyz"}}}),
        on_windows({"p.00?",
                    "tabjoin",
                    p,
                    {"out.bin", "p.00?"},
                    listing_of_out({3, 2}),
                    0,
                    plus(p, "out.bin", joined_bank({"abc", "de"}))}),
        on_windows({"byte order",
                    "tabjoin",
                    cased,
                    {"out.bin", "p.*"},
                    listing_of_out({2, 3}),
                    0,
                    plus(cased, "out.bin", joined_bank({"de", "abc"}))}),
        on_windows({"in a folder",
                    "tabjoin",
                    in_folder,
                    {"out.bin", "d/p.*"},
                    listing_of_out({3, 2}),
                    0,
                    plus(in_folder, "out.bin", joined_bank({"abc", "de"}))}),
        on_windows({"a pattern that matches nothing",
                    "tabjoin",
                    p,
                    {"out.bin", "q.*"},
                    on_err(lines({"error: can't open q.*: Invalid name."})),
                    1,
                    p}),
        on_posix({"p.* is a name",
                  "tabjoin",
                  p,
                  {"out.bin", "p.*"},
                  on_err(lines({"error: can't open p.*: No such file or directory"})),
                  1,
                  p}),
        on_posix({"a file named p.*",
                  "tabjoin",
                  {{"p.*", "abc"}},
                  {"out.bin", "p.*"},
                  listing_of_out({3}),
                  0,
                  {{"p.*", "abc"}, {"out.bin", joined_bank({"abc"})}}}),

        on_windows({"*.tvl",
                    "tavolpack",
                    files,
                    {"-t", "*.tvl"},
                    on_err(lines({"Z.tvl: too short", "a.tvl: ok (0 bytes)", "a1.tvl: " + trailing_verdict,
                                  "b.tvl: ok (38 bytes)"})),
                    1,
                    files}),
        on_windows({"a folder's ?.tvl, ?.txt, and no match",
                    "tavolpack",
                    files,
                    {"-t", "sub/?.tvl", "?.txt", "*.none"},
                    on_err(lines({"sub/x.tvl: ok (38 bytes)", "c.txt: " + text_file_verdict,
                                  "error: can't open *.none: Invalid name."})),
                    1,
                    files}),
        on_posix({"*.tvl",
                  "tavolpack",
                  files,
                  {"-t", "*.tvl"},
                  on_err(lines({"error: can't open *.tvl: No such file or directory"})),
                  1,
                  files}),
        on_posix({"a FILE named *.tvl",
                  "tavolpack",
                  {{"*.tvl", example}, {"a.tvl", example}},
                  {"-t", "*.tvl"},
                  on_err(lines({"*.tvl: ok (38 bytes)"})),
                  0,
                  {{"*.tvl", example}, {"a.tvl", example}}}),
    };
}

INSTANTIATE_TEST_SUITE_P(, Wildcards, testing::ValuesIn(wildcards()), named_by_case);

// ---------------------------------------------------------------------------
// Device names: on Windows NUL, CON, AUX, COM1 are devices, whatever their
// extension, and never a file to read or write (a piece written to CON
// would show among the listing); on POSIX a device node is refused as the
// file it is not, and left as it was. The one device that is an output is
// the null device (-o NUL, -o /dev/null): what goes there is dropped, and
// nothing is replaced.

class WindowsDeviceNames : public testing::TestWithParam<e2e_case> {};

TEST_P(WindowsDeviceNames, AreNoFiles) { RUN_CASE_OR_SKIP(GetParam()); }

std::vector<e2e_case> windows_device_names() {
    return {
        // The banks lie in folders, the pieces go beside them under names
        // that are devices on Windows.
        on_windows(
            {"nul.000",
             "tabsplit",
             {{"nul.d/", ""}, {"nul.d/b", two_pieces}},
             {"nul.d/b"},
             head + lines({"| 0x00028 |     2 |        nul.000 |", "catch Cannot open or create file 'nul.000'"}),
             0,
             {{"nul.d/", ""}, {"nul.d/b", two_pieces}}}),
        on_windows(
            {"con.000",
             "tabsplit",
             {{"con.d/", ""}, {"con.d/b", two_pieces}},
             {"con.d/b"},
             head + lines({"| 0x00028 |     2 |        con.000 |", "catch Cannot open or create file 'con.000'"}),
             0,
             {{"con.d/", ""}, {"con.d/b", two_pieces}}}),
        // Every NUL.nnn is the device: the pieces end at the first.
        on_windows({"nul.000",
                    "tabjoin",
                    {{"nul.d/", ""}},
                    {"nul.d/b"},
                    on_err(lines({"error: nul.000 is not a regular file"})),
                    1,
                    {{"nul.d/", ""}}}),
        on_windows({"CON",
                    "tabjoin",
                    {{"x", "abc"}},
                    {"con", "x"},
                    on_err(lines({"error: con is not a regular file"})),
                    1,
                    {{"x", "abc"}}}),
        on_windows({"NUL with an extension",
                    "tabjoin",
                    {{"x", "abc"}},
                    {"nul.bin", "x"},
                    on_err(lines({"error: nul.bin is not a regular file"})),
                    1,
                    {{"x", "abc"}}}),
        on_windows({"NUL", "tavolpack", {}, {"nul"}, on_err(lines({"error: nul is not a regular file"})), 1, {}}),
        on_windows({"-o NUL",
                    "tavolpack",
                    {{"f", abc}},
                    {"-o", "NUL", "f"},
                    on_err(tavolpack_ok("f", 12, 6)),
                    0,
                    {{"f", abc}}}),
        on_windows({"-o nul.txt, in a folder",
                    "tavolpack",
                    {{"d/", ""}, {"f", abc}},
                    {"-o", "d\\nul.txt", "f"},
                    on_err(tavolpack_ok("f", 12, 6)),
                    0,
                    {{"d/", ""}, {"f", abc}}}),
        on_windows({"-d -o nul",
                    "tavolpack",
                    {{"f", abc_packed}},
                    {"-d", "-o", "nul", "f"},
                    on_err(decoded_ok("f", 6, 12)),
                    0,
                    {{"f", abc_packed}}}),
        on_posix({"-o /dev/null",
                  "tavolpack",
                  {{"f", abc}},
                  {"-o", "/dev/null", "f"},
                  on_err(tavolpack_ok("f", 12, 6)),
                  0,
                  {{"f", abc}}}),
        on_posix({"-d -o /dev/null",
                  "tavolpack",
                  {{"f", abc_packed}},
                  {"-d", "-o", "/dev/null", "f"},
                  on_err(decoded_ok("f", 6, 12)),
                  0,
                  {{"f", abc_packed}}}),
        // A link to the null device is no name of it: planted where the
        // result should go, it would throw the result away.
        on_posix({"-o a link to /dev/null",
                  "tavolpack",
                  {{"f", abc}, {"out", "-> /dev/null"}},
                  {"-o", "out", "f"},
                  on_err(lines({"filename: f", "original size: 12(0x000C)", "error: out is not a regular file"})),
                  1,
                  {{"f", abc}, {"out", "-> /dev/null"}}}),
        // Another device is no output: nothing is written to it.
        on_posix({"-o /dev/zero",
                  "tavolpack",
                  {{"f", abc}},
                  {"-o", "/dev/zero", "f"},
                  on_err(lines({"filename: f", "original size: 12(0x000C)", "error: /dev/zero is not a regular file"})),
                  1,
                  {{"f", abc}}}),
        on_windows({"CON with an extension",
                    "tavolpack",
                    {},
                    {"con.txt"},
                    on_err(lines({"error: con.txt is not a regular file"})),
                    1,
                    {}}),
        on_windows({"AUX and COM1",
                    "tavolpack",
                    {},
                    {"AUX", "com1"},
                    on_err(lines({"error: AUX is not a regular file", "error: com1 is not a regular file"})),
                    1,
                    {}}),
    };
}

// Every row is a Windows one: the names say so without a suffix.
std::string named_plainly(const testing::TestParamInfo<e2e_case>& info) {
    return identifier(info.param.program, info.param.name);
}

INSTANTIATE_TEST_SUITE_P(, WindowsDeviceNames, testing::ValuesIn(windows_device_names()), named_plainly);

class DeviceNodes : public testing::TestWithParam<promise_row> {};

TEST_P(DeviceNodes, AreRefusedAndLeftAsTheyWere) {
    const promise_row& r = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "POSIX device nodes";
    scratch s;
    SET_UP_OR_SKIP(r, s);
    if (shell("mknod '" + (s.dir / "mynull").string() + "' c 1 3") != 0)
        GTEST_SKIP() << "mknod needs root";
    expect_row(r, s, run(tool(r.program), r.args, s.dir));
    struct stat st;
    ASSERT_EQ(lstat((s.dir / "mynull").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

std::vector<promise_row> device_nodes() {
    return {
        {.program = "tabjoin",
         .name = "the bank",
         .before = {{"p.000", "abc"}},
         .args = {"mynull", "p.000"},
         .out = on_err(lines({"error: mynull is not a regular file"})),
         .status = 1,
         .after = tree{{"mynull", "<special file>"}, {"p.000", "abc"}}},
        {.program = "tavolpack",
         .name = "the file",
         .args = {"mynull"},
         .out = on_err(lines({"error: mynull is not a regular file"})),
         .status = 1,
         .after = tree{{"mynull", "<special file>"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(, DeviceNodes, testing::ValuesIn(device_nodes()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// A full disk: the write that fails ends the work with its line, and no file
// is lost: an old file stays whole, a new one is not left in part (tabsplit's
// pieces excepted, which are written in place and never flushed).

struct full_disk_row {
    promise_row r = {};
    const char* tmpfs = nullptr;  // mounted here, of `size`, before the files are laid out
    const char* size = nullptr;
    const char* cwd = "";  // the run's folder, in the scratch folder
};

class FullDisk : public testing::TestWithParam<full_disk_row> {};

TEST_P(FullDisk, LosesNoFile) {
    const full_disk_row& row = GetParam();
    scratch s;
    E2E_MOUNT_TMPFS_OR_SKIP(s, row.tmpfs, row.size);
    SET_UP_OR_SKIP(row.r, s);
    expect_row(row.r, s, run(tool(row.r.program), row.r.args, s.dir / row.cwd));
}

std::vector<full_disk_row> full_disk() {
    // 40 KB of bank and a first piece of 20000 bytes fit in 64 KiB; the
    // second piece does not.
    const std::string b = bank({20000, 20000}, 40040);
    // 200 groups decode to 28800 bytes: more than the 16 KiB of the folder
    // that holds the temporary file.
    const std::string z = zeros_file(200, 28800);
    // 1024 bytes, decoding to 8640: room for the input but not for the
    // decoded data beside it.
    const std::string small = zeros_file(60, 8640);
    const std::string old_bank = random_bytes(30000, 5);
    const std::string p1 = random_bytes(20000, 6), p2 = random_bytes(20000, 7);
    // Random bytes do not shrink: the file and its packed copy need more
    // than the tmpfs holds. The small file's last write fails; the large
    // one's fails half way, where the encoder stops reading (a short read
    // that is no change of the file).
    const std::string r40 = random_bytes(40000, 4), r200 = random_bytes(200000, 4);
    auto packing_fails = [](unsigned long size) {
        return lines({"filename: small/r.bin"}) + size_line("original size", size) +
               lines({"error: can't write small/r.bin: " + disk_full()});
    };
    return {
        {.r = {.program = "tabsplit",
               .name = "a piece",
               .before = {{"full/b.bin", b}},
               .args = {"full/b.bin"},
               .out = head + row(0x28, 20000, "full/b.000") + row(0x4e48, 20000, "full/b.001") +
                      lines({"catch unable to write to stream"}),
               .more =
                   [b](const scratch& s, const result&) {
                       tree t = s.files("full");
                       EXPECT_EQ(t["b.bin"], b);
                       EXPECT_EQ(t["b.000"], b.substr(40, 20000));
                       // Whatever the disk took of the failed piece stays,
                       // and only that.
                       EXPECT_LT(t["b.001"].size(), 20000u);
                       EXPECT_EQ(t["b.001"], b.substr(20040, t["b.001"].size()));
                   }},
         .tmpfs = "full",
         .size = "64k"},
        {.r = {.program = "tavolext",
               .name = "the working folder",
               .before = {{"z.bin", z}},
               .args = {"../z.bin"},
               .out = up_to_original_size("../z.bin", 3400, 28800) + lines({"error: can't write tempfile"}),
               .status = 250,
               .after = tree{{"cwd/", ""}, {"z.bin", z}}},
         .tmpfs = "cwd",
         .size = "16k",
         .cwd = "cwd"},
        // The input must stay, and the decoded data with it.
        {.r = {.program = "tavolext",
               .name = "beside the input",
               .before = {{"small/z.bin", small}},
               .args = {"small/z.bin"},
               .out = tavolext_ok("small/z.bin", 1020, 8640) + lines({"error: can't move tempfile to small/z.bin"}),
               .status = 248,
               .after = tree{{"small/", ""}, {"small/z.bin", small}, {"@@TMP@@.DAT", std::string(8640, '\0')}}},
         .tmpfs = "small",
         .size = "8k"},
        {.r = {.program = "tabjoin",
               .name = "the new bank",
               .before = {{"small/b.bin", old_bank}, {"p1", p1}, {"p2", p2}},
               .args = {"small/b.bin", "p1", "p2"},
               .out = on_err(lines({"error: can't write small/b.bin: " + disk_full()})),
               .status = 1,
               .after = tree{{"small/", ""}, {"small/b.bin", old_bank}, {"p1", p1}, {"p2", p2}}},
         .tmpfs = "small",
         .size = "64k"},
        {.r = {.program = "tavolpack",
               .name = "the last write",
               .before = {{"small/r.bin", r40}},
               .args = {"small/r.bin"},
               .out = on_err(packing_fails(40000)),
               .status = 1,
               .after = tree{{"small/", ""}, {"small/r.bin", r40}}},
         .tmpfs = "small",
         .size = "64k"},
        {.r = {.program = "tavolpack",
               .name = "half way",
               .before = {{"small/r.bin", r200}},
               .args = {"small/r.bin"},
               .out = on_err(packing_fails(200000)),
               .status = 1,
               .after = tree{{"small/", ""}, {"small/r.bin", r200}}},
         .tmpfs = "small",
         .size = "256k"},
        // The bank stays as it was, the pieces written whole stay, and the
        // one that did not fit is not left in part; with no manifest, the
        // folder is not one pack takes.
        {.r = {.program = "tavol",
               .name = "unpack",
               .before = {{"b.bin", b}},
               .args = {"unpack", "-C", "small/b", "b.bin"},
               .out = on_err(lines({"error: can't write small/b/b.001: " + disk_full()})),
               .status = 1,
               .after = tree{{"b.bin", b}, {"small/", ""}, {"small/b/", ""}, {"small/b/b.000", b.substr(40, 20000)}}},
         .tmpfs = "small",
         .size = "32k"},
    };
}

INSTANTIATE_TEST_SUITE_P(, FullDisk, testing::ValuesIn(full_disk()), named_by_row<full_disk_row>);

// ---------------------------------------------------------------------------
// Too little memory: under a limit of address space in which the program
// starts but cannot have its buffers, an "out of memory" line, and every
// file as it was; where the limit is enough, the whole run.

struct memory_row {
    promise_row r = {};
    // The limit in KiB; 0: the least, in steps of 100 KiB, in which the
    // program starts at all, and 300 KiB more (room for an exception to be
    // thrown, none for buffers of half a megabyte).
    int limit_kib = 0;
    // Whether a run with no arguments under the limit started at all.
    std::function<bool(const result&)> started = nullptr;
};

class OutOfMemory : public testing::TestWithParam<memory_row> {};

TEST_P(OutOfMemory, LeavesEveryFile) {
    const memory_row& row = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "ulimit -v, for POSIX programs";
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    auto under = [&](int kib, const std::vector<std::string>& args) {
        return run_limited("-v " + std::to_string(kib), tool(row.r.program), args, s.dir);
    };
    int limit = row.limit_kib;
    if (limit == 0) {
        for (int kib = 1500; kib <= 8000 && limit == 0; kib += 100)
            if (row.started(under(kib, {})))
                limit = kib + 300;
        if (limit == 0)
            GTEST_SKIP() << "the program does not start in 8 MiB of address space (a sanitizer build)";
    } else if (!row.started(under(limit, {}))) {
        GTEST_SKIP() << row.r.program << " does not start in " << limit << " KiB (a sanitizer build reserves far more)";
    }
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    expect_row(row.r, s, under(limit, row.r.args));
}

std::vector<memory_row> out_of_memory() {
    const std::string z = zeros_file(1000, 144000);
    // Twenty pieces of 65535 bytes would not fit in 3000 KiB beside the
    // program itself (about 2700 KiB), but tabjoin holds one piece at a
    // time: it joins them there, the only program of the table that can.
    tree pieces{{"b.bin", "the old bank"}};
    std::vector<std::string> join_args{"b.bin"};
    std::vector<std::string> piece_bytes;
    std::string listing = head;
    for (int k = 0; k < 20; ++k) {
        join_args.push_back(std::to_string(k) + ".piece");
        piece_bytes.push_back(random_bytes(65535, static_cast<unsigned>(k)));
        pieces[join_args.back()] = piece_bytes.back();
        char name[16];
        std::snprintf(name, sizeof name, "b.%03d", k);
        listing += row(0x28 + 65535 * static_cast<unsigned>(k), 65535, name);
    }
    listing += lines({bottom});
    tree joined = pieces;
    joined["b.bin"] = joined_bank(piece_bytes);
    // The programs are linked with the C++ runtime inside; under 3000 KiB
    // one starts (the loader, libc and the stack take about 2700) but
    // cannot have the encoder's megabyte.
    const std::string text = text_like(30000, 10);
    return {
        {.r = {.program = "tavolext",
               .name = "the decoder's buffers",
               .before = {{"z.bin", z}},
               .args = {"z.bin"},
               .out = up_to_original_size("z.bin", 17000, 144000) + lines({"error: out of memory"}),
               .status = 250,
               .after = tree{{"z.bin", z}}},
         .limit_kib = 0,
         .started = [](const result& r) { return r.status == 255; }},
        {.r = {.program = "tabjoin",
               .name = "twenty pieces",
               .before = pieces,
               .args = join_args,
               .out = listing,
               .status = 0,
               .after = joined},
         .limit_kib = 3000,
         .started =
             [](const result& r) {
                 return console_of(r) == on_err(lines({"error: no BANK given", tabjoin_usage}));
             }},
        {.r = {.program = "tavolpack",
               .name = "the encoder",
               .before = {{"a.txt", text}, {"b.txt", text}},
               .args = {"a.txt", "b.txt"},
               .out = on_err(lines({"filename: a.txt"}) + size_line("original size", 30000) +
                             lines({"error: out of memory"}) + lines({"filename: b.txt"}) +
                             size_line("original size", 30000) + lines({"error: out of memory"})),
               .status = 1,
               .after = tree{{"a.txt", text}, {"b.txt", text}}},
         .limit_kib = 3000,
         .started =
             [](const result& r) {
                 // No FILE: an empty standard input, packed or out of
                 // memory.
                 return (r.status == 0 && r.out == std::string(4, '\0')) ||
                        (r.status == 1 && r.err == lines({"error: out of memory"}));
             }},
    };
}

INSTANTIATE_TEST_SUITE_P(, OutOfMemory, testing::ValuesIn(out_of_memory()), named_by_row<memory_row>);

// ---------------------------------------------------------------------------
// Files past 4 GiB, whose sizes the format's 32 bits cannot hold: refused
// before they are read (tabsplit, which reads a bank whole, runs out of
// memory), the file as it was and nothing left beside it. The files are
// sparse.

struct sparse_row {
    promise_row r = {};
    const char* file = nullptr;  // made of `start`, then grown to `size`
    std::string start = {};
    long long size = 0;
};

class PastFourGibibytes : public testing::TestWithParam<sparse_row> {};

TEST_P(PastFourGibibytes, AreRefusedUnread) {
    const sparse_row& row = GetParam();
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    s.write(row.file, row.start);
    if (truncate((s.dir / row.file).c_str(), row.size) != 0)
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    expect_row(row.r, s, run(tool(row.r.program), row.r.args, s.dir));
    struct stat st;
    ASSERT_EQ(stat((s.dir / row.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, row.size);
    // Nothing else was left beside it (its 4 GiB are not read back).
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 1);
}

std::vector<sparse_row> past_four_gibibytes() {
    const std::string too_large = "huge.bin is too large: 4294967301 bytes (at most 4294967299)";
    return {
        {.r = {.program = "tabsplit",
               .name = "a bank of 4 GiB",
               .args = {"huge.bin"},
               .out = lines({"catch Out of memory"})},
         .file = "huge.bin",
         .start = "",
         .size = 0x100000000LL},
        {.r = {.program = "tavolext",
               .name = "a payload past 32 bits",
               .args = {"huge.bin"},
               .out = banner + lines({"filename: huge.bin", "error: huge.bin is too large"}),
               .status = 252},
         .file = "huge.bin",
         .start = bytes({0, 0, 0, 16}),
         .size = 0x100000004LL},
        {.r = {.program = "tavolpack",
               .name = "an original of 4 GiB",
               .args = {"huge.bin"},
               .out = on_err(lines(
                   {"filename: huge.bin", "error: huge.bin is too large: 4294967296 bytes (at most 4294967295)"})),
               .status = 1},
         .file = "huge.bin",
         .start = "",
         .size = 0x100000000LL},
        // Past 4 GiB and a header, no payload fits the format: -t says so
        // (without reading it), and -d refuses it as tavolext would.
        {.r = {.program = "tavolpack",
               .name = "-t, a payload past 32 bits",
               .args = {"-t", "huge.bin"},
               .out = on_err(lines({"huge.bin: too large: 4294967301 bytes (at most 4294967299)"})),
               .status = 1},
         .file = "huge.bin",
         .start = "",
         .size = 0x100000005LL},
        {.r = {.program = "tavolpack",
               .name = "-d, a payload past 32 bits",
               .args = {"-d", "huge.bin"},
               .out = on_err(lines({"filename: huge.bin", "error: " + too_large})),
               .status = 1},
         .file = "huge.bin",
         .start = "",
         .size = 0x100000005LL},
    };
}

INSTANTIATE_TEST_SUITE_P(, PastFourGibibytes, testing::ValuesIn(past_four_gibibytes()), named_by_row<sparse_row>);

// ---------------------------------------------------------------------------
// The file size limit (`ulimit -f 8`: 8 blocks of 512 or 1024 bytes): a new
// file past it raises SIGXFSZ, which ends the run; the new file goes, the
// old stays. The console's lines are buffered: a program ended by a signal
// gives what it had handed on, from the start, and no more.

class FileSizeLimit : public testing::TestWithParam<promise_row> {};

TEST_P(FileSizeLimit, RemovesTheNewFile) {
    const promise_row& r = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "ulimit -f, for POSIX programs";
    scratch s;
    SET_UP_OR_SKIP(r, s);
    expect_row(r, s, run_limited("-f 8", tool(r.program), r.args, s.dir));
}

std::vector<promise_row> file_size_limit() {
    const std::string big = random_bytes(30000, 13);
    const std::string data = random_bytes(40000, 12);
    const std::string head = lines({"filename: r.bin"}) + size_line("original size", 40000);
    auto lines_from_the_start = [head](const scratch&, const result& got) {
        EXPECT_EQ(got.out, "");
        EXPECT_TRUE(head.starts_with(got.err)) << got.err;
    };
    return {
        {.program = "tabjoin",
         .name = "the new bank",
         .before = {{"b.bin", "the old bank"}, {"b.000", big}},
         .args = {"b.bin"},
         .out = "",
         .status = 128 + SIGXFSZ,
         .after = tree{{"b.bin", "the old bank"}, {"b.000", big}}},
        {.program = "tavolpack",
         .name = "-T 1, the first file",
         .before = {{"r.bin", data}, {"s.bin", "abc"}},
         .args = {"-T", "1", "r.bin", "s.bin"},
         .status = 128 + SIGXFSZ,
         .after = tree{{"r.bin", data}, {"s.bin", "abc"}},
         .more = lines_from_the_start},
        // Side by side, the signal comes on a worker's thread; s.bin may be
        // done by then, and its lines not yet printed.
        {.program = "tavolpack",
         .name = "-T 2, files side by side",
         .before = {{"r.bin", data}, {"s.bin", "abc"}},
         .args = {"-T", "2", "r.bin", "s.bin"},
         .status = 128 + SIGXFSZ,
         .more =
             [lines_from_the_start, data](const scratch& s, const result& got) {
                 lines_from_the_start(s, got);
                 const tree after = s.files();
                 EXPECT_TRUE(after == (tree{{"r.bin", data}, {"s.bin", "abc"}}) ||
                             after == (tree{{"r.bin", data}, {"s.bin", bytes({0, 0, 0, 3, 0x07, 'a', 'b', 'c'})}}));
             }},
    };
}

INSTANTIATE_TEST_SUITE_P(, FileSizeLimit, testing::ValuesIn(file_size_limit()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// A flush that fails: the disk is asked to flush a large new file every
// 2 MiB while the work goes on (fdatasync, where the final flush is an
// fsync), and the first of those fails. Linux tells a lost write once, to
// whichever flush comes first, so the final flush may well succeed: the run
// must fail all the same, and leave the input as it was.

class FailedFlush : public testing::TestWithParam<promise_row> {};

TEST_P(FailedFlush, FailsTheRun) {
    const promise_row& r = GetParam();
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    SET_UP_OR_SKIP(r, s);
    expect_row(r, s, run_failing(tool(r.program), r.args, s.dir, "fdatasync", 1, "EIO"));
}

std::vector<promise_row> failed_flush() {
    const std::string z = zeros_file(60000, 8640000);  // 8640000 bytes of output
    // tavolpack decodes 9 MiB of zeros from what it packs them to: bytes
    // only a run gives, made by `prepare` and shared with `more`.
    auto packed = std::make_shared<std::string>();
    return {
        {.program = "tavolext",
         .name = "the temporary file",
         .before = {{"z.bin", z}},
         .args = {"z.bin"},
         .out = up_to_original_size("z.bin", 1020000, 8640000) + lines({"error: can't write tempfile"}),
         .status = 250,
         .after = tree{{"z.bin", z}}},
        {.program = "tavolpack",
         .name = "-d",
         .args = {"-d", "z"},
         .status = 1,
         .prepare =
             [packed](const scratch& s) {
                 *packed = packed_by_tavolpack(std::string(9u << 20, '\0'));
                 s.write("z", *packed);
                 return std::string();
             },
         .more =
             [packed](const scratch& s, const result& got) {
                 const std::string io_error = system_text("Input/output error", "");
                 EXPECT_EQ(console_of(got),
                           on_err(lines({"filename: z"}) +
                                  size_line("compress size", static_cast<unsigned long>(packed->size() - 4)) +
                                  size_line("original size", 9u << 20) + lines({"error: can't write z: " + io_error})));
                 EXPECT_TRUE(s.files() == (tree{{"z", *packed}}));
             }},
    };
}

INSTANTIATE_TEST_SUITE_P(, FailedFlush, testing::ValuesIn(failed_flush()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// File systems that lack a call (FUSE, CIFS), shown by strace failing it
// every time. Without fchmod the new file keeps the narrower bits it was
// made with (0600, never wider than the input's), and a warning says so;
// without RENAME_NOREPLACE and hard links a file is put where nothing
// stands by a look and a rename.

struct missing_calls_row {
    promise_row r = {};
    std::vector<std::pair<std::string, std::string>> failing = {};
    mode_t mode = 0;               // the result's permission bits afterwards
    const char* result = nullptr;  // the file whose bits those are
};

class MissingCalls : public testing::TestWithParam<missing_calls_row> {};

TEST_P(MissingCalls, GoesOnWhereSafe) {
    const missing_calls_row& row = GetParam();
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    for (const auto& [name, contents] : row.r.before)
        ASSERT_EQ(chmod((s.dir / name).c_str(), 0644), 0);
    expect_row(row.r, s, run_without_calls(tool(row.r.program), row.r.args, s.dir, row.failing));
    struct stat st;
    ASSERT_EQ(::stat((s.dir / row.result).c_str(), &st), 0);
    EXPECT_EQ(octal(st.st_mode & 07777), octal(row.mode));
}

std::vector<missing_calls_row> missing_calls() {
    const std::vector<std::pair<std::string, std::string>> no_chmod = {{"fchmod", "ENOSYS"}};
    const std::vector<std::pair<std::string, std::string>> no_links = {{"renameat2", "EINVAL"}, {"link", "EPERM"}};
    const std::string not_set =
        lines({"warning: can't set the permissions of f: " + system_text("Function not implemented", "")});
    const std::string head = lines({"filename: f"}) + size_line("original size", 12);
    // The bank tabjoin makes of one piece, and what it prints: a run of its
    // own with nothing failing.
    auto joined = std::make_shared<std::pair<std::string, std::string>>();
    auto join_first = [joined](const scratch& s) {
        result got = run(tool("tabjoin"), {"b.bin"}, s.dir);
        EXPECT_EQ(got.status, 0) << got.out << got.err;
        *joined = {s.read("b.bin"), got.out};
        return std::string();
    };
    return {
        {.r = {.program = "tavolpack",
               .name = "no fchmod, in place",
               .before = {{"f", abc}},
               .args = {"f"},
               .out = on_err(head + not_set + size_line("compress size", 6) + complete),
               .after = tree{{"f", abc_packed}}},
         .failing = no_chmod,
         .mode = 0600,
         .result = "f"},
        {.r = {.program = "tavolpack",
               .name = "no fchmod, -q -d",
               .before = {{"f", abc_packed}},
               .args = {"-q", "-d", "f"},
               .out = on_err(not_set),
               .after = tree{{"f", abc}}},
         .failing = no_chmod,
         .mode = 0600,
         .result = "f"},
        {.r = {.program = "tabjoin",
               .name = "no fchmod, the old bank replaced",
               .before = {{"b.000", abc}},
               .args = {"b.bin"},
               .prepare = join_first,
               .more =
                   [joined](const scratch& s, const result& got) {
                       EXPECT_EQ(console_of(got),
                                 (console{joined->second, lines({"warning: can't set the permissions of b.bin: " +
                                                                 system_text("Function not implemented", "")})}));
                       EXPECT_TRUE(s.files() == (tree{{"b.000", abc}, {"b.bin", joined->first}}));
                   }},
         .failing = no_chmod,
         .mode = 0600,
         .result = "b.bin"},
        {.r = {.program = "tavolext",
               .name = "no fchmod",
               .before = {{"x.lz", abc_packed}},
               .args = {"x.lz"},
               .out = tavolext_ok("x.lz", 6, 12) + lines({"warning: can't set the permissions of x.lz"}),
               .after = tree{{"x.lz", abc}}},
         .failing = no_chmod,
         .mode = 0600,
         .result = "x.lz"},
        {.r = {.program = "tavolext",
               .name = "no fchmod, RENAME_NOREPLACE nor links",
               .before = {{"x.lz", abc_packed}},
               .args = {"x.lz"},
               .out = tavolext_ok("x.lz", 6, 12) + lines({"warning: can't set the permissions of x.lz"}),
               .after = tree{{"x.lz", abc}}},
         .failing = {{"fchmod", "ENOSYS"}, {"renameat2", "EINVAL"}, {"link", "EPERM"}},
         .mode = 0600,
         .result = "x.lz"},
        {.r = {.program = "tavolext",
               .name = "no RENAME_NOREPLACE nor links",
               .before = {{"x.lz", abc_packed}},
               .args = {"x.lz"},
               .out = tavolext_ok("x.lz", 6, 12),
               .after = tree{{"x.lz", abc}}},
         .failing = no_links,
         .mode = 0644,
         .result = "x.lz"},
        {.r = {.program = "tavolpack",
               .name = "no RENAME_NOREPLACE nor links, -k",
               .before = {{"f", abc}},
               .args = {"-k", "f"},
               .out = on_err(head + size_line("compress size", 6) + complete),
               .after = tree{{"f", abc}, {"f.tvl", abc_packed}}},
         .failing = no_links,
         .mode = 0644,
         .result = "f.tvl"},
        {.r = {.program = "tabjoin",
               .name = "no RENAME_NOREPLACE nor links, a new bank",
               .before = {{"b.000", abc}},
               .args = {"b.bin"},
               .more =
                   [](const scratch& s, const result& got) {
                       scratch ref;
                       ref.write("b.000", abc);
                       result want = run(tool("tabjoin"), {"b.bin"}, ref.dir);
                       EXPECT_EQ(console_of(got), console_of(want));
                       EXPECT_TRUE(s.files() == (tree{{"b.000", abc}, {"b.bin", ref.read("b.bin")}}));
                   }},
         .failing = no_links,
         .mode = 0644,
         .result = "b.bin"},
    };
}

INSTANTIATE_TEST_SUITE_P(, MissingCalls, testing::ValuesIn(missing_calls()), named_by_row<missing_calls_row>);

// ---------------------------------------------------------------------------
// Signals: SIGTERM, SIGINT, SIGHUP (or SIGXFSZ) while a new file is flushed
// (each fsync held for a second): what the run made goes, every file stays
// as it was, and the program ends by the signal. A signal that was ignored
// when the program started stays ignored; one that comes once the new file
// has taken its name leaves it there.

struct signal_row {
    promise_row r = {};
    int signal = 0;
    std::function<bool(const scratch&)> held = nullptr;  // whether the run got to where the signal is sent
    int nth = 0;                                         // the fsync held; 0: every one
    int wait_us = 0;                                     // from there to the signal
    const char* ignored = nullptr;                       // a signal ignored from the start, as trap '' names it
};

class SignalMidRun : public testing::TestWithParam<signal_row> {};

TEST_P(SignalMidRun, RemovesWhatTheRunMade) {
    const signal_row& row = GetParam();
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    std::string program = tool(row.r.program);
    std::vector<std::string> args = row.r.args;
    if (row.ignored) {
        args.insert(args.begin(), {"-c", std::string("trap '' ") + row.ignored + " && exec \"$0\" \"$@\"", program});
        program = "sh";
    }
    result got = run_holding(
        program, args, s.dir, "fsync", row.nth, 1000000, [&] { return row.held(s); },
        [&](int pid) {
            ASSERT_GT(pid, 0);
            if (row.wait_us > 0)
                usleep(static_cast<useconds_t>(row.wait_us));
            kill(pid, row.signal);
        });
    expect_row(row.r, s, got);
}

std::vector<signal_row> signals() {
    const tree data{{"data.bin", example}};
    const tree bank{{"b.bin", "the old bank"}, {"b.000", random_bytes(30000, 13)}};
    const std::string text = text_like(20000, 11);
    const tree file{{"f.txt", text}};
    // tavolext: while the decoded data is flushed in the temporary file
    // (its first fsync), and while it is flushed beside the input (its
    // second).
    auto tavolext = [&](const char* name, int nth, int sig) {
        return signal_row{.r = {.program = "tavolext",
                                .name = name,
                                .before = data,
                                .args = {"data.bin"},
                                .status = 128 + sig,
                                .after = data},
                          .signal = sig,
                          .held = made(nth == 1 ? "@@TMP@@.DAT" : ".tmp"),
                          .nth = nth,
                          .wait_us = 100000};
    };
    auto tavolpack = [&](const char* name, int sig) {
        return signal_row{.r = {.program = "tavolpack",
                                .name = name,
                                .before = file,
                                .args = {"f.txt"},
                                .status = 128 + sig,
                                .after = file},
                          .signal = sig,
                          .held = made(".tmp")};
    };
    const std::string text14 = text_like(20000, 14);
    return {
        tavolext("SIGTERM in the temporary file", 1, SIGTERM),
        tavolext("SIGXFSZ in the temporary file", 1, SIGXFSZ),
        tavolext("SIGINT beside the input", 2, SIGINT),
        tavolext("SIGHUP beside the input", 2, SIGHUP),
        {.r = {.program = "tabjoin",
               .name = "SIGTERM",
               .before = bank,
               .args = {"b.bin"},
               .status = 128 + SIGTERM,
               .after = bank},
         .signal = SIGTERM,
         .held = made(".tmp")},
        tavolpack("SIGTERM", SIGTERM),
        tavolpack("SIGINT", SIGINT),
        tavolpack("SIGHUP", SIGHUP),
        {.r = {.program = "tavolpack",
               .name = "SIGHUP ignored from the start",
               .before = file,
               .args = {"f.txt"},
               .status = 0,
               .more =
                   [](const scratch& s, const result& got) {
                       EXPECT_EQ(console_of(got), on_err(tavolpack_ok("f.txt", 20000, s.read("f.txt").size() - 4)));
                   }},
         .signal = SIGHUP,
         .held = made(".tmp"),
         .ignored = "HUP"},
        // Once the packed file has taken the name, while the folder is
        // flushed: the packed file is the file now, and nothing is removed.
        {.r = {.program = "tavolpack",
               .name = "SIGTERM after the rename",
               .before = {{"f.txt", text14}},
               .args = {"f.txt"},
               .status = 128 + SIGTERM,
               .more =
                   [text14](const scratch& s, const result&) {
                       EXPECT_TRUE(s.files() == (tree{{"f.txt", packed_by_tavolpack(text14)}}));
                   }},
         .signal = SIGTERM,
         .held =
             [](const scratch& s) {
                 for (const auto& entry : fs::directory_iterator(s.dir))
                     if (entry.path().string().ends_with(".tmp"))
                         return false;
                 return s.read("f.txt").starts_with(bytes({0, 0, 0x4E, 0x20}));
             }},
    };
}

INSTANTIATE_TEST_SUITE_P(, SignalMidRun, testing::ValuesIn(signals()), named_by_row<signal_row>);

// ---------------------------------------------------------------------------
// A console nobody reads any more (a pipe into `head -c 10`, say): every
// write to it fails, and raises SIGPIPE unless the program ignores it. Every
// file is worked on all the same, to the status the run would have.

class ClosedOutput : public testing::TestWithParam<promise_row> {};

TEST_P(ClosedOutput, StopsNothing) {
    const promise_row& r = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "SIGPIPE, for POSIX programs";
    scratch s;
    SET_UP_OR_SKIP(r, s);
    expect_row(r, s, run_output_closed(tool(r.program), r.args, s.dir));
}

std::vector<promise_row> closed_output() {
    tree banks, split;
    std::vector<std::string> bank_names;
    for (unsigned k = 0; k < 200; ++k) {
        bank_names.push_back(piece_name("bank", k) + ".bin");
        banks[bank_names.back()] = sound;
        split = sound_files(piece_name("bank", k), split);
    }
    tree files;
    std::vector<std::string> names;
    for (int k = 0; k < 100; ++k) {
        names.push_back(std::to_string(k) + ".bin");
        files[names.back()] = std::string(1000, 'a');
    }
    return {
        {.program = "tabsplit", .name = "200 banks", .before = banks, .args = bank_names, .out = "", .after = split},
        {.program = "tavolext",
         .name = "the example",
         .before = {{"data.bin", example}},
         .args = {"data.bin"},
         .out = "",
         .after = tree{{"data.bin", example_decoded}}},
        {.program = "tavolpack",
         .name = "100 files",
         .before = files,
         .args = names,
         .more =
             [names](const scratch& s, const result& got) {
                 std::string report;
                 for (const std::string& name : names) {
                     EXPECT_EQ(s.read(name).substr(0, 4), bytes({0, 0, 0x03, 0xE8})) << name;
                     report += tavolpack_ok(name, 1000, s.read(name).size() - 4);
                 }
                 // Its lines are on standard error, which still reads.
                 EXPECT_EQ(console_of(got), on_err(report));
             }},
    };
}

INSTANTIATE_TEST_SUITE_P(, ClosedOutput, testing::ValuesIn(closed_output()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// Standard input, output and error all closed (`<&- >&- 2>&-`): no file a
// run opens takes descriptor 0, 1 or 2, where the console's lines would be
// written into it; every file is done byte for byte as with a console, to
// the status the run would have. Many files side by side, so that the
// console's buffer is written out while other files are open.

class StreamsClosed : public testing::TestWithParam<promise_row> {};

TEST_P(StreamsClosed, NoFileTakesAStandardDescriptor) {
    const promise_row& r = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "descriptors closed by the shell, for POSIX programs";
    scratch s;
    SET_UP_OR_SKIP(r, s);
    expect_row(r, s, run_streams_closed(tool(r.program), r.args, s.dir));
}

// Six contents of different sizes, file k holding the (k % 6)th.
std::string closed_streams_text(unsigned k) { return text_like(3000 + 4111 * (k % 6), k % 6); }

std::vector<promise_row> streams_closed() {
    tree banks, split;
    std::vector<std::string> bank_names;
    for (unsigned k = 0; k < 100; ++k) {
        bank_names.push_back(piece_name("bank", k) + ".bin");
        banks[bank_names.back()] = sound;
        split = sound_files(piece_name("bank", k), split);
    }
    tree plain;
    std::vector<std::string> names;
    for (unsigned k = 0; k < 300; ++k) {
        names.push_back("f" + std::to_string(k));
        plain[names.back()] = closed_streams_text(k);
    }
    std::vector<std::string> pieces, piece_names{"b.bin"};
    tree piece_files;
    for (unsigned k = 0; k < 15; ++k) {
        pieces.push_back(random_bytes(1000 + 100 * k, k));
        piece_names.push_back("p" + std::to_string(k));
        piece_files[piece_names.back()] = pieces.back();
    }
    tree joined = piece_files;
    joined["b.bin"] = joined_bank(pieces);
    std::vector<std::string> decode_names = names;
    decode_names.insert(decode_names.begin(), "-d");
    return {
        {.program = "tabsplit", .name = "100 banks", .before = banks, .args = bank_names, .out = "", .after = split},
        {.program = "tavolext",
         .name = "the example",
         .before = {{"data.bin", example}},
         .args = {"data.bin"},
         .out = "",
         .after = tree{{"data.bin", example_decoded}}},
        {.program = "tabjoin",
         .name = "15 pieces",
         .before = piece_files,
         .args = piece_names,
         .out = "",
         .after = joined},
        {.program = "tavolpack",
         .name = "packing 300 files",
         .before = plain,
         .args = names,
         .out = "",
         .more =
             [names](const scratch& s, const result&) {
                 std::vector<std::string> packed;
                 for (unsigned k = 0; k < 6; ++k)
                     packed.push_back(packed_by_tavolpack(closed_streams_text(k)));
                 EXPECT_EQ(s.files().size(), names.size());
                 for (unsigned k = 0; k < names.size(); ++k)
                     EXPECT_TRUE(s.read(names[k]) == packed[k % 6]) << names[k];
             }},
        {.program = "tavolpack",
         .name = "-d, 300 files",
         .args = decode_names,
         .out = "",
         .after = plain,
         .prepare =
             [names](const scratch& s) {
                 std::vector<std::string> packed;
                 for (unsigned k = 0; k < 6; ++k)
                     packed.push_back(packed_by_tavolpack(closed_streams_text(k)));
                 for (unsigned k = 0; k < names.size(); ++k)
                     s.write(names[k], packed[k % 6]);
                 return std::string();
             }},
    };
}

INSTANTIATE_TEST_SUITE_P(, StreamsClosed, testing::ValuesIn(streams_closed()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// Standard output open but failing (/dev/full): a listing, a help or a
// version is part of the result, and tabjoin and tavolpack fail a run
// whose standard output could not be written (status 1, or the status the
// run has already), saying so on standard error, as gzip -l does; the
// files are done all the same. Their other lines go to standard error: a
// run that writes nothing on standard output succeeds.
// tabsplit's status is 0 and tavolext's the file's state whatever the
// console meets, as their manuals say. A pipe nobody reads is no failure
// (ClosedOutput above): nobody is left to be told.

class FullOutput : public testing::TestWithParam<promise_row> {};

TEST_P(FullOutput, FailsTheRunNotTheFiles) {
    const promise_row& r = GetParam();
    scratch s;
    SET_UP_OR_SKIP(r, s);
    expect_row(r, s, run_output_full(tool(r.program), r.args, s.dir));
}

std::vector<promise_row> full_output() {
    const std::string failed = lines({"error: can't write standard output: " + disk_full()});
    const std::string text = text_like(20000, 14);
    const tree packed_abc{{"f", abc_packed}};
    auto tavolpack = [&](const char* name, std::vector<std::string> args, tree before, std::string out, int status,
                         std::optional<tree> after) {
        return promise_row{.program = "tavolpack",
                           .name = name,
                           .before = std::move(before),
                           .args = std::move(args),
                           .out = on_err(std::move(out)),
                           .status = status,
                           .after = std::move(after)};
    };
    auto tabjoin = [&](const char* name, std::vector<std::string> args, std::string out, int status, tree after) {
        return promise_row{.program = "tabjoin",
                           .name = name,
                           .before = {{"p", "abc"}},
                           .args = std::move(args),
                           .out = on_err(std::move(out)),
                           .status = status,
                           .after = std::move(after)};
    };
    const tree joined{{"b.bin", joined_bank({"abc"})}, {"p", "abc"}};
    const tree piece{{"p", "abc"}};
    // The packed file's size is known once a run has made it: checked in
    // `more`, both streams.
    promise_row pack = tavolpack("packing", {"f.txt"}, {{"f.txt", text}}, "", 0, std::nullopt);
    pack.more = [text](const scratch& s, const result& got) {
        const std::string packed = packed_by_tavolpack(text);
        EXPECT_EQ(console_of(got), on_err(tavolpack_ok("f.txt", 20000, packed.size() - 4)));
        EXPECT_TRUE(s.files() == (tree{{"f.txt", packed}}));
    };
    pack.out = std::nullopt;
    return {
        {.program = "tabsplit",
         .name = "the listing",
         .before = {{"b.bin", sound}},
         .args = {"b.bin"},
         .out = "",
         .after = sound_files("b")},
        {.program = "tavolext",
         .name = "the report",
         .before = {{"data.bin", example}},
         .args = {"data.bin"},
         .out = "",
         .after = tree{{"data.bin", example_decoded}}},
        tabjoin("the listing", {"b.bin", "p"}, failed, 1, joined),
        tabjoin("-q", {"-q", "b.bin", "p"}, "", 0, joined),
        tabjoin("--help", {"--help"}, failed, 1, piece),
        tabjoin("--version", {"--version"}, failed, 1, piece),
        tabjoin("a usage error", {"-x"}, lines({"error: unknown option -x", tabjoin_usage}), 2, piece),
        pack,
        tavolpack("-q", {"-q", "f"}, {{"f", abc}}, "", 0, packed_abc),
        tavolpack("-d", {"-d", "f"}, packed_abc, decoded_ok("f", 6, 12), 0, tree{{"f", abc}}),
        tavolpack("-t", {"-t", "f"}, packed_abc, lines({"f: ok (12 bytes)"}), 0, packed_abc),
        tavolpack("-t, a file not well-formed", {"-t", "f"}, {{"f", abc}},
                  lines({"f: not compressed: decodes to 15 of 1633837921 bytes"}), 1, tree{{"f", abc}}),
        tavolpack("-o -", {"-o", "-", "f"}, {{"f", abc}}, lines({"error: can't write standard output: " + disk_full()}),
                  1, tree{{"f", abc}}),
        tavolpack("--help", {"--help"}, {}, failed, 1, tree{}),
        tavolpack("--version", {"--version"}, {}, failed, 1, tree{}),
        tavolpack("a usage error", {"-x"}, {}, lines({"error: unknown option -x", tavolpack_usage}), 2, tree{}),
    };
}

INSTANTIATE_TEST_SUITE_P(, FullOutput, testing::ValuesIn(full_output()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// Standard error that cannot be written (/dev/full, or a pipe nobody reads
// any more): it is where a failure would be told, so tabjoin and tavolpack
// go on as with one that works, to the same status and files, as gzip and
// zstd do; standard output is as ever.

class FailingError : public testing::TestWithParam<promise_row> {};

TEST_P(FailingError, ChangesNoStatus) {
    const promise_row& r = GetParam();
    {
        scratch s;
        SET_UP_OR_SKIP(r, s);
        expect_row(r, s, run_error_full(tool(r.program), r.args, s.dir));
    }
    if (testing_windows())
        return;  // SIGPIPE, for POSIX programs
    scratch s;
    SET_UP_OR_SKIP(r, s);
    expect_row(r, s, run_error_closed(tool(r.program), r.args, s.dir));
}

std::vector<promise_row> failing_error() {
    const tree piece{{"p", "abc"}};
    const tree joined{{"b.bin", joined_bank({"abc"})}, {"p", "abc"}};
    auto row = [](const char* program, const char* name, tree before, std::vector<std::string> args, std::string out,
                  int status, tree after) {
        return promise_row{.program = program,
                           .name = name,
                           .before = std::move(before),
                           .args = std::move(args),
                           .out = console(std::move(out)),
                           .status = status,
                           .after = std::move(after)};
    };
    return {
        row("tabjoin", "the listing", piece, {"b.bin", "p"}, head + e2e::row(0x28, 3, "b.000") + lines({bottom}), 0,
            joined),
        row("tabjoin", "a failure", piece, {"b.bin", "p", "q"}, "", 1, piece),
        row("tabjoin", "a usage error", piece, {"-x"}, "", 2, piece),
        row("tavolpack", "packing", {{"f", abc}}, {"f"}, "", 0, {{"f", abc_packed}}),
        row("tavolpack", "-d", {{"f", abc_packed}}, {"-d", "f"}, "", 0, {{"f", abc}}),
        row("tavolpack", "-t", {{"f", abc_packed}}, {"-t", "f"}, "", 0, {{"f", abc_packed}}),
        row("tavolpack", "-t, a file not well-formed", {{"f", abc}}, {"-t", "f"}, "", 1, {{"f", abc}}),
        row("tavolpack", "a missing file beside one packed", {{"f", abc}}, {"nope", "f"}, "", 1, {{"f", abc_packed}}),
        row("tavolpack", "-o -", {{"f", abc}}, {"-o", "-", "f"}, abc_packed, 0, {{"f", abc}}),
        row("tavolpack", "a usage error", {}, {"-x"}, "", 2, {}),
    };
}

INSTANTIATE_TEST_SUITE_P(, FailingError, testing::ValuesIn(failing_error()), named_by_row<promise_row>);

// ---------------------------------------------------------------------------
// A file another program changes while the run reads it or is about to
// replace it (a new file renamed over it, a write to it, a delete and a new
// file, which could take the old one's inode number were the old one not
// still open, a file made where none stood): what the other program made
// stays, and the run fails. The run is held at a call of its own while the
// change is made.

struct change_row {
    promise_row r = {};
    const char* call = nullptr;
    int nth = 0;  // the call held; 0: every one
    int delay_us = 0;
    std::function<bool(const scratch&)> ready = nullptr;  // whether the run got to the call
    // The change; `before`: the file worked on (the last argument), as it
    // was before the run.
    std::function<void(const scratch&, const struct stat& before)> change = nullptr;
};

class ChangedWhileRead : public testing::TestWithParam<change_row> {};

TEST_P(ChangedWhileRead, KeepsWhatTheOtherProgramMade) {
    const change_row& row = GetParam();
    std::string why;
    if (!can_hold_calls(why))
        GTEST_SKIP() << why;
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    struct stat before = {};
    if (fs::exists(s.dir / row.r.args.back())) {
        ASSERT_EQ(stat((s.dir / row.r.args.back()).c_str(), &before), 0);
    }
    result got = run_holding(
        tool(row.r.program), row.r.args, s.dir, row.call, row.nth, row.delay_us, [&] { return row.ready(s); },
        [&](int) { row.change(s, before); });
    expect_row(row.r, s, got);
}

std::vector<change_row> changed_while_read() {
    auto rename_over = [](const char* name, const char* contents) {
        return [name, contents](const scratch& s, const struct stat&) {
            s.write("theirs.new", contents);
            fs::rename(s.dir / "theirs.new", s.dir / name);
        };
    };
    auto made_anew = [](const char* name, const char* contents) {
        return [name, contents](const scratch& s, const struct stat&) {
            fs::remove(s.dir / name);
            s.write(name, contents);
        };
    };
    const std::string z = zeros_file(60000, 8640000);  // 1020004 bytes
    const tree bank{{"b.bin", "the old bank"}, {"b.000", "abc"}};
    const std::string bank_changed = lines({"error: b.bin changed while it was read"});
    auto tabjoin = [&](const char* name, tree before, std::function<void(const scratch&, const struct stat&)> change,
                       const char* after) {
        return change_row{.r = {.program = "tabjoin",
                                .name = name,
                                .before = std::move(before),
                                .args = {"b.bin"},
                                .out = on_err(bank_changed),
                                .status = 1,
                                .after = tree{{"b.bin", after}, {"b.000", "abc"}}},
                          .call = "fsync",
                          .nth = 0,
                          .delay_us = 1000000,
                          .ready = made(".tmp"),
                          .change = std::move(change)};
    };
    const std::string ours = text_like(20000, 16), theirs = text_like(20000, 17);
    auto tavolpack = [&](const char* name, std::function<void(const scratch&, const struct stat&)> change,
                         std::string after) {
        return change_row{.r = {.program = "tavolpack",
                                .name = name,
                                .before = {{"f.txt", ours}},
                                .args = {"f.txt"},
                                .out = on_err(lines({"filename: f.txt"}) + size_line("original size", 20000) +
                                              lines({"error: f.txt changed while it was read"})),
                                .status = 1,
                                .after = tree{{"f.txt", std::move(after)}}},
                          .call = "fsync",
                          .nth = 0,
                          .delay_us = 1000000,
                          .ready = made(".tmp"),
                          .change = std::move(change)};
    };
    // tavolext is held while the decoded data, staged beside the input, is
    // flushed there: the file put at the input's name must not be deleted
    // for the old input's decoded data.
    auto tavolext = [&](const char* name, std::function<void(const scratch&, const struct stat&)> change) {
        return change_row{
            .r = {.program = "tavolext",
                  .name = name,
                  .before = {{"data.bin", example}},
                  .args = {"data.bin"},
                  .out = tavolext_ok("data.bin", 7, 38) + lines({"error: data.bin changed while it was read"}),
                  .status = 250,
                  .after = tree{{"data.bin", "a new file"}}},
            .call = "fsync",
            .nth = 2,
            .delay_us = 2000000,
            .ready = made(".tmp"),
            .change = std::move(change)};
    };
    return {
        tavolext("renamed over", rename_over("data.bin", "a new file")),
        tavolext("deleted and made anew", made_anew("data.bin", "a new file")),
        // Held at its first write, when the first 512 KiB of output are
        // decoded, the input loses its end: the payload now ends early,
        // which is a read that failed, not the end of the data.
        {.r = {.program = "tavolext",
               .name = "cut short while read",
               .before = {{"z.bin", z}},
               .args = {"z.bin"},
               .out = up_to_original_size("z.bin", 1020000, 8640000) + lines({"error: can't read z.bin"}),
               .status = 250,
               .after = tree{{"z.bin", z.substr(0, 300000)}}},
         .call = "write",
         .nth = 1,
         .delay_us = 2000000,
         .ready = [](const scratch& s) { return fs::exists(s.dir / "@@TMP@@.DAT"); },
         .change =
             [](const scratch& s, const struct stat&) {
                 usleep(300000);
                 ASSERT_EQ(truncate((s.dir / "z.bin").c_str(), 300000), 0);
             }},

        // While tabjoin's bank is flushed.
        tabjoin("renamed over", bank, rename_over("b.bin", "their new bank"), "their new bank"),
        tabjoin(
            "written in place", bank,
            [](const scratch& s, const struct stat&) {
                std::ofstream f(s.dir / "b.bin", std::ios::binary | std::ios::app);
                f << ", and more";
            },
            "the old bank, and more"),
        tabjoin(
            "made where none stood", {{"b.000", "abc"}},
            [](const scratch& s, const struct stat&) { s.write("b.bin", "their bank"); }, "their bank"),
        // A bank made between the last look and the rename itself: the
        // rename replaces nothing where nothing stood.
        {.r = {.program = "tabjoin",
               .name = "made just before the rename",
               .before = {{"b.000", "abc"}},
               .args = {"b.bin"},
               .out = on_err(bank_changed),
               .status = 1,
               .after = tree{{"b.bin", "their bank"}, {"b.000", "abc"}}},
         .call = "renameat2",
         .nth = 1,
         .delay_us = 1000000,
         .ready = made(".tmp"),
         .change =
             [](const scratch& s, const struct stat&) {
                 usleep(200000);
                 s.write("b.bin", "their bank");
             }},

        // While the packed copy is flushed; it holds what the file held
        // before, and must not replace what stands there now.
        tavolpack(
            "renamed over",
            [theirs](const scratch& s, const struct stat&) {
                s.write("theirs.new", theirs);
                fs::rename(s.dir / "theirs.new", s.dir / "f.txt");
            },
            theirs),
        tavolpack(
            "written in place",
            [](const scratch& s, const struct stat&) {
                std::ofstream f(s.dir / "f.txt", std::ios::binary | std::ios::app);
                f << "their line";
            },
            ours + "their line"),
        tavolpack(
            "made anew with the same stamp",
            [theirs](const scratch& s, const struct stat& before) {
                fs::remove(s.dir / "f.txt");
                s.write("f.txt", theirs);
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                utimensat(AT_FDCWD, (s.dir / "f.txt").c_str(), times, 0);
            },
            theirs),
    };
}

INSTANTIATE_TEST_SUITE_P(, ChangedWhileRead, testing::ValuesIn(changed_while_read()), named_by_row<change_row>);

// ---------------------------------------------------------------------------
// Second names (hard links): a file that is the input under another name is
// never written over, and the run says so; a file the run would write whose
// second name someone else holds is left alone.

struct link_row {
    promise_row r = {};
    const char* existing = nullptr;  // given the second name `second` once laid out
    const char* second = nullptr;
};

class SecondName : public testing::TestWithParam<link_row> {};

TEST_P(SecondName, IsNeverWrittenThrough) {
    const link_row& row = GetParam();
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    ASSERT_EQ(link((s.dir / row.existing).c_str(), (s.dir / row.second).c_str()), 0);
    expect_row(row.r, s, run(tool(row.r.program), row.r.args, s.dir));
}

std::vector<link_row> second_names() {
    const std::string three = joined_bank({"a", "b", "c"});
    return {
        {.r = {.program = "tabsplit",
               .name = "a piece that is the bank",
               .before = {{"bank.bin", sound}},
               .args = {"bank.bin"},
               .out = head + row(0x28, 100, "bank.000") + row(0x8c, 200, "bank.001") +
                      lines({"catch Cannot open or create file 'bank.001'"}),
               .after = tree{{"bank.bin", sound}, {"bank.001", sound}, {"bank.000", sound.substr(40, 100)}}},
         .existing = "bank.bin",
         .second = "bank.001"},
        {.r = {.program = "tavolext",
               .name = "an input that is the temporary file",
               .before = {{"@@TMP@@.DAT", example}},
               .args = {"data.bin"},
               .out = up_to_compress_size("data.bin", 7) + lines({"error: can't use tempfile as input"}),
               .status = 251,
               .after = tree{{"@@TMP@@.DAT", example}, {"data.bin", example}}},
         .existing = "@@TMP@@.DAT",
         .second = "data.bin"},
        // Whoever holds the other name could read and change the decoded
        // data after the run.
        {.r = {.program = "tavolext",
               .name = "a temporary file with a second name",
               .before = {{"data.bin", example}, {"other.txt", "other"}},
               .args = {"data.bin"},
               .out = up_to_compress_size("data.bin", 7) + lines({"error: can't open tempfile"}),
               .status = 253,
               .after = tree{{"data.bin", example}, {"other.txt", "other"}, {"@@TMP@@.DAT", "other"}}},
         .existing = "other.txt",
         .second = "@@TMP@@.DAT"},
        {.r = {.program = "tabjoin",
               .name = "a piece that is the bank",
               .before = {{"sound.bin", three}, {"sound.000", "x"}},
               .args = {"sound.bin", "sound.000", "other.name"},
               .out = on_err(lines({"error: other.name is the bank itself"})),
               .status = 1,
               .after = tree{{"sound.bin", three}, {"sound.000", "x"}, {"other.name", three}},
               .more =
                   [](const scratch& s, const result&) {
                       struct stat st;
                       ASSERT_EQ(stat((s.dir / "sound.bin").c_str(), &st), 0);
                       EXPECT_EQ(st.st_nlink, 2u);
                   },
               .posix_only = true},
         .existing = "sound.bin",
         .second = "other.name"},
        // Writing OUT would lose FILE.
        {.r = {.program = "tavolpack",
               .name = "OUT that is FILE",
               .before = {{"f", abc}},
               .args = {"-f", "-o", "g", "f"},
               .out = on_err(lines({"filename: f"}) + size_line("original size", 12) + lines({"error: g is f itself"})),
               .status = 1,
               .after = tree{{"f", abc}, {"g", abc}},
               .more = [](const scratch& s, const result&) { EXPECT_EQ(fs::hard_link_count(s.dir / "f"), 2u); }},
         .existing = "f",
         .second = "g"},
    };
}

INSTANTIATE_TEST_SUITE_P(, SecondName, testing::ValuesIn(second_names()), named_by_row<link_row>);

// ---------------------------------------------------------------------------
// Another user's file, in a folder open to all, run by a second user: a new
// file in its place would be the second user's, and the owner's would be
// gone, so it is refused and left as it was, its owner, mode and ACL
// included. The second user's own file in root's group cannot keep its
// group: it is packed, and left to its owner alone rather than open to the
// members of another group.

struct user_row {
    promise_row r = {};
    // Run as root first, in the folder (to pack the file, say).
    std::vector<std::string> as_root_first = {};
    // Set-up by the shell once the files are laid out: {dir} is the
    // scratch folder, {user} the second user.
    std::string setup = {};
    bool setup_sets_an_acl = false;  // a failed set-up skips the row: no ACLs here
    bool unchanged = false;          // every file is as it was just before the run
    bool roots = true;               // the file worked on (the last argument) is still root's
    mode_t mode = 0;                 // ... and has this mode
    std::string acl = {};            // ... and this ACL (getfacl -c), {user} the second user; "": not looked at
};

class AnotherUsersFile : public testing::TestWithParam<user_row> {};

std::string filled(std::string text, const scratch& s, const std::string& user) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, s.dir.string());
    for (std::size_t at; (at = text.find("{user}")) != std::string::npos;)
        text.replace(at, 6, user);
    return text;
}

TEST_P(AnotherUsersFile, IsNeverTakenFromItsOwner) {
    const user_row& row = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "POSIX owners";
    test_user user;
    std::string why;
    if (!user.make(why))
        GTEST_SKIP() << why;
    scratch bin;
    const std::string program = tool_for_anyone(row.r.program, bin);
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    if (!row.as_root_first.empty()) {
        ASSERT_EQ(run(tool(row.r.program), row.as_root_first, s.dir).status, 0);
    }
    const tree unchanged = s.files();
    const int setup = shell(filled(row.setup, s, user.name));
    if (setup != 0 && row.setup_sets_an_acl)
        GTEST_SKIP() << "setfacl cannot set an ACL on the scratch folder's file system (or acl is not installed)";
    ASSERT_EQ(setup, 0);
    std::vector<std::string> args{"-u", user.name, "--", program};
    args.insert(args.end(), row.r.args.begin(), row.r.args.end());
    expect_row(row.r, s, run("runuser", args, s.dir));
    if (row.unchanged)
        expect_files(s.files(), unchanged);
    const std::string f = (s.dir / row.r.args.back()).string();
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    if (row.roots) {
        EXPECT_EQ(st.st_uid, 0u);
    } else {
        EXPECT_NE(st.st_uid, 0u);
    }
    EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << st.st_mode;
    if (!row.acl.empty()) {
        std::string acl;
        ASSERT_EQ(shell("getfacl -c '" + f + "'", &acl), 0);
        EXPECT_EQ(acl, filled(row.acl, s, user.name));
    }
}

std::vector<user_row> another_users_file() {
    const std::string data = text_like(5000, 9);
    const std::string theirs = lines({"error: f.txt is another user's file (a new one in its place would be yours)"});
    const std::string readable_by_the_user =
        "chmod 0777 '{dir}' && chmod 0640 '{dir}/f.txt' && setfacl -m u:{user}:r '{dir}/f.txt'";
    const std::string acl_of_the_user = "user::rw-\nuser:{user}:r--\ngroup::r--\nmask::r--\nother::---\n\n";
    return {
        {.r = {.program = "tabjoin",
               .name = "root's bank",
               .before = {{"s.bin", joined_bank({"old"})}, {"s.000", "new"}},
               .args = {"s.bin"},
               .out = on_err(lines({"error: s.bin is another user's file (a new one in its place would be yours)"})),
               .status = 1},
         .setup = "chmod 0777 '{dir}' && chmod 0644 '{dir}/s.bin'",
         .setup_sets_an_acl = false,
         .unchanged = true,
         .roots = true,
         .mode = 0644},
        {.r = {.program = "tavolpack",
               .name = "root's file, packed",
               .before = {{"f.txt", data}},
               .args = {"-q", "f.txt"},
               .out = on_err(theirs),
               .status = 1},
         .setup = readable_by_the_user,
         .setup_sets_an_acl = true,
         .unchanged = true,
         .roots = true,
         .mode = 0640,
         .acl = acl_of_the_user},
        {.r = {.program = "tavolpack",
               .name = "root's file, decoded",
               .before = {{"f.txt", data}},
               .args = {"-q", "-d", "f.txt"},
               .out = on_err(theirs),
               .status = 1},
         .as_root_first = {"-q", "f.txt"},
         .setup = readable_by_the_user,
         .setup_sets_an_acl = true,
         .unchanged = true,
         .roots = true,
         .mode = 0640,
         .acl = acl_of_the_user},
        {.r = {.program = "tavolpack",
               .name = "the user's own file in root's group",
               .before = {{"f.txt", data}},
               .args = {"f.txt"},
               .status = 0},
         .setup = "chmod 0777 '{dir}' && chown {user}:root '{dir}/f.txt' && chmod 0640 '{dir}/f.txt' && "
                  "setfacl -m g::r '{dir}/f.txt'",
         .setup_sets_an_acl = false,
         .unchanged = false,
         .roots = false,
         .mode = 0600,
         .acl = "user::rw-\ngroup::---\nother::---\n\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(, AnotherUsersFile, testing::ValuesIn(another_users_file()), named_by_row<user_row>);

// ---------------------------------------------------------------------------
// ACLs and attributes: a file of its owner that one other user may read by
// its ACL, with an extended attribute of its own: the new file that replaces
// it keeps that ACL and that attribute, and no mode wider. A file with no
// ACL of its own, in a folder whose default ACL would give one to every new
// file, must not get it.

struct access_row {
    promise_row r = {};
    std::vector<std::string> with_acl = {};  // given `mode`, an ACL entry for nobody and user.note = x
    mode_t mode = 0;
    // A file of 0600 with user.note = y, in a folder given a default ACL
    // for nobody; "": none.
    std::string inheriting = {};
    bool same_mode = false;  // each file's mode afterwards is `mode`; else no wider than before the run
};

class Access : public testing::TestWithParam<access_row> {};

TEST_P(Access, IsKept) {
    const access_row& row = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "POSIX permissions and ACLs";
    scratch s;
    SET_UP_OR_SKIP(row.r, s);
    const std::string no_acl =
        "setfacl cannot set an ACL on the scratch folder's file system (or acl is not installed)";
    const std::string no_attr = "setfattr cannot set a user attribute here (or attr is not installed)";
    auto path = [&](const std::string& name) { return "'" + (s.dir / name).string() + "'"; };
    std::vector<std::string> names = row.with_acl;
    for (const std::string& f : row.with_acl)
        if (shell("chmod " + octal(row.mode) + " " + path(f) + " && setfacl -m u:nobody:r " + path(f)) != 0)
            GTEST_SKIP() << no_acl;
    if (!row.inheriting.empty()) {
        const std::string folder = fs::path(row.inheriting).parent_path().string();
        if (shell("setfacl -d -m u:nobody:rw " + path(folder) + " && chmod 0600 " + path(row.inheriting)) != 0)
            GTEST_SKIP() << no_acl;
        names.push_back(row.inheriting);
    }
    for (const std::string& f : names)
        if (shell("setfattr -n user.note -v " + std::string(f == row.inheriting ? "y " : "x ") + path(f)) != 0)
            GTEST_SKIP() << no_attr;
    std::string listed;
    for (const std::string& f : names)
        listed += " " + f;
    const std::string in_dir = "cd '" + s.dir.string() + "' && ";
    std::string acl_before, acl_after, note_before, note_after;
    ASSERT_EQ(shell(in_dir + "getfacl" + listed, &acl_before), 0);
    ASSERT_EQ(shell(in_dir + "getfattr -n user.note" + listed, &note_before), 0);
    std::vector<mode_t> modes_before;
    for (const std::string& f : names) {
        struct stat st;
        ASSERT_EQ(stat((s.dir / f).c_str(), &st), 0);
        modes_before.push_back(st.st_mode & 07777);
    }

    result got = run(tool(row.r.program), row.r.args, s.dir);
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    if (row.r.after)
        expect_files(s.files(), *row.r.after);
    if (row.r.more)
        row.r.more(s, got);
    ASSERT_EQ(shell(in_dir + "getfacl" + listed, &acl_after), 0);
    ASSERT_EQ(shell(in_dir + "getfattr -n user.note" + listed, &note_after), 0);
    EXPECT_EQ(acl_after, acl_before);
    EXPECT_EQ(note_after, note_before);
    for (std::size_t k = 0; k < names.size(); ++k) {
        struct stat st;
        ASSERT_EQ(stat((s.dir / names[k]).c_str(), &st), 0);
        if (row.same_mode)
            EXPECT_EQ(st.st_mode & 07777, row.mode) << names[k] << ": " << std::oct << st.st_mode;
        else
            EXPECT_EQ(st.st_mode & 07777 & ~modes_before[k], 0u) << names[k] << ": " << std::oct << st.st_mode;
    }
}

std::vector<access_row> access() {
    return {
        // The decoded file is made in the working folder, and takes all of
        // the input's access.
        {.r = {.program = "tavolext",
               .name = "the decoded file",
               .before = {{"data.bin", example}},
               .args = {"data.bin"},
               .after = tree{{"data.bin", example_decoded}}},
         .with_acl = {"data.bin"},
         .mode = 0640,
         .same_mode = true},
        {.r = {.program = "tabjoin",
               .name = "the new bank",
               .before = {{"b.bin", "the old bank"}, {"b.000", "abc"}},
               .args = {"b.bin"},
               .after = tree{{"b.bin", joined_bank({"abc"})}, {"b.000", "abc"}}},
         .with_acl = {"b.bin"},
         .mode = 0600,
         .same_mode = false},
        {.r = {.program = "tavolpack",
               .name = "the packed files",
               .before = {{"f.txt", text_like(5000, 7)}, {"inherits/", ""}, {"inherits/g.txt", text_like(5000, 8)}},
               .args = {"f.txt", "inherits/g.txt"},
               .more =
                   [](const scratch& s, const result&) {
                       EXPECT_EQ(s.read("f.txt").substr(0, 4), bytes({0, 0, 0x13, 0x88}));
                   }},
         .with_acl = {"f.txt"},
         .mode = 0600,
         .inheriting = "inherits/g.txt",
         .same_mode = false},
    };
}

INSTANTIATE_TEST_SUITE_P(, Access, testing::ValuesIn(access()), named_by_row<access_row>);

// ---------------------------------------------------------------------------
// Permission bits: every file a run makes or replaces takes its input's
// permission bits, whatever the umask would give a new file: a 0600 file is
// never read by others through its copy; the input kept keeps its own.

struct mode_row {
    promise_row r = {};
    std::vector<std::string> inputs = {};   // given each mode in turn
    std::vector<std::string> results = {};  // each of which has that mode afterwards
    std::vector<mode_t> modes = {0600, 0640, 0604, 0755};
};

class PermissionBits : public testing::TestWithParam<mode_row> {};

TEST_P(PermissionBits, AreTheInputs) {
    const mode_row& row = GetParam();
    if (testing_windows())
        GTEST_SKIP() << "POSIX permission bits";
    for (mode_t mode : row.modes) {
        SCOPED_TRACE("mode " + octal(mode));
        scratch s;
        SET_UP_OR_SKIP(row.r, s);
        for (const std::string& name : row.inputs)
            ASSERT_EQ(chmod((s.dir / name).c_str(), mode), 0);
        expect_row(row.r, s, run(tool(row.r.program), row.r.args, s.dir));
        for (const std::string& name : row.results) {
            struct stat st;
            ASSERT_EQ(stat((s.dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode) << name << " from " << std::oct << mode;
        }
    }
}

std::vector<mode_row> permission_bits() {
    const tree f{{"f", abc}};
    const tree p{{"p.lz", example}};
    auto tavolpack = [](const char* name, tree before, std::vector<std::string> args, tree after,
                        std::vector<std::string> results) {
        return mode_row{.r = {.program = "tavolpack",
                              .name = name,
                              .before = before,
                              .args = std::move(args),
                              .out = "",
                              .after = std::move(after)},
                        .inputs = {before.begin()->first},
                        .results = std::move(results)};
    };
    return {
        {.r = {.program = "tavolext",
               .name = "the decoded file",
               .before = {{"data.bin", example}},
               .args = {"data.bin"},
               .out = tavolext_ok("data.bin", 7, 38),
               .after = tree{{"data.bin", example_decoded}}},
         .inputs = {"data.bin"},
         .results = {"data.bin"}},
        {.r = {.program = "tabjoin",
               .name = "the new bank",
               .before = {{"b.bin", "the old bank"}, {"b.000", "abc"}},
               .args = {"-q", "b.bin"},
               .out = "",
               .after = tree{{"b.bin", joined_bank({"abc"})}, {"b.000", "abc"}}},
         .inputs = {"b.bin"},
         .results = {"b.bin"}},
        {.r = {.program = "tavolpack",
               .name = "in place, a text",
               .before = {{"f.txt", text_like(5000, 3)}},
               .args = {"f.txt"}},
         .inputs = {"f.txt"},
         .results = {"f.txt"},
         .modes = {0640}},
        tavolpack("in place", f, {"-q", "f"}, {{"f", abc_packed}}, {"f"}),
        tavolpack("-k", f, {"-qk", "f"}, {{"f", abc}, {"f.tvl", abc_packed}}, {"f", "f.tvl"}),
        tavolpack("-o", f, {"-q", "-o", "out", "f"}, {{"f", abc}, {"out", abc_packed}}, {"f", "out"}),
        tavolpack("-d -k", p, {"-qdk", "p.lz"}, {{"p.lz", example}, {"p.lz.out", example_decoded}},
                  {"p.lz", "p.lz.out"}),
        tavolpack("-d -o", p, {"-qd", "-o", "dout", "p.lz"}, {{"p.lz", example}, {"dout", example_decoded}},
                  {"p.lz", "dout"}),
        tavolpack("-d in place", p, {"-qd", "p.lz"}, {{"p.lz", example_decoded}}, {"p.lz"}),
        tavolpack("-d, NAME of NAME.tvl", {{"p.tvl", example}}, {"-qd", "p.tvl"}, {{"p", example_decoded}}, {"p"}),
    };
}

INSTANTIATE_TEST_SUITE_P(, PermissionBits, testing::ValuesIn(permission_bits()), named_by_row<mode_row>);

// ---------------------------------------------------------------------------
// An input that cannot be deleted (immutable; read-only for Windows
// programs): the work is done, the input stays as it was, and the result is
// left where the run made it, with the failure's line.

struct read_only_row {
    promise_row r = {};
    const char* immutable = nullptr;  // made immutable once laid out
    const char* tmpfs = nullptr;      // a tmpfs of 64 KiB mounted here first
};

class ReadOnlyInput : public testing::TestWithParam<read_only_row> {};

TEST_P(ReadOnlyInput, StaysAsItWas) {
    const read_only_row& row = GetParam();
    scratch s;
    if (row.tmpfs)
        E2E_MOUNT_TMPFS_OR_SKIP(s, row.tmpfs, "64k");
    SET_UP_OR_SKIP(row.r, s);
    E2E_MAKE_IMMUTABLE_OR_SKIP(s, row.immutable);
    expect_row(row.r, s, run(tool(row.r.program), row.r.args, s.dir));
}

std::vector<read_only_row> read_only_input() {
    return {
        {.r = {.program = "tavolext",
               .name = "in the working folder",
               .before = {{"data.bin", example}},
               .args = {"data.bin"},
               .out = tavolext_ok("data.bin", 7, 38) + lines({"error: can't delete data.bin"}),
               .status = 249,
               .after = tree{{"data.bin", example}, {"@@TMP@@.DAT", example_decoded}}},
         .immutable = "data.bin"},
        // The copy made beside the input is gone again.
        {.r = {.program = "tavolext",
               .name = "on another file system",
               .before = {{"other/data.bin", example}},
               .args = {"other/data.bin"},
               .out = tavolext_ok("other/data.bin", 7, 38) + lines({"error: can't delete other/data.bin"}),
               .status = 249,
               .after = tree{{"other/", ""}, {"other/data.bin", example}, {"@@TMP@@.DAT", example_decoded}}},
         .immutable = "other/data.bin",
         .tmpfs = "other"},
    };
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyInput, testing::ValuesIn(read_only_input()), named_by_row<read_only_row>);

}  // namespace
