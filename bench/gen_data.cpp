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

// Records of a made-up measurement file: counters, slowly changing samples,
// flags and a little noise.
std::string binary(std::size_t size, rng& r) {
    std::string s;
    s.reserve(size + 32);
    for (std::uint32_t i = 0; s.size() < size; ++i) {
        std::uint32_t counter = i;
        float sample = static_cast<float>(std::sin(i * 0.001) * 1000.0);
        std::uint16_t flags = static_cast<std::uint16_t>(i % 7 == 0 ? 3 : 1);
        std::uint16_t noise = static_cast<std::uint16_t>(r.below(256));
        std::uint32_t id = 1000 + i / 64;
        char rec[24] = {};
        std::memcpy(rec, &counter, 4);
        std::memcpy(rec + 4, &sample, 4);
        std::memcpy(rec + 8, &flags, 2);
        std::memcpy(rec + 10, &noise, 2);
        std::memcpy(rec + 12, &id, 4);
        s.append(rec, sizeof rec);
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

std::string bank(const std::vector<std::string>& pieces) {
    std::string b(40, '\0');
    for (std::size_t k = 0; k < pieces.size() && k < 20; ++k) {
        b[2 * k] = static_cast<char>(pieces[k].size() >> 8);
        b[2 * k + 1] = static_cast<char>(pieces[k].size() & 0xFF);
    }
    for (const auto& p : pieces)
        b += p;
    return b;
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
