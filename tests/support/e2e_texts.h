#pragma once
// What the programs print and read, as more than one test file expects it:
// the decompressor family's lines, the listing of a bank, the usage lines,
// small compressed files, and builders of banks and data.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/data_gen.h"
#include "tests/support/e2e.h"

namespace e2e {

// tavolext's first line, before anything else it prints.
inline const std::string banner = lines({"Tavol decompress tool (Jan 19 2010)"});

// The listing of tabsplit and tabjoin. The bottom border's columns do not
// line up with the top's: the programs print it so.
inline const std::string top = "+---------+-------+----------------+";
inline const std::string header = "| Offset  | Size  | Name           |";
inline const std::string bottom = "+--------+------+------------------+";
inline const std::string head = lines({top, header, top});

// One listing line: a name over 14 bytes pushes the border.
inline std::string row(unsigned offset, unsigned size, const std::string& name) {
    char line[128];
    std::snprintf(line, sizeof line, "| 0x%05x | %5u | %14s |", offset, size, name.c_str());
    return lines({line});
}

// The usage lines of the programs that take options.
inline const std::string tabjoin_usage = "usage: tabjoin [-fq] [--canonical] [--] BANK [PIECE...]";
inline const std::string tavolpack_usage =
    "usage: tavolpack [-d | -t] [-cfkq] [-o OUT] [-S SUF] [-T N] [--max-size N] [--classic] [--] [FILE...]";

// The system's text for a name that leads nowhere, and for a full disk.
inline std::string not_found() { return system_text("No such file or directory", "File not found."); }
inline std::string disk_full() { return system_text("No space left on device", "Disk full."); }

// The last lines of a file packed or unpacked whole.
inline const std::string complete = lines({"", "complete."});

// Header 00 00 00 26 (38), payload 03 41 42 EF FF 00 0F: flag 03, literal
// 41, literal 42, copy EF FF, copy 00 0F; that is 41, then 37 x 42.
inline const std::string example = bytes({0x00, 0x00, 0x00, 0x26, 0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F});
inline const std::string example_decoded = std::string("A").append(37, 'B');

// What tavolext prints up to and including its "compress size" line.
inline std::string up_to_compress_size(const std::string& arg, unsigned long payload) {
    return banner + lines({"filename: " + arg}) + size_line("compress size", payload);
}

// ... and up to and including its "original size" line.
inline std::string up_to_original_size(const std::string& arg, unsigned long payload, unsigned long original) {
    return up_to_compress_size(arg, payload) + size_line("original size", original);
}

// All tavolext prints when it decodes `arg` and replaces it.
inline std::string tavolext_ok(const std::string& arg, unsigned long payload, unsigned long original) {
    return up_to_original_size(arg, payload, original) + complete;
}

// What tavolpack prints for one file it packs: the sizes the other way round
// from tavolext's, and no banner.
inline std::string tavolpack_ok(const std::string& arg, unsigned long original, unsigned long payload) {
    return lines({"filename: " + arg}) + size_line("original size", original) + size_line("compress size", payload) +
           complete;
}

// What tavolpack prints for one file it decodes: the sizes as tavolext
// prints them, and no banner.
inline std::string decoded_ok(const std::string& arg, unsigned long payload, unsigned long original) {
    return lines({"filename: " + arg}) + size_line("compress size", payload) + size_line("original size", original) +
           complete;
}

// "abcabcabcabc" and its only shortest coding: flag 07 (three literals,
// then a copy; the unused bits 0), 61 62 63, and the copy EE F6: 9 bytes
// from window position 4078 (EE, and the F of F6), where the "a" went.
inline const std::string abc = "abcabcabcabc";
inline const std::string abc_packed = bytes({0, 0, 0, 12, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6});

// Line ends and a ^Z, which a stream in text mode would change, and their
// only coding: four literals (flag 0F), as no three bytes repeat.
inline const std::string line_ends = "\n\r\n\x1a";
inline const std::string line_ends_packed = bytes({0, 0, 0, 4, 0x0F, 0x0A, 0x0D, 0x0A, 0x1A});

// Four zero bytes: an original of 0 bytes and no payload, well-formed.
inline const std::string empty_packed = bytes({0, 0, 0, 0});

// A text file read as compressed data. Header "Tavo" = 54 61 76 6F, an
// original size of 1415673455; payload "l data\n". Flag "l" = 6C, low bit
// first 0 0 1 1 0 1 1 0: a copy " d" = 20 64 (length 4 + 3 = 7, from 0x620,
// zeros), a copy "at" = 61 74 (7, from 0x761, zeros), literal "a", literal
// "\n": 16 bytes, and the payload ends. Decoded by force: 14 zeros, "a\n".
inline const std::string text_file = "Tavol data\n";
inline const std::string text_file_forced = std::string(14, '\0') + "a\n";
inline const std::string text_file_verdict = "not compressed: decodes to 16 of 1415673455 bytes";

// Header 5; flag 01: literal "A", then the copy EE FF, 18 bytes from 4078,
// where the "A" went: 19 "A"s, past the 5. Decoded by force: the first 5.
inline const std::string too_long = bytes({0, 0, 0, 5, 0x01, 0x41, 0xEE, 0xFF});
inline const std::string too_long_verdict = "not compressed: decodes to 19 of 5 bytes";

// The example cut short by its last byte: "A", "B", the copy EF FF of 18
// "B"s, and half a copy (00), which gives nothing: 20 of 38 bytes.
inline const std::string truncated = example.substr(0, example.size() - 1);
inline const std::string truncated_forced = std::string("A").append(19, 'B');
inline const std::string truncated_verdict = "not compressed: decodes to 20 of 38 bytes";

// The example with 12 bytes after its last token.
inline const std::string trailing = example + "twelve bytes";
inline const std::string trailing_verdict = "12 bytes after the end of the data";

// A file that decodes to 144 zero bytes for every 17 payload bytes: groups
// of eight copies of 18 bytes from position 0.
inline std::string zeros_file(unsigned groups, unsigned original) {
    std::string f = bytes({static_cast<int>(original >> 24), static_cast<int>(original >> 16 & 0xFF),
                           static_cast<int>(original >> 8 & 0xFF), static_cast<int>(original & 0xFF)});
    for (unsigned g = 0; g < groups; ++g) {
        f.push_back('\0');
        for (int t = 0; t < 8; ++t)
            f += bytes({0x00, 0x0F});
    }
    return f;
}

// The start of a file name with quotes, blanks, "%" and a leading "-", to
// which the tests add an extension. Windows names cannot hold a double
// quote, so for Windows programs it is a single one.
inline std::string odd_name_base() {
    const std::string quote = testing_windows() ? "'" : "\"";
    return "-x " + quote + "q" + quote + " 100% ";
}

// A bank: the size table padded to offset 40 (or longer, when it holds more
// than 20 entries), then data bytes of a fixed pattern up to `length`.
inline std::string bank(const std::vector<int>& sizes, std::size_t length) {
    std::string b;
    for (int s : sizes) {
        b.push_back(static_cast<char>(s >> 8));
        b.push_back(static_cast<char>(s & 0xFF));
    }
    if (b.size() < 40)
        b.resize(40, '\0');
    for (std::size_t i = b.size(); i < length; ++i)
        b.push_back(static_cast<char>(i * 7 + 3));
    b.resize(length);
    return b;
}

// A bank of tabjoin's form: the sizes, a zero entry when fewer than 20,
// zero bytes to 40, the pieces.
inline std::string joined_bank(const std::vector<std::string>& pieces) {
    std::string b(40, '\0');
    for (std::size_t k = 0; k < pieces.size() && k < 20; ++k) {
        b[2 * k] = static_cast<char>(pieces[k].size() >> 8);
        b[2 * k + 1] = static_cast<char>(pieces[k].size() & 0xFF);
    }
    for (const auto& p : pieces)
        b += p;
    return b;
}

// tabsplit's listing example: 100, 200 and 5 bytes, ending exactly at 345.
inline const std::string sound = bank({100, 200, 5, 7}, 345);

// Pieces of 2 and 1 bytes, "ab" and "c", and the zero entry.
inline const std::string two_pieces = bytes({0x00, 0x02, 0x00, 0x01, 0x00, 0x00}) + std::string(34, '\0') + "abc";

// The rows and the files of `sound` split as <base>.bin, plus `more` files.
inline std::string sound_rows(const std::string& base) {
    return row(0x28, 100, base + ".000") + row(0x8c, 200, base + ".001") + row(0x154, 5, base + ".002");
}
inline tree sound_files(const std::string& base, tree more = {}) {
    more[base + ".bin"] = sound;
    more[base + ".000"] = sound.substr(40, 100);
    more[base + ".001"] = sound.substr(140, 200);
    more[base + ".002"] = sound.substr(340, 5);
    return more;
}

// "<base>.NNN" for piece k, numbered with three digits or more.
inline std::string piece_name(const char* base, unsigned k) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%03u", base, k);
    return name;
}

// The generators of the unit tests and the benchmark, as file contents.
inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
    support::rng r = support::seeded(seed);
    return support::random_bytes(n, r);
}
inline std::string text_like(std::size_t n, std::uint64_t seed) {
    support::rng r = support::seeded(seed);
    return support::text(n, r);
}
inline std::string binary_like(std::size_t n, std::uint64_t seed) {
    support::rng r = support::seeded(seed);
    return support::binary(n, r);
}

}  // namespace e2e
