#pragma once
// For systems whose command lines are UTF-16. Plain code, the same on every
// system, so that it is tested everywhere.
#include <string>
#include <string_view>

namespace plat {

// UTF-16 to UTF-8. A lone surrogate is written as the three bytes its code
// unit would take (ED A0 80 to ED BF BF): a sequence that is not well-formed
// UTF-8, so a check of the result refuses it.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace plat
