// tavol end to end: banks unpacked and packed again come back byte for
// byte; a changed folder gives the bank it describes, or a clear refusal
// with nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavol_version.h"
#include "tests/support/e2e.h"
#include "tests/support/e2e_texts.h"

using namespace e2e;

namespace {

// The first usage line stands apart because the CommandLine test also hands it to expect_help_for
// on its own; usage_lines puts the other two lines under it.
const std::string usage = "usage: tavol list [-q] [-T N] [--json] [--] BANK...";

// The three lines that follow the error message on stderr for each command line refused with exit
// status 2.
std::string usage_lines() {
    return lines({usage, "       tavol unpack [-fq] [-T N] [-C DIR] [--] BANK...",
                  "       tavol pack [-fq] [-o BANK] [--] DIR"});
}

// What tavolpack makes of `data` (with --classic or without), as a piece.
std::string packed(const std::string& data, bool classic) {
    // A scratch folder of its own, so that f and f.tvl never show up among the files of the test
    // that calls this.
    scratch s;
    s.write("f", data);
    std::vector<std::string> args{"-q", "-o", "f.tvl", "f"};
    if (classic)
        args.insert(args.begin(), "--classic");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so only
    // compile in void functions. A failed run is recorded and the test goes on with what can be
    // read.
    EXPECT_EQ(run(tool("tavolpack"), args, s.dir).status, 0);
    return s.read("f.tvl");
}

// Literals only: well-formed, and made by neither encoder.
std::string literals_only(const std::string& data) {
    // The header is two zero bytes and the unpacked size, high byte first: 3000 is 0x0BB8 and
    // gives 00 00 0B B8. Two bytes hold the size, so data must not be longer than 65535 bytes.
    std::string out = bytes({0, 0, static_cast<int>(data.size() >> 8), static_cast<int>(data.size() & 0xFF)});
    for (std::size_t k = 0; k < data.size(); k += 8) {
        std::size_t n = std::min<std::size_t>(8, data.size() - k);
        // One flag byte stands before each group of up to eight bytes, with one set bit per
        // literal from the lowest up: 0xFF for a full group, 0x0F for a last group of four. 3000
        // bytes make 375 full groups, 3379 bytes with the header.
        out.push_back(static_cast<char>((1u << n) - 1));
        out += data.substr(k, n);
    }
    return out;
}

// Fills the table's bytes from junk_from up to 39 with `fill` and appends `padding` more of it.
// The bank must be at least 40 bytes long, and junk_from must lie behind the zero entry that ends
// the table, or the junk would be read as sizes. With three pieces the sizes take bytes 0 to 5 and
// the zero entry 6 and 7, so 8 is the first byte free for junk.
std::string with_padding(std::string b, std::size_t junk_from, std::size_t padding, char fill) {
    for (std::size_t at = junk_from; at < 40; ++at)
        b[at] = fill;
    return b + std::string(padding, fill);
}

// Reads a file of the source tree, in binary so that a bank's bytes arrive unchanged. A file that
// cannot be opened gives "" and no error here; a schema read that way then fails in json::parse.
std::string read_source(const std::string& rel) {
    std::ifstream f(std::string(TAVOL_SOURCE_DIR) + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A JSON Schema checker for what our schemas use: type, const, enum,
// required, properties, additionalProperties false, items, minimum,
// maximum, pattern. The first difference found, or "".
using json = nlohmann::json;
// A type name not listed here, "number" included, matches nothing, so a schema that uses one is
// reported as a mismatch instead of passing unchecked. "integer" goes by how the number was
// parsed: 5 is one, 5.0 is not.
bool of_type(const json& v, const std::string& type) {
    return type == "object"    ? v.is_object()
           : type == "array"   ? v.is_array()
           : type == "string"  ? v.is_string()
           : type == "integer" ? v.is_number_integer()
           : type == "boolean" ? v.is_boolean()
           : type == "null"    ? v.is_null()
                               : false;
}

// Walks value and schema together and calls itself for each property and array element. `at` grows
// on the way down into a path such as manifest.pieces[1].file, which opens the message. Keywords
// it does not handle are passed over silently, so a schema that starts to use a new one needs it
// added here to have it checked.
std::string check_schema(const json& v, const json& s, const std::string& at) {
    // Each keyword is looked up with contains() before it is read: on a const json, operator[]
    // with an absent key is undefined behaviour.
    if (s.contains("type")) {
        bool ok = false;
        // "type" may be one name or a list of names. A single name is wrapped in an array so that
        // one loop serves both, and one match is enough.
        for (const json& t : s["type"].is_array() ? s["type"] : json::array({s["type"]}))
            ok = ok || of_type(v, t.get<std::string>());
        if (!ok)
            return at + ": not of type " + s["type"].dump();
    }
    if (s.contains("const") && v != s["const"])
        return at + ": not " + s["const"].dump();
    if (s.contains("enum") && std::find(s["enum"].begin(), s["enum"].end(), v) == s["enum"].end())
        return at + ": not one of " + s["enum"].dump();
    // The bounds only apply to numbers, so a null in a field that may be an integer or null passes
    // them by.
    if (v.is_number() && s.contains("minimum") && v.get<double>() < s["minimum"].get<double>())
        return at + ": below the minimum";
    if (v.is_number() && s.contains("maximum") && v.get<double>() > s["maximum"].get<double>())
        return at + ": above the maximum";
    // regex_search and not regex_match, because a JSON Schema pattern may match anywhere in the
    // string unless it anchors itself with ^ and $.
    if (v.is_string() && s.contains("pattern") &&
        !std::regex_search(v.get<std::string>(), std::regex(s["pattern"].get<std::string>())))
        return at + ": does not match " + s["pattern"].get<std::string>();
    if (v.is_object()) {
        // A schema without "required" gets an empty array here, and the loop does nothing.
        for (const json& r : s.value("required", json::array()))
            if (!v.contains(r.get<std::string>()))
                return at + ": no " + r.get<std::string>();
        for (auto& [key, value] : v.items()) {
            if (s.contains("properties") && s["properties"].contains(key)) {
                std::string why = check_schema(value, s["properties"][key], at + "." + key);
                if (!why.empty())
                    return why;
            } else if (s.value("additionalProperties", true) == false) {
                // Reached only when the schema says additionalProperties false. Left out, it
                // counts as true, and a key that "properties" does not name passes without a
                // check.
                return at + ": " + key + " is in no schema";
            }
        }
    }
    // "items" is taken as one schema that holds for every element; an empty array passes.
    if (v.is_array() && s.contains("items"))
        for (std::size_t k = 0; k < v.size(); ++k) {
            std::string why = check_schema(v[k], s["items"], at + "[" + std::to_string(k) + "]");
            if (!why.empty())
                return why;
        }
    return "";
}

// The sound example unpacked, the folder's files as unpack leaves them.
tree unpacked_sound(tree more = {}) {
    scratch s;
    s.write("sound.bin", sound);
    EXPECT_EQ(run(tool("tavol"), {"unpack", "-q", "sound.bin"}, s.dir).status, 0);
    // The tree holds sound.bin itself beside the folder sound/, so a test that lays it out again
    // has the bank that pack compares with and writes back.
    tree t = s.files();
    // An entry of `more` replaces a file of the same name or adds a new one.
    for (auto& [k, v] : more)
        t[k] = v;
    return t;
}

}  // namespace

// Each bank is packed twice from the same folder. The first time the bank still lies there, so
// stored bytes that no encoder makes can be taken from it; the second time it is gone and
// everything has to come from the folder and the encoders. Only the bank with the literals-only
// piece tells the two apart.
TEST(Tavol, UnpackThenPackGivesTheBankBack) {
    const std::string text = text_like(20000, 5);
    std::vector<std::string> twenty;
    // Every third piece, 0 to 18, is a compressed text and the others are random bytes, 51 for
    // piece 1 up to 951 for piece 19. Twenty two-byte sizes fill the 40-byte table, which leaves
    // no room for a zero entry to end it.
    for (unsigned k = 0; k < 20; ++k)
        twenty.push_back(k % 3 == 0 ? packed(text_like(3000 + k, k), true) : random_bytes(1 + k * 50, k));
    // The banks reach the limits of the format: two zero bytes are a bank whose table ends at
    // entry 0, and 65535 bytes are the most a two-byte size can state.
    const struct {
        const char* name;
        std::string bank;
    } cases[] = {
        {"raw pieces", sound},
        {"each encoder's and neither's", joined_bank({packed(text, true), packed(text, false),
                                                      literals_only(text.substr(0, 3000)), random_bytes(500, 1)})},
        {"padding and table junk",
         with_padding(joined_bank({random_bytes(100, 2), packed(text, true)}), 8, 1743, '\xEE')},
        {"an empty bank", std::string(2, '\0')},
        {"an empty bank with junk", std::string(40, '\0') + "junk"},
        {"the largest piece", joined_bank({random_bytes(65535, 3)})},
        {"twenty pieces", joined_bank(twenty)},
        {"the bundled example", read_source("examples/sound.bin")},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("b.bin", c.bank);
        result u = run(tool("tavol"), {"unpack", "-q", "b.bin"}, s.dir);
        EXPECT_EQ(console_of(u), console("")) << c.name;
        EXPECT_EQ(u.status, 0) << c.name;
        result p = run(tool("tavol"), {"pack", "-q", "b"}, s.dir);
        EXPECT_EQ(console_of(p), console("")) << c.name;
        EXPECT_EQ(p.status, 0) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the case's name and not two whole
        // binary banks.
        EXPECT_TRUE(s.read("b.bin") == c.bank) << c.name;
        // Packed elsewhere, with the original gone: only the encoders' work.
        ASSERT_TRUE(fs::remove(s.dir / "b.bin"));
        // The -o option gives the new bank another name, so nothing in the scratch folder holds
        // the old stored bytes any more.
        p = run(tool("tavol"), {"pack", "-q", "-o", "again.bin", "b"}, s.dir);
        // The case is picked by its name, so the text here must stay the same as in the table
        // above. Its pieces are classic, not classic, literals only and random bytes, which makes
        // the refused one piece 2.
        if (std::string(c.name) == "each encoder's and neither's") {
            // The literals-only piece: no encoder makes it, and the bank
            // that held it is gone.
            EXPECT_EQ(console_of(p), on_err(lines({"error: piece 2 (b.002) is unchanged, but no encoder of tavol makes "
                                                   "its stored bytes, and again.bin, which holds them, is gone or "
                                                   "changed: put the bank it was unpacked from back there"})));
            EXPECT_EQ(p.status, 1);
            // The refusal must come before the output exists, not leave a bank with some of the
            // pieces behind.
            EXPECT_FALSE(fs::exists(s.dir / "again.bin"));
        } else {
            EXPECT_EQ(p.status, 0) << c.name << p.err;
            EXPECT_TRUE(s.read("again.bin") == c.bank) << c.name;
        }
    }
}

// Looks at what unpack leaves, one file at a time: a compressed piece is stored decoded, a raw one
// as it is, and the manifest records which was which, so that pack can encode the right one again.
TEST(Tavol, ThePiecesAndTheManifest) {
    const std::string text = text_like(5000, 7);
    const std::string classic = packed(text, true);
    const std::string b = joined_bank({classic, random_bytes(10, 1)});
    scratch s;
    s.write("b.bin", b);
    result u = run(tool("tavol"), {"unpack", "b.bin"}, s.dir);
    EXPECT_EQ(console_of(u), on_err(lines({"b.bin: 2 pieces into b"})));
    EXPECT_EQ(s.read("b/b.000"), text);  // decoded
    EXPECT_EQ(s.read("b/b.001"), random_bytes(10, 1));
    // The pieces reach exactly to the bank's end, so the 40 bytes of the table are all that lies
    // in no piece.
    EXPECT_EQ(s.read("b/b.rest"), b.substr(0, 40));
    json m = json::parse(s.read("b/tavol.json"));
    EXPECT_EQ(check_schema(m, json::parse(read_source("docs/tavol-manifest.schema.json")), "manifest"), "");
    EXPECT_EQ(m["pieces"][0]["encoder"], "classic");
    // The size of the decoded text, not of the stored piece.
    EXPECT_EQ(m["pieces"][0]["original_size"], 5000);
    EXPECT_EQ(m["pieces"][1]["compressed"], false);
}

// One bad bank between two good ones: its error goes to stderr and sets the exit status to 1,
// while stdout must still be one whole JSON document about the other two.
TEST(Tavol, ListJsonFollowsItsSchema) {
    scratch s;
    s.write("a.bin", joined_bank({packed(text_like(3000, 1), false), random_bytes(9, 2)}));
    s.write("sound.bin", sound);
    // Entry 0 is 0x0050, a piece of 80 bytes from offset 40, in a file of 4 bytes.
    s.write("bad.bin", bytes({0, 80, 1, 2}));
    result r = run(tool("tavol"), {"list", "--json", "a.bin", "bad.bin", "sound.bin"}, s.dir);
    EXPECT_EQ(r.err,
              lines({"error: bad.bin is not a bank: piece 0 (80 bytes at 0x00028) runs past its end (4 bytes)"}));
    EXPECT_EQ(r.status, 1);
    json j = json::parse(r.out);
    EXPECT_EQ(check_schema(j, json::parse(read_source("docs/tavol-list.schema.json")), "list"), "");
    // The bad bank has no entry, so sound.bin is banks[1] although it was the third argument.
    // ASSERT, because the lines below index into the array.
    ASSERT_EQ(j["banks"].size(), 2u);
    EXPECT_EQ(j["banks"][0]["pieces"][0]["compressed"], true);
    EXPECT_EQ(j["banks"][0]["pieces"][0]["original_size"], 3000);
    EXPECT_EQ(j["banks"][1]["pieces"][2]["name"], "sound.002");
    // sound.bin has 345 bytes and its pieces 100, 200 and 5, which leaves 40.
    EXPECT_EQ(j["banks"][1]["not_in_pieces"], 40);
}

TEST(Tavol, OnePieceChanged) {
    // Only the changed piece's bytes differ; a compressed one is encoded
    // again by the encoder that made it.
    const std::string text = text_like(8000, 3);
    // Junk behind the zero entry and 300 bytes after the last piece are there to show that pack
    // carries both over when it rebuilds the bank around a changed piece.
    const std::string b =
        with_padding(joined_bank({random_bytes(100, 1), packed(text, true), random_bytes(5, 2)}), 8, 300, '\xEE');
    scratch s;
    s.write("b.bin", b);
    ASSERT_EQ(run(tool("tavol"), {"unpack", "-q", "b.bin"}, s.dir).status, 0);
    std::string edited = text;
    edited[100] = '#';
    s.write("b/b.001", edited);
    result p = run(tool("tavol"), {"pack", "b"}, s.dir);
    EXPECT_EQ(console_of(p), on_err(lines({"b.bin: 3 pieces from b, 1 changed"})));
    // The expected bank is the old one with two edits: the new stored bytes of piece 1, made by
    // the same classic encoder, and their size in the table.
    std::string repacked = packed(edited, true);
    std::string want = b;
    // Piece 1's size is entry 1, bytes 2 and 3, high byte first.
    want[2] = static_cast<char>(repacked.size() >> 8);
    want[3] = static_cast<char>(repacked.size() & 0xFF);
    // What is left of the bank without the table (40), the padding (300) and the two raw pieces
    // (100 and 5) is the old compressed piece.
    std::size_t old_size = b.size() - 40 - 300 - 105;
    // Piece 1 starts at 40 + 100 = 140. The new bytes may be longer or shorter than the old ones;
    // replace() then moves the last piece and the padding along with them.
    want.replace(140, old_size, repacked);
    EXPECT_TRUE(s.read("b.bin") == want);
}

// In each case the tree expected afterwards equals the one laid out before, so a refusal that
// wrote, emptied or removed a file would fail even with the right message.
TEST(Tavol, Refusals) {
    const tree sound_dir = unpacked_sound();
    // A copy of the unpacked folder with one file replaced or added; sound_dir itself stays as it
    // was for the next case.
    auto with = [&](const std::string& name, const std::string& contents) {
        tree t = sound_dir;
        t[name] = contents;
        return t;
    };
    auto without = [&](const std::string& name) {
        tree t = sound_dir;
        t.erase(name);
        return t;
    };
    // The piece has its bytes, 200 from offset 140, under another name. The folder then lacks one
    // file and has one too many, and the expected error is about the extra one.
    tree renamed = without("sound/sound.001");
    renamed["sound/sound.01"] = sound.substr(140, 200);
    // at() throws if unpack left no manifest, which stops the test before the edits below.
    std::string manifest = sound_dir.at("sound/tavol.json");
    std::string newer = manifest;
    // The 19 characters are the key in its quotes, the colon, one space and the digit. This relies
    // on the manifest being written with that spacing: if the text is not found, replace() throws
    // std::out_of_range.
    newer.replace(newer.find("\"format_version\": 1"), 19, "\"format_version\": 2");
    std::string hostile = manifest;
    // 11 is the length of the name with its quotes. The new name points at the folder's parent,
    // and the expected message places it at pieces[1].file.
    hostile.replace(hostile.find("\"sound.001\""), 11, "\"../sound.001\"");
    const e2e_case cases[] = {
        {"grown past 65,535",
         "tavol",
         with("sound/sound.001", std::string(70000, 'x')),
         {"pack", "sound"},
         on_err(lines({"error: piece 1 (sound.001) is 70000 bytes (a piece holds 1 to 65535 bytes); nothing is "
                       "written"})),
         1,
         with("sound/sound.001", std::string(70000, 'x'))},
        {"emptied",
         "tavol",
         with("sound/sound.002", ""),
         {"pack", "sound"},
         on_err(lines({"error: piece 2 (sound.002) is 0 bytes (a piece holds 1 to 65535 bytes); nothing is written"})),
         1,
         with("sound/sound.002", "")},
        {"missing piece",
         "tavol",
         without("sound/sound.001"),
         {"pack", "sound"},
         on_err(lines({"error: sound/sound.001 is missing (tavol.json names it)"})),
         1,
         without("sound/sound.001")},
        {"extra file",
         "tavol",
         with("sound/sound.003", "new"),
         {"pack", "sound"},
         on_err(lines({"error: sound/sound.003 is no file of tavol.json (a piece renamed or added? nothing is "
                       "packed)"})),
         1,
         with("sound/sound.003", "new")},
        {"renamed piece",
         "tavol",
         renamed,
         {"pack", "sound"},
         on_err(lines({"error: sound/sound.01 is no file of tavol.json (a piece renamed or added? nothing is "
                       "packed)"})),
         1,
         renamed},
        {"nonsense manifest",
         "tavol",
         with("sound/tavol.json", "{\"format\": \"tavol-manifest\", \"format_version\": 1, \"bank\": 7}"),
         {"pack", "sound"},
         on_err(lines({"error: sound/tavol.json is not a manifest tavol can pack: bank.name is missing"})),
         1,
         with("sound/tavol.json", "{\"format\": \"tavol-manifest\", \"format_version\": 1, \"bank\": 7}")},
        {"not JSON",
         "tavol",
         with("sound/tavol.json", "pieces: 3"),
         {"pack", "sound"},
         on_err(lines({"error: sound/tavol.json is not a manifest tavol can pack: it is not JSON"})),
         1,
         with("sound/tavol.json", "pieces: 3")},
        {"newer schema",
         "tavol",
         with("sound/tavol.json", newer),
         {"pack", "sound"},
         on_err(lines({"error: sound/tavol.json is not a manifest tavol can pack: its format_version 2 is newer "
                       "than this tavol's 1; a newer tavol packs it"})),
         1,
         with("sound/tavol.json", newer)},
        {"a name that leaves the folder",
         "tavol",
         with("sound/tavol.json", hostile),
         {"pack", "sound"},
         on_err(lines({"error: sound/tavol.json is not a manifest tavol can pack: pieces[1].file is not a plain "
                       "file name in the folder"})),
         1,
         with("sound/tavol.json", hostile)},
        {"the bank changed since",
         "tavol",
         with("sound.bin", "other"),
         {"pack", "sound"},
         on_err(lines({"error: sound.bin is not the bank the folder was unpacked from (-f replaces it)"})),
         1,
         with("sound.bin", "other")},
        {"the bank's own bytes changed",
         "tavol",
         with("sound/sound.rest", std::string(40, 'x')),
         {"pack", "sound"},
         on_err(lines({"error: sound/sound.rest changed (the bank's bytes in no piece are kept as they were "
                       "unpacked)"})),
         1,
         with("sound/sound.rest", std::string(40, 'x'))},
        {"a link planted for a piece",
         "tavol",
         with("sound/sound.001", "-> ../elsewhere"),
         {"pack", "sound"},
         on_err(lines({"error: sound/sound.001 is not a regular file"})),
         1,
         with("sound/sound.001", "-> ../elsewhere"),
         true},
        {"not a bank",
         "tavol",
         {{"x.bin", bytes({0, 80, 1, 2})}},
         {"unpack", "x.bin"},
         on_err(lines({"error: x.bin is not a bank: piece 0 (80 bytes at 0x00028) runs past its end (4 bytes)"})),
         1,
         {{"x.bin", bytes({0, 80, 1, 2})}}},
        {"an empty file",
         "tavol",
         {{"x.bin", ""}},
         {"list", "x.bin"},
         on_err(lines({"error: x.bin is not a bank: its size table runs past its end (entry 0 at 0x00000, 0 "
                       "bytes)"})),
         1,
         {{"x.bin", ""}}},
        {"a folder not empty",
         "tavol",
         {{"sound.bin", sound}, {"sound/", ""}, {"sound/notes", "mine"}},
         {"unpack", "sound.bin"},
         on_err(lines({"error: sound is not empty (-f unpacks into it)"})),
         1,
         {{"sound.bin", sound}, {"sound/", ""}, {"sound/notes", "mine"}}},
        {"a link planted in the folder, -f",
         "tavol",
         {{"sound.bin", sound}, {"sound/", ""}, {"sound/sound.000", "-> ../victim"}, {"victim", "mine"}},
         {"unpack", "-f", "sound.bin"},
         on_err(lines({"error: can't write sound/sound.000: Too many levels of symbolic links"})),
         1,
         {{"sound.bin", sound}, {"sound/", ""}, {"sound/sound.000", "-> ../victim"}, {"victim", "mine"}},
         true},
        {"a folder that is a link",
         "tavol",
         {{"sound.bin", sound}, {"away/", ""}, {"sound", "-> away"}},
         {"unpack", "-f", "sound.bin"},
         on_err(lines({"error: sound is not a folder"})),
         1,
         {{"sound.bin", sound}, {"away/", ""}, {"sound", "-> away"}},
         true},
    };
    for (const auto& c : cases)
        run_case(c);
}

// A bank without an extension cannot unpack into a folder of its own name, since the bank has that
// name already; the folder gets ".d" added, while the pieces inside are still called sound.000 and
// so on. Two banks in one command each get their own folder.
TEST(Tavol, ExtensionlessAndTwoBanks) {
    tree sound_pieces = unpacked_sound();
    tree want{{"sound", sound}, {"a.bin", two_pieces}};
    // The expected files come from the unpacked sound.bin with the folder renamed: substr(6) drops
    // "sound/", so sound/sound.001 becomes sound.d/sound.001.
    for (auto& [k, v] : sound_pieces)
        if (k.rfind("sound/", 0) == 0 && k != "sound/")
            want["sound.d/" + k.substr(6)] = v;
    want["sound.d/"] = "";
    scratch s;
    s.write("sound", sound);
    s.write("a.bin", two_pieces);
    result r = run(tool("tavol"), {"unpack", "sound", "a.bin"}, s.dir);
    EXPECT_EQ(console_of(r), on_err(lines({"sound: 3 pieces into sound.d", "a.bin: 2 pieces into a"})));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.read("a/a.000"), "ab");
    EXPECT_EQ(s.read("a/a.001"), "c");
    tree got = s.files();
    // The manifest is left out of the comparison because it names its bank, here sound and not
    // sound.bin. The folder a is not in `want`; the two reads above look at its pieces.
    for (const auto& [k, v] : want)
        EXPECT_TRUE(k == "sound.d/tavol.json" || got[k] == v) << k;
    // Back again, both.
    ASSERT_EQ(run(tool("tavol"), {"pack", "-q", "sound.d"}, s.dir).status, 0);
    ASSERT_EQ(run(tool("tavol"), {"pack", "-q", "a"}, s.dir).status, 0);
    EXPECT_EQ(s.read("sound"), sound);
    EXPECT_EQ(s.read("a.bin"), two_pieces);
}

// A command line that cannot be taken gives one error line and the usage on stderr, exit status 2
// and an untouched folder. The help and --version go by other rules and are asked for here too.
TEST(Tavol, CommandLine) {
    std::vector<std::vector<std::string>> asks = {{"-h"}, {"list", "--help"}, {"-?"}};
    expect_help_for("tavol", {}, asks, usage,
                    {"--json", "-C, --directory DIR", "-o, --output BANK", "-f, --force", "-T, --threads N",
                     "-q, --quiet", "-h, --help", "--version", "--"},
                    "Exit status: 0 every BANK done, 1 a BANK or DIR failed (the others are still done), 2 a "
                    "command line that cannot be taken.");
    const tree f{{"b.bin", sound}};
    // The folders a and b of "pack two folders" do not exist, so the number of arguments has to be
    // checked before any of them is opened. An option is named by its long form in the error even
    // when the short one was given, and 65 is the first number past the limit of -T.
    const e2e_case cases[] = {
        {"--version", "tavol", f, {"--version"}, lines({"tavol " TAVOL_VERSION}), 0, f},
        {"no command",
         "tavol",
         f,
         {},
         on_err(lines({"error: no command (list, unpack or pack)"}) + usage_lines()),
         2,
         f},
        {"unknown command",
         "tavol",
         f,
         {"split", "b.bin"},
         on_err(lines({"error: no command split (list, unpack or pack)"}) + usage_lines()),
         2,
         f},
        {"an option of another command",
         "tavol",
         f,
         {"list", "-o", "x", "b.bin"},
         on_err(lines({"error: --output is no option of this command"}) + usage_lines()),
         2,
         f},
        {"-C with two banks",
         "tavol",
         f,
         {"unpack", "-C", "d", "b.bin", "b.bin"},
         on_err(lines({"error: -C takes one BANK"}) + usage_lines()),
         2,
         f},
        {"pack two folders",
         "tavol",
         f,
         {"pack", "a", "b"},
         on_err(lines({"error: pack takes one DIR"}) + usage_lines()),
         2,
         f},
        {"bad -T",
         "tavol",
         f,
         {"list", "-T", "65", "b.bin"},
         on_err(lines({"error: -T takes a number of threads from 0 to 64, not 65"}) + usage_lines()),
         2,
         f},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(Tavol, List) {
    const tree banks{{"a.bin", sound}, {"b.bin", two_pieces}};
    // The offsets add up from the end of the table: 40 is 0x28, 40 + 100 is 0x8c and 140 + 200 is
    // 0x154. Raw pieces have no original size and show a dash.
    const std::string listing = lines(
        {"a.bin: 345 bytes, 3 pieces, 40 bytes in no piece", "  piece  offset     size  compressed  original  name",
         "      0  0x000028    100  no          -         a.000",
         "      1  0x00008c    200  no          -         a.001",
         "      2  0x000154      5  no          -         a.002", "b.bin: 43 bytes, 2 pieces, 40 bytes in no piece",
         "  piece  offset     size  compressed  original  name",
         "      0  0x000028      2  no          -         b.000",
         "      1  0x00002a      1  no          -         b.001"});
    // On POSIX the shell expands *.bin before a program starts, while on Windows the program gets
    // the pattern as typed. The case expects it to find both banks, a.bin first, and to print the
    // same listing as for the two names.
    e2e_case wildcards{"wildcards", "tavol", banks, {"list", "*.bin"}, listing, 0, banks};
    // Has to be set before the array below is built, which takes a copy of the case.
    wildcards.windows_only = true;
    const e2e_case cases[] = {
        {"two banks", "tavol", banks, {"list", "a.bin", "b.bin"}, listing, 0, banks},
        wildcards,
    };
    for (const auto& c : cases)
        run_case(c);
}
