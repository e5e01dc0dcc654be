/*
 * Checks the command-line scanner by flattening each result into one string and comparing it with
 * the expected text. The helper runs the scanner over a list of words and a table of known
 * options, then renders what came back. One test walks a table of inputs against the shared option
 * table; the other extends a copy of that table with a help entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

using strings = std::vector<std::string>;

// Each entry is a letter, a long name and whether a value follows; letter 0 marks an option
// reachable only by its long name.
const std::vector<cli::known_option> known = {
    {'d', "decompress", false}, {'k', "keep", false}, {'o', "output", true}, {0, "max-size", true}};

// The options as "letter or name=value" words, then "|", then the operands;
// or the error line.
std::string scan(const strings& args, const std::vector<cli::known_option>& with = known) {
    std::vector<cli::given_option> options;
    strings operands;
    std::string error;
    // A failure discards whatever was already scanned: {"f", "-o"} yields the error alone, without
    // the operand f.
    if (!cli::scan_command_line(args, with, options, operands, error))
        return error;
    std::string out;
    for (const auto& o : options)
        out += std::string(o.name) + "=" + o.value + " ";
    // Options come first wherever they stood, so {"f", "-d"} gives "decompress= | f".
    out += "|";
    for (const auto& a : operands)
        out += " " + a;
    return out;
}

TEST(CommandLine, Scans) {
    const struct {
        const char* name;
        strings args;
        std::string expected;
    } cases[] = {
        {"operands only", {"a", "b"}, "| a b"},
        {"letters bundled", {"-dk", "f"}, "decompress= keep= | f"},
        {"options after operands", {"f", "-d"}, "decompress= | f"},
        {"value in the same word", {"-ofile", "f"}, "output=file | f"},
        {"value in the next word, even a dash", {"-o", "-", "f"}, "output=- | f"},
        {"a bundle ending in a letter with a value", {"-ko", "out", "f"}, "keep= output=out | f"},
        {"long names", {"--keep", "--output=x", "--max-size", "12"}, "keep= output=x max-size=12 |"},
        {"a dash alone is an operand", {"-"}, "| -"},
        {"after --, everything is an operand", {"--", "-d", "--keep"}, "| -d --keep"},
        {"an unknown letter", {"-dz"}, "error: unknown option -z"},
        {"an unknown name", {"--nope"}, "error: unknown option --nope"},
        {"a value where none is taken", {"--keep=1"}, "error: unknown option --keep=1"},
        {"a letter lacking its value", {"f", "-o"}, "error: -o needs a value"},
        {"a name lacking its value", {"--max-size"}, "error: --max-size needs a value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan(c.args), c.expected) << c.name;
}

TEST(CommandLine, DashQuestionMarkIsTheHelpWhereThereIsOne) {
    // Extending a copy leaves the shared table without help, which the last check relies on.
    std::vector<cli::known_option> with_help = known;
    with_help.push_back({'h', "help", false});
    EXPECT_EQ(scan({"f", "-?"}, with_help), "help= | f");
    EXPECT_EQ(scan({"-?", "-d"}, with_help), "help= decompress= |");
    EXPECT_EQ(scan({"--", "-?"}, with_help), "| -?");
    EXPECT_EQ(scan({"-d?"}, with_help), "error: unknown option -?");
    EXPECT_EQ(scan({"-?"}), "error: unknown option -?");
}

}  // namespace
