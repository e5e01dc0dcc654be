// gen_data DIR MIB: writes the benchmark's inputs into DIR, the same bytes on
// every run: text.dat, binary.dat, random.dat and zeros.dat of MIB MiB each,
// small.dat (1 KiB of text), banks20/ (16 banks of 20 pieces of up to 65535
// bytes) and small_banks/ (1000 banks of a few small pieces).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "splitter/bank.h"

namespace {

// xorshift64*: fixed seed, fixed sequence.
struct rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() >> 32) % n; }
};

void save(const std::filesystem::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// Words made of syllables, drawn with a skew towards the common ones, in
// sentences and lines: about as repetitive as prose.
std::string text(std::size_t size, rng& r) {
    const char* syllables[] = {"ka", "to", "ri", "en", "sa", "mo", "lu", "the", "an", "er", "in", "on",
                               "ba", "ne", "qu", "is", "ar", "de", "po", "li", "ur", "ma", "ve", "st"};
    std::vector<std::string> words;
    for (int w = 0; w < 3000; ++w) {
        std::string word;
        int n = 1 + static_cast<int>(r.below(3));
        for (int k = 0; k < n; ++k)
            word += syllables[r.below(24)];
        words.push_back(word);
    }
    std::string s;
    s.reserve(size + 64);
    std::size_t line = 0;
    while (s.size() < size) {
        // Skewed: the square of a uniform number favours the first words.
        double u = static_cast<double>(r.below(1u << 20)) / (1u << 20);
        s += words[static_cast<std::size_t>(u * u * u * 3000)];
        int p = static_cast<int>(r.below(16));
        s += p == 0 ? ". " : p == 1 ? ", " : " ";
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
    auto le = [](std::string& s, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    };
    const char* syllables[] = {"get", "set", "init", "buf", "len", "str", "map", "node", "list", "io",
                               "read", "write", "file", "mem", "alloc", "free", "lock", "ctx", "sz", "cmp"};
    std::string s;
    s.reserve(size + 70000);
    std::uint64_t pointer = 0x555555554000ull;
    while (s.size() < size) {
        std::size_t chunk = 1024 + r.below(16384);
        std::size_t end = s.size() + chunk;
        switch (r.below(10)) {
        default:  // code
            while (s.size() < end) {
                switch (r.below(12)) {
                case 0: s += "\x55\x48\x89\xe5"; break;  // push rbp; mov rbp, rsp
                case 1: s += "\x5d\xc3"; break;            // pop rbp; ret
                case 2: s += "\x48\x8b\x45"; s.push_back(static_cast<char>(256 - 8 * (1 + r.below(8)))); break;
                case 3: s += "\x48\x89\x45"; s.push_back(static_cast<char>(256 - 8 * (1 + r.below(8)))); break;
                case 4: s += "\xe8"; le(s, 0xFFFFF000u + r.below(4096) * 16, 4); break;  // call rel32
                case 5: s.append("\x0f\x1f\x44\x00\x00", 5); break;                           // nop
                case 6: s += "\x83\xf8"; s.push_back(static_cast<char>(r.below(16))); break;
                case 7: s.push_back(r.below(2) ? '\x74' : '\x75'); s.push_back(static_cast<char>(r.below(64))); break;
                case 8: s += "\xb8"; le(s, r.below(256), 4); break;                       // mov eax, imm32
                case 9: s += "\x48\x8d\x05"; le(s, r.below(1 << 20), 4); break;         // lea rax, [rip+rel]
                case 10: s += "\x48\x89"; s.push_back(static_cast<char>(0xC0 | r.below(64))); break;
                default: s += "\x31\xc0"; break;                                         // xor eax, eax
                }
            }
            break;
        case 6:
        case 7:  // pointer table
            while (s.size() < end) {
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

// The bank of these pieces, laid out by the splitter's own core.
std::string bank(const std::vector<std::string>& pieces) {
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const auto& p : pieces)
        bytes.emplace_back(p.begin(), p.end());
    std::vector<std::uint8_t> b;
    if (!join_bank(bytes, b)) {
        std::fprintf(stderr, "cannot lay out a bank\n");
        std::exit(1);
    }
    return std::string(b.begin(), b.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::filesystem::path dir = argv[1];
    std::size_t size = std::strtoul(argv[2], nullptr, 10) << 20;
    std::filesystem::create_directories(dir / "banks20");
    std::filesystem::create_directories(dir / "small_banks");
    rng r{0x9E3779B97F4A7C15ull};
    save(dir / "text.dat", text(size, r));
    save(dir / "small.dat", text(1024, r));
    save(dir / "binary.dat", binary(size, r));
    save(dir / "random.dat", random_bytes(size, r));
    save(dir / "zeros.dat", std::string(size, '\0'));
    for (int b = 0; b < 16; ++b) {
        std::vector<std::string> pieces;
        for (int k = 0; k < 20; ++k)
            pieces.push_back(k % 2 ? text(1 + r.below(65535), r) : random_bytes(1 + r.below(65535), r));
        char name[32];
        std::snprintf(name, sizeof name, "bank%02d.bin", b);
        save(dir / "banks20" / name, bank(pieces));
    }
    for (int b = 0; b < 1000; ++b) {
        std::vector<std::string> pieces;
        for (std::uint32_t k = 0, n = 1 + r.below(5); k < n; ++k)
            pieces.push_back(text(16 + r.below(1000), r));
        char name[32];
        std::snprintf(name, sizeof name, "s%04d.bin", b);
        save(dir / "small_banks" / name, bank(pieces));
    }
    return 0;
}
