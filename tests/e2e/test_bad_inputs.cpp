// Known-bad and odd inputs for all four programs: each ends with the
// program's own failure text or a sound result, and touches nothing else.
#include <gtest/gtest.h>

#include <vector>

#include "e2e/harness.h"

using namespace e2e;

namespace {

const std::string banner = crlf({"Tavol decompress tool (Jan 19 2010)"});
const std::string top = "+---------+-------+----------------+";
const std::string header = "| Offset  | Size  | Name           |";
const std::string bottom = "+--------+------+------------------+";
const std::string head = crlf({top, header, top});
const std::string complete = crlf({"", "complete."});

// Header 00 00 00 26, payload 03 41 42 EF FF 00 0F: "A" and 37 "B".
const std::string example = bytes({0x00, 0x00, 0x00, 0x26, 0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F});
const std::string decoded = "A" + std::string(37, 'B');

std::string tavolext_ok(const std::string& arg, unsigned long payload, unsigned long original) {
    return banner + crlf({"filename: " + arg}) + size_line("compress size", payload) +
           size_line("original size", original) + complete;
}

struct bad_case {
    const char* name;
    const char* program;
    tree before;
    std::vector<std::string> args;
    int status;
    std::string out;
    tree after;
    // FIFOs, and links deleted through (wine deletes a link's target, which
    // Windows programs never meet with their own links).
    bool posix_only = false;
};

}  // namespace

