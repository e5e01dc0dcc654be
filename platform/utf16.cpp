/*
 * Converts names between UTF-16 and WTF-8 by bit arithmetic alone, with no system call and no
 * state kept between calls. On the way back, next_code_point() checks the form and range of one
 * sequence, and wtf8_to_utf16() adds the one rule that spans two neighbours. The string overload
 * only sizes a buffer around the raw one. display_utf8() works on the bytes without decoding them.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace plat {

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // Enough for the worst case: a lone unit gives at most three bytes, a pair four for its two
    // units.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A surrogate without its partner keeps its own value and falls to the three-byte branch
        // below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

// The code point of the sequence at text[i], its length in `n`; false when
// none starts there. Surrogates are let through: the caller judges them.
bool next_code_point(std::string_view text, std::size_t i, std::uint32_t& c, std::size_t& n) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t b = byte(i);
    if (b < 0x80) {
        c = b;
        n = 1;
        return true;
    }
    // C0 and C1 could only begin overlong forms, and 80 to BF only continue a sequence.
    if (b >= 0xC2 && b <= 0xDF) {
        c = b & 0x1F;
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        c = b & 0x0F;
        n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        c = b & 0x07;
        n = 4;
    } else {
        return false;
    }
    // Must precede the loop, which reads up to text[i + n - 1].
    if (i + n > text.size())
        return false;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000,
    // past the upper bound.
    std::uint32_t least = n == 3 ? 0x800 : n == 4 ? 0x10000 : 0x80;
    return c >= least && c <= 0x10FFFF;
}

bool is_high(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_surrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

bool wtf8_to_utf16(std::string_view text, char16_t* out, std::size_t room, std::size_t& length) {
    length = 0;
    bool after_high = false;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = 0;
        std::size_t n = 0;
        if (!next_code_point(text, i, c, n))
            return false;
        // A high surrogate and a low one written apart are one character,
        // which has its own four bytes.
        if (after_high && is_surrogate(c) && !is_high(c))
            return false;
        // Only the sequence just before counts, so a low surrogate followed by a high one passes.
        after_high = is_high(c);
        std::size_t units = c >= 0x10000 ? 2 : 1;
        if (length + units > room)
            return false;
        if (units == 2) {
            // 0x1F600 less 0x10000 is 0xF600: its top bits 0x3D give D83D, its low ten 0x200 give
            // DE00.
            out[length++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[length++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[length++] = static_cast<char16_t>(c);
        }
        i += n;
    }
    return true;
}

bool wtf8_to_utf16(std::string_view text, std::u16string& out) {
    // No sequence gives more units than it has bytes, so room never runs out here and false means
    // malformed text.
    out.resize(text.size());
    std::size_t length = 0;
    bool ok = wtf8_to_utf16(text, out.data(), out.size(), length);
    out.resize(ok ? length : 0);
    return ok;
}

std::string display_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
        // ED with a second byte of 80 to 9F is an ordinary character and must stay.
        if (byte(i) == 0xED && i + 2 < text.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
            (byte(i + 2) & 0xC0) == 0x80) {
            out += "\xEF\xBF\xBD";
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace plat
