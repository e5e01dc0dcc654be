/*
 * Makes test data from a pseudo-random generator, so that size and seed alone settle the bytes.
 * text and binary append random pieces until the size is reached and then cut to it exactly. The
 * functions that take a seed start a generator of their own; the others advance the caller's, so
 * the order of the draws is part of the output, and a draw added or removed changes what follows.
 * literals_only draws nothing: it wraps given bytes as a compressed file.
 */
#include "tests/support/data_gen.h"

#include <algorithm>
#include <cstring>

namespace support {

// Words made of syllables, drawn with a skew towards the common ones, in
// sentences and lines: about as repetitive as prose.
std::string text(std::size_t size, rng& r) {
    // 24 entries, the number given to r.below further down; the two have to change together.
    const char* syllables[] = {"ka", "to", "ri", "en", "sa", "mo", "lu", "the", "an", "er", "in", "on",
                               "ba", "ne", "qu", "is", "ar", "de", "po", "li",  "ur", "ma", "ve", "st"};
    std::vector<std::string> words;
    // The vocabulary comes from the same generator, so each seed has words of its own. The same
    // word may be drawn twice.
    for (int w = 0; w < 3000; ++w) {
        std::string word;
        int n = 1 + static_cast<int>(r.below(3));
        for (int k = 0; k < n; ++k)
            word += syllables[r.below(24)];
        words.push_back(word);
    }
    std::string s;
    // The loop passes `size` by less than a word of 9 letters, two characters of punctuation and a
    // line end, so 64 spare bytes save a reallocation.
    s.reserve(size + 64);
    std::size_t line = 0;
    while (s.size() < size) {
        // Skewed: the square of a uniform number favours the first words.
        double u = static_cast<double>(r.below(1u << 20)) / (1u << 20);
        // The draw is cubed: u = 0.5 gives index 375 of 3000, so half the words come from the
        // first eighth of the list. u stays below 1, which keeps the index at 2999 or less.
        s += words[static_cast<std::size_t>(u * u * u * 3000)];
        int p = static_cast<int>(r.below(16));
        s += p == 0 ? ". " : p == 1 ? ", " : " ";
        // The line ends after the word that takes it past 70 characters, so no word is split.
        if (s.size() - line > 70) {
            s += "\r\n";
            line = s.size();
        }
    }
    s.resize(size);
    return s;
}

// Laid out like an executable: stretches of machine code (common x86-64
// instruction forms with varied operands), tables of pointers, string
// tables of symbol names and zero padding, in chunks of a few KiB.
std::string binary(std::size_t size, rng& r) {
    // Appends the low n bytes of v, lowest first, the order in which x86-64 stores numbers.
    auto le = [](std::string& s, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    };
    const char* syllables[] = {"get",  "set",   "init", "buf", "len",   "str",  "map",  "node", "list", "io",
                               "read", "write", "file", "mem", "alloc", "free", "lock", "ctx",  "sz",   "cmp"};
    std::string s;
    // A chunk is at most 1024 + 16383 = 17407 bytes and may start just below `size`; the reserve
    // covers that overshoot.
    s.reserve(size + 70000);
    // Kept across chunks, so the addresses go on rising from one table to the next.
    std::uint64_t pointer = 0x555555554000ull;
    while (s.size() < size) {
        std::size_t chunk = 1024 + r.below(16384);
        std::size_t end = s.size() + chunk;
        // 0 to 5 have no case of their own and fall to the default: about six chunks in ten are
        // code, two pointers, one strings and one padding.
        switch (r.below(10)) {
        default:  // code
            while (s.size() < end) {
                switch (r.below(12)) {
                case 0:
                    s += "\x55\x48\x89\xe5";
                    break;  // push rbp; mov rbp, rsp
                case 1:
                    s += "\x5d\xc3";
                    break;  // pop rbp; ret
                case 2:
                    s += "\x48\x8b\x45";
                    // 256 - 8 * (1 to 8) gives 0xF8 down to 0xC0, as a signed byte -8 to -64: the
                    // offset of a local variable below rbp.
                    s.push_back(static_cast<char>(256 - 8 * (1 + r.below(8))));
                    break;
                case 3:
                    s += "\x48\x89\x45";
                    s.push_back(static_cast<char>(256 - 8 * (1 + r.below(8))));
                    break;
                case 4:
                    s += "\xe8";
                    // The sum wraps at 32 bits, so the distances run from -4096 to 61424 in steps
                    // of 16.
                    le(s, 0xFFFFF000u + r.below(4096) * 16, 4);
                    break;  // call rel32
                case 5:
                    // Appended with its length, because += would stop at the first zero byte.
                    s.append("\x0f\x1f\x44\x00\x00", 5);
                    break;  // nop
                case 6:
                    s += "\x83\xf8";
                    s.push_back(static_cast<char>(r.below(16)));
                    break;
                case 7:
                    s.push_back(r.below(2) ? '\x74' : '\x75');
                    s.push_back(static_cast<char>(r.below(64)));
                    break;
                case 8:
                    s += "\xb8";
                    le(s, r.below(256), 4);
                    break;  // mov eax, imm32
                case 9:
                    s += "\x48\x8d\x05";
                    le(s, r.below(1 << 20), 4);
                    break;  // lea rax, [rip+rel]
                case 10:
                    s += "\x48\x89";
                    // The two top bits set make it a move between registers; the six random bits
                    // choose the two.
                    s.push_back(static_cast<char>(0xC0 | r.below(64)));
                    break;
                default:
                    s += "\x31\xc0";
                    break;  // xor eax, eax
                }
            }
            break;
        case 6:
        case 7:  // pointer table
            while (s.size() < end) {
                // Steps of 8 to 256 bytes keep the addresses multiples of 8, so neighbours differ
                // mostly in their low bytes.
                pointer += 8 * (1 + r.below(32));
                le(s, pointer, 8);
            }
            break;
        case 8:  // string table
            while (s.size() < end) {
                for (std::uint32_t k = 0, n = 1 + r.below(3); k < n; ++k) {
                    if (k)
                        s.push_back('_');
                    s += syllables[r.below(20)];
                }
                s.push_back('\0');
            }
            break;
        case 9:  // padding
            s.append(chunk, '\0');
            break;
        }
    }
    s.resize(size);
    return s;
}

std::string random_bytes(std::size_t size, rng& r) {
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(r.next() >> 56);
    return s;
}

// Seed 0 gives the state 1. Multiplying by an odd constant sets neighbouring seeds far apart; two
// seeds whose products differ only in the lowest bit would share a sequence.
rng seeded(std::uint64_t seed) { return rng{seed * 0x9E3779B97F4A7C15ull | 1}; }

namespace {

std::vector<std::uint8_t> as_bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

}  // namespace

std::vector<std::uint8_t> text_like(std::size_t size, std::uint64_t seed) {
    rng r = seeded(seed);
    return as_bytes(text(size, r));
}

std::vector<std::uint8_t> binary_like(std::size_t size, std::uint64_t seed) {
    rng r = seeded(seed);
    return as_bytes(binary(size, r));
}

std::vector<std::uint8_t> random_like(std::size_t size, std::uint64_t seed) {
    rng r = seeded(seed);
    return as_bytes(random_bytes(size, r));
}

std::vector<std::uint8_t> literals_only(const std::vector<std::uint8_t>& decoded) {
    std::vector<std::uint8_t> out(4);
    // Cut to 32 bits, the width of the header's field: `decoded` has to be shorter than 4 GiB.
    auto n = static_cast<std::uint32_t>(decoded.size());
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    for (std::size_t k = 0; k < decoded.size(); k += 8) {
        std::size_t run = std::min<std::size_t>(8, decoded.size() - k);
        // A full run gives (1 << 8) - 1 = 0xFF, a last run of 3 gives 0x07. So 11 bytes become 4 +
        // (1 + 8) + (1 + 3) = 17, and empty input the header alone.
        out.push_back(static_cast<std::uint8_t>((1u << run) - 1));
        out.insert(out.end(), decoded.begin() + static_cast<std::ptrdiff_t>(k),
                   decoded.begin() + static_cast<std::ptrdiff_t>(k + run));
    }
    return out;
}

}  // namespace support
