#pragma once
// What the programs print and read, as more than one test file expects it:
// the decompressor family's lines, the listing of a bank, a small
// compressed file, and builders of banks and data.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/data_gen.h"
#include "tests/support/e2e.h"

namespace e2e {

// tavolext's first line, before anything else it prints.
inline const std::string banner = crlf({"Tavol decompress tool (Jan 19 2010)"});

// The listing of tabsplit and tabjoin. The bottom border's columns do not
// line up with the top's: the programs print it so.
inline const std::string top = "+---------+-------+----------------+";
inline const std::string header = "| Offset  | Size  | Name           |";
inline const std::string bottom = "+--------+------+------------------+";
inline const std::string head = crlf({top, header, top});

// One listing line: a name over 14 bytes pushes the border.
inline std::string row(unsigned offset, unsigned size, const std::string& name) {
    char line[128];
    std::snprintf(line, sizeof line, "| 0x%05x | %5u | %14s |", offset, size, name.c_str());
    return crlf({line});
}

// The last lines of a file packed or unpacked whole.
inline const std::string complete = crlf({"", "complete."});

// Header 00 00 00 26 (38), payload 03 41 42 EF FF 00 0F: flag 03, literal
// 41, literal 42, copy EF FF, copy 00 0F; that is 41, then 37 x 42.
inline const std::string example = bytes({0x00, 0x00, 0x00, 0x26, 0x03, 0x41, 0x42, 0xEF, 0xFF, 0x00, 0x0F});
inline const std::string example_decoded = std::string("A").append(37, 'B');

// What tavolext prints up to and including its "compress size" line.
inline std::string up_to_compress_size(const std::string& arg, unsigned long payload) {
    return banner + crlf({"filename: " + arg}) + size_line("compress size", payload);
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
    return crlf({"filename: " + arg}) + size_line("original size", original) + size_line("compress size", payload) +
           complete;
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
