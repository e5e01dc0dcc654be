/*
 * Checks is_well_formed_utf8 against a table of byte strings that sit on both sides of each limit:
 * sequence length, surrogate range, top code point and cut-off ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "splitter/utf8.h"

using namespace bank;

TEST(Utf8, WellFormedSequences) {
    // Overlong rows carry a value that fits a shorter form: C0 AF holds 0x2F, one byte in ASCII,
    // and E0 9F BF holds 0x7FF, which fits two. F4 90 80 80 would be 0x110000, one past the
    // largest. The strings are built from literals, so a row with a zero byte would end there
    // unless given a length.
    struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "bank.bin", true},
        {"two-byte e acute", "caf\xC3\xA9", true},
        {"three-byte U+0800, the smallest", "\xE0\xA0\x80", true},
        {"three-byte U+D7FF, below the surrogates", "\xED\x9F\xBF", true},
        {"three-byte U+E000, above the surrogates", "\xEE\x80\x80", true},
        {"four-byte U+10000, the smallest", "\xF0\x90\x80\x80", true},
        {"four-byte U+10FFFF, the largest", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "\x80", false},
        {"overlong two-byte slash C0 AF", "\xC0\xAF", false},
        {"overlong two-byte C1 BF", "\xC1\xBF", false},
        {"overlong three-byte E0 9F BF", "\xE0\x9F\xBF", false},
        {"overlong four-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"surrogate U+DFFF", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "a\xFF", false},
        {"two-byte cut off", "ab\xC3", false},
        {"three-byte cut off after two", "\xE2\x82", false},
        {"four-byte cut off after three", "\xF0\x9F\x98", false},
        {"ascii where a continuation belongs", "\xC3(", false},
        {"third byte not a continuation", "\xE2\x82(", false},
    };
    // EXPECT_EQ lets the loop go on after a failure, and the name tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(is_well_formed_utf8(c.bytes), c.ok) << c.name;
}