TEST(BadInputs, AllPrograms) {
    // Quotes, blanks, "%" and a leading "-"; Windows names cannot hold a
    // double quote, so there it is a single one.
    const std::string quote = testing_windows() ? "'" : "\"";
    const std::string odd_base = "-x " + quote + "q" + quote + " 100% ";
    const std::string odd = odd_base + ".bin";
    const std::string two_pieces = bytes({0x00, 0x02, 0x00, 0x01, 0x00, 0x00}) + std::string(34, '\0') + "abc";
    const std::string ffff = bytes({0xFF, 0xFF}) + std::string(38, '\0') + "xyz";
    // Sizes 1 and 1 of a 50-byte file: the pieces end short of the end, the
    // zero entry ends the table, the rest is never looked at.
    const std::string short_of_end = bytes({0x00, 0x01, 0x00, 0x01}) + std::string(36, '\0') + "0123456789";
    const bad_case cases[] = {
        // tavolext: headers too short, declared sizes 0 and 0xFFFFFFFF.
        {"1 byte", "tavolext", {{"f", "\x01"}}, {"f"}, 252, banner + crlf({"filename: f", "error: f is too short"}),
         {{"f", "\x01"}}},
        {"2 bytes", "tavolext", {{"f", "\x01\x02"}}, {"f"}, 252, banner + crlf({"filename: f", "error: f is too short"}),
         {{"f", "\x01\x02"}}},
        {"size 0 over a payload", "tavolext", {{"f", bytes({0, 0, 0, 0, 0x01, 0x41})}}, {"f"}, 0,
         tavolext_ok("f", 2, 0), {{"f", ""}}},
        {"size FFFFFFFF over a tiny payload", "tavolext", {{"f", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41})}}, {"f"}, 0,
         tavolext_ok("f", 2, 0xFFFFFFFFul), {{"f", "A"}}},
        {"odd name", "tavolext", {{odd, example}}, {odd}, 0, tavolext_ok(odd, 7, 38), {{odd, decoded}}},
        {"symbolic link: the link is replaced, its target kept", "tavolext",
         {{"target.bin", example}, {"link.bin", "-> target.bin"}}, {"link.bin"}, 0, tavolext_ok("link.bin", 7, 38),
         {{"target.bin", example}, {"link.bin", decoded}}, true},
        {"dangling link", "tavolext", {{"link.bin", "-> nowhere"}}, {"link.bin"}, 254,
         banner + crlf({"error: can't open link.bin"}), {{"link.bin", "-> nowhere"}}},
        {"FIFO", "tavolext", {{"p", "<special file>"}}, {"p"}, 254, banner + crlf({"error: can't open p"}),
         {{"p", "<special file>"}}, true},
        {"temporary file that is a FIFO", "tavolext", {{"data.bin", example}, {"@@TMP@@.DAT", "<special file>"}},
         {"data.bin"}, 253,
         banner + crlf({"filename: data.bin"}) + size_line("compress size", 7) + crlf({"error: can't open tempfile"}),
         {{"data.bin", example}, {"@@TMP@@.DAT", "<special file>"}}, true},

        // tabsplit: entries of 0xFFFF, pieces short of the end, odd names.
        {"entry FFFF", "tabsplit", {{"b.bin", ffff}}, {"b.bin"}, 0,
         head + crlf({"| 0x00028 | 65535 |          b.000 |", "catch ArrayBoundsError tabsplit(53)"}),
         {{"b.bin", ffff}, {"b.000", ""}}},
        {"pieces short of the end", "tabsplit", {{"b.bin", short_of_end}}, {"b.bin"}, 0,
         head + crlf({"| 0x00028 |     1 |          b.000 |", "| 0x00029 |     1 |          b.001 |", bottom}),
         {{"b.bin", short_of_end}, {"b.000", "0"}, {"b.001", "1"}}},
        {"odd name", "tabsplit", {{odd, two_pieces}}, {odd}, 0,
         head + crlf({"| 0x00028 |     2 | " + odd_base + ".000 |", "| 0x0002a |     1 | " + odd_base + ".001 |",
                      bottom}),
         {{odd, two_pieces}, {odd_base + ".000", "ab"}, {odd_base + ".001", "c"}}},
        {"symbolic link", "tabsplit", {{"t.bin", two_pieces}, {"l.bin", "-> t.bin"}}, {"l.bin"}, 0,
         head + crlf({"| 0x00028 |     2 |          l.000 |", "| 0x0002a |     1 |          l.001 |", bottom}),
         {{"t.bin", two_pieces}, {"l.bin", "-> t.bin"}, {"l.000", "ab"}, {"l.001", "c"}}},
        {"piece name is a link to the bank", "tabsplit", {{"b.bin", two_pieces}, {"b.000", "-> b.bin"}}, {"b.bin"}, 0,
         head + crlf({"| 0x00028 |     2 |          b.000 |", "catch Cannot open or create file 'b.000'"}),
         {{"b.bin", two_pieces}, {"b.000", "-> b.bin"}}},

        // tavolpack and tabjoin: folders, FIFOs, dangling links, odd names.
        {"folder", "tavolpack", {{"d/", ""}}, {"d"}, 1, crlf({"error: can't open d"}), {{"d/", ""}}},
        {"FIFO", "tavolpack", {{"p", "<special file>"}}, {"p"}, 1, crlf({"error: can't open p"}),
         {{"p", "<special file>"}}, true},
        {"dangling link", "tavolpack", {{"l", "-> nowhere"}}, {"l"}, 1, crlf({"error: can't open l"}),
         {{"l", "-> nowhere"}}},
        {"folder as a piece", "tabjoin", {{"d/", ""}}, {"b.bin", "d"}, 1, crlf({"error: can't open d"}), {{"d/", ""}}},
        {"FIFO as a piece", "tabjoin", {{"p", "<special file>"}}, {"b.bin", "p"}, 1, crlf({"error: can't open p"}),
         {{"p", "<special file>"}}, true},
        {"folder as the bank", "tabjoin", {{"d/", ""}, {"x", "abc"}}, {"d", "x"}, 1, crlf({"error: can't write d"}),
         {{"d/", ""}, {"x", "abc"}}},
        {"odd names", "tabjoin", {{odd, "abc"}}, {odd_base + ".bank", odd}, 0,
         head + crlf({"| 0x00028 |     3 | " + odd_base + ".000 |", bottom}),
         {{odd, "abc"}, {odd_base + ".bank", bytes({0x00, 0x03}) + std::string(38, '\0') + "abc"}}},
    };
    for (const auto& c : cases) {
        if (c.posix_only && testing_windows())
            continue;
        scratch s;
        s.lay_out(c.before);
        result r = run(tool(c.program), c.args, s.dir);
        EXPECT_EQ(r.out, c.out) << c.program << ": " << c.name;
        EXPECT_EQ(r.status, c.status) << c.program << ": " << c.name;
        EXPECT_EQ(s.files(), c.after) << c.program << ": " << c.name;
    }
}

TEST(BadInputs, TavolextOnEveryTruncationOfAValidFile) {
    // Cut after every byte: under 4 bytes the header is refused; beyond
    // that, the tokens left decode to a prefix of the whole, and a token cut
    // in two writes nothing.
    // Bytes 4 to 10: flag 03, literal 41, literal 42, copy EF FF, copy 00 0F.
    const std::string prefixes[] = {"", "", "", "", "", "", "A", "AB", "AB", decoded.substr(0, 20),
                                    decoded.substr(0, 20), decoded};
    for (std::size_t k = 0; k <= example.size(); ++k) {
        scratch s;
        std::string cut = example.substr(0, k);
        s.write("f", cut);
        result r = run(tool("tavolext"), {"f"}, s.dir);
        if (k < 4) {
            EXPECT_EQ(r.status, 252) << k;
            EXPECT_EQ(s.files(), (tree{{"f", cut}})) << k;
        } else {
            EXPECT_EQ(r.out, tavolext_ok("f", k - 4, 38)) << k;
            EXPECT_EQ(r.status, 0) << k;
            EXPECT_EQ(s.files(), (tree{{"f", prefixes[k]}})) << k;
        }
    }
}
