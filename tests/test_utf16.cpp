#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"
#include "splitter/utf8.h"

using namespace bank;

TEST(Utf16ToUtf8, ConvertsAndKeepsLoneSurrogatesDetectable) {
    struct {
        const char* name;
        std::u16string in;
        std::string out;
        bool well_formed;
    } cases[] = {
        {"ascii", u"bank.bin", "bank.bin", true},
        {"e acute, two bytes", u"donn\u00e9es.bin",
         "donn\xC3\xA9"
         "es.bin",
         true},
        {"euro sign, three bytes", u"\u20ac", "\xE2\x82\xAC", true},
        {"surrogate pair, four bytes", u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {"lone high surrogate", std::u16string(1, u'\xD800'), "\xED\xA0\x80", false},
        {"lone low surrogate", std::u16string(1, u'\xDFFF'), "\xED\xBF\xBF", false},
        {"low before high", std::u16string{u'\xDC00', u'\xD800'}, "\xED\xB0\x80\xED\xA0\x80", false},
        {"high at the end", std::u16string{u'a', u'\xDBFF'}, "a\xED\xAF\xBF", false},
    };
    for (const auto& c : cases) {
        std::string out = plat::utf16_to_utf8(c.in);
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(is_well_formed_utf8(out), c.well_formed) << c.name;
    }
}
