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

// Every name from the command line comes back to the system as it was, a
// lone surrogate included: the file is opened by its real name.
TEST(Wtf8ToUtf16, GivesBackWhatUtf16ToUtf8Made) {
    const std::u16string names[] = {
        u"bank.bin",
        u"donn\u00e9es.bin",
        u"\u20ac\U0001F600",
        std::u16string(1, u'\xD800'),
        std::u16string(1, u'\xDFFF'),
        std::u16string{u'\xDC00', u'\xD800'},
        std::u16string{u'a', u'\xDBFF'},
        std::u16string{u'\xDBFF', u'b', u'\xDC00'},
        u"",
    };
    for (const auto& name : names) {
        std::u16string back;
        ASSERT_TRUE(plat::wtf8_to_utf16(plat::utf16_to_utf8(name), back));
        EXPECT_EQ(back, name);
    }
}

TEST(Wtf8ToUtf16, RefusesWhatUtf16ToUtf8NeverMakes) {
    const std::string bad[] = {
        "\xED\xA0\x80\xED\xB0\x80",  // a pair written as two surrogates
        "\xC0\x80",                  // overlong
        "\xE0\x80\x80",              // overlong
        "\xF4\x90\x80\x80",          // past U+10FFFF
        "\xE2\x82",                  // cut short
        "\x80",                      // no start
        "\xFF",
    };
    for (const auto& text : bad) {
        std::u16string out = u"x";
        EXPECT_FALSE(plat::wtf8_to_utf16(text, out)) << text;
        EXPECT_TRUE(out.empty());
    }
    // No room for the second unit of a pair.
    char16_t room[1];
    std::size_t length = 0;
    EXPECT_FALSE(plat::wtf8_to_utf16("\xF0\x9F\x98\x80", room, 1, length));
}

TEST(DisplayUtf8, ShowsALoneSurrogateAsTheReplacementCharacter) {
    EXPECT_EQ(plat::display_utf8("s\xED\xA0\x80.lz"), "s\xEF\xBF\xBD.lz");
    EXPECT_EQ(plat::display_utf8("\xED\xBF\xBF\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Everything else as it is: what is well-formed, and bytes of no name.
    EXPECT_EQ(plat::display_utf8("donn\xC3\xA9"
                                 "es \xED\x9F\xBF \xF0\x9F\x98\x80"),
              "donn\xC3\xA9"
              "es \xED\x9F\xBF \xF0\x9F\x98\x80");
    EXPECT_EQ(plat::display_utf8("\xFF\xED\xA0"), "\xFF\xED\xA0");
    std::string shown = plat::display_utf8(plat::utf16_to_utf8(std::u16string{u'a', u'\xD800', u'b'}));
    EXPECT_TRUE(is_well_formed_utf8(shown));
}
