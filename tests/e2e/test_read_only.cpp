// Read-only files met by their owner, who may not write them: a piece
// tabsplit would write over is reported on its "catch" line and left as it
// was; on Windows a read-only file is not replaced either (POSIX replaces
// it, as its folder allows). Root may write any file, and wine lets root do
// so too where Windows refuses everyone, so these run as an ordinary user
// only: scripts/wine-user-test runs them that way for the Windows programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

struct read_only_case {
    e2e_case c;
    const char* read_only;  // its write permissions taken away once laid out
};

void PrintTo(const read_only_case& row, std::ostream* os) { PrintTo(row.c, os); }

class ReadOnlyFile : public testing::TestWithParam<read_only_case> {};

TEST_P(ReadOnlyFile, IsLeftAsItWas) {
    const read_only_case& row = GetParam();
    if (!runs_here(row.c))
        GTEST_SKIP() << "not a case for these programs";
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write a read-only file (under wine too): run as an ordinary user";
    scratch s;
    s.lay_out(row.c.before);
    fs::permissions(s.dir / row.read_only, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    result r = run(tool(row.c.program), row.c.args, s.dir);
    EXPECT_EQ(r.out, row.c.out.out);
    EXPECT_EQ(r.err, row.c.out.err) << "standard error";
    EXPECT_EQ(r.status, row.c.status);
    EXPECT_EQ(s.files(), row.c.after);
    fs::permissions(s.dir / row.read_only, fs::perms::owner_write, fs::perm_options::add);
}

std::vector<read_only_case> read_only_files() {
    const std::string old_piece = "the old piece";
    tree split = sound_files("sound");
    split["sound.001"] = old_piece;
    split.erase("sound.002");
    return {
        {{.name = "a piece tabsplit would write",
          .program = "tabsplit",
          .before = {{"sound.bin", sound}, {"sound.001", old_piece}},
          .args = {"sound.bin"},
          .out = head + row(0x28, 100, "sound.000") + row(0x8c, 200, "sound.001") +
                 lines({"catch Cannot open or create file 'sound.001'"}),
          .status = 0,
          .after = split},
         "sound.001"},
        {{.name = "a file tavolpack would pack in place",
          .program = "tavolpack",
          .before = {{"f", abc}},
          .args = {"-q", "f"},
          .out = on_err(lines({"error: can't write f: Access denied."})),
          .status = 1,
          .after = {{"f", abc}},
          .windows_only = true},
         "f"},
        {{.name = "a bank tabjoin would replace",
          .program = "tabjoin",
          .before = {{"b.bin", "the old bank"}, {"b.000", "abc"}},
          .args = {"-q", "b.bin"},
          .out = on_err(lines({"error: can't write b.bin: Access denied."})),
          .status = 1,
          .after = {{"b.bin", "the old bank"}, {"b.000", "abc"}},
          .windows_only = true},
         "b.bin"},
    };
}

// Each row by its number: gtest's names allow no spaces.
std::string numbered(const testing::TestParamInfo<read_only_case>& row) { return std::to_string(row.index); }

INSTANTIATE_TEST_SUITE_P(, ReadOnlyFile, testing::ValuesIn(read_only_files()), numbered);

}  // namespace
