#pragma once
#include <string_view>

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF and no sequence cut
// off at the end.
namespace bank {

bool is_well_formed_utf8(std::string_view text);

}  // namespace bank
