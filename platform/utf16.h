#pragma once
// For systems whose command lines are UTF-16. Plain code, the same on every
// system, so that it is tested everywhere.
//
// Names travel inside the programs in one form, WTF-8: UTF-8, with a lone
// UTF-16 surrogate (a name the system allows, but no Unicode text) written
// as the three bytes its code unit would take (ED A0 80 to ED BF BF). Every
// UTF-16 name comes out of utf16_to_utf8() and goes back through
// wtf8_to_utf16() unchanged, so a file is always opened by its real name;
// the text shown of it (display_utf8) has U+FFFD for each lone surrogate,
// and is valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// UTF-16 to WTF-8. A surrogate pair is the one character it stands for, in
// four bytes; a lone surrogate takes three (ED A0 80 to ED BF BF): a
// sequence that is not well-formed UTF-8, so a check of the result refuses
// it.
std::string utf16_to_utf8(std::u16string_view text);

// WTF-8 back to UTF-16 into `out`, which has room for `room` code units
// (one a byte of `text` is always enough); its length in `length`. No
// allocation. False on anything utf16_to_utf8() never gives: a byte that
// starts no sequence, a sequence cut short, overlong or past U+10FFFF, and
// a pair of surrogates written one by one (its one character has a form
// of its own).
bool wtf8_to_utf16(std::string_view text, char16_t* out, std::size_t room, std::size_t& length);
// The same into a string.
bool wtf8_to_utf16(std::string_view text, std::u16string& out);

// `text` as it is shown: each lone surrogate's three bytes become U+FFFD
// (EF BF BD); every other byte is left as it is.
std::string display_utf8(std::string_view text);

}  // namespace plat
