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
#include "tests/support/data_gen.h"

namespace {

using support::binary;
using support::random_bytes;
using support::rng;
using support::text;

void save(const std::filesystem::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// The bank of these pieces, laid out by the splitter's own core.
std::string make_bank(const std::vector<std::string>& pieces) {
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const auto& p : pieces)
        bytes.emplace_back(p.begin(), p.end());
    std::vector<std::uint8_t> b;
    if (!bank::join_bank(bytes, b)) {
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
        save(dir / "banks20" / name, make_bank(pieces));
    }
    for (int b = 0; b < 1000; ++b) {
        std::vector<std::string> pieces;
        for (std::uint32_t k = 0, n = 1 + r.below(5); k < n; ++k)
            pieces.push_back(text(16 + r.below(1000), r));
        char name[32];
        std::snprintf(name, sizeof name, "s%04d.bin", b);
        save(dir / "small_banks" / name, make_bank(pieces));
    }
    return 0;
}
