// gen_tavol_banks DIR COUNT: writes COUNT banks into DIR for tavol's
// benchmark, the same bytes on every run: each of 19 pieces (a 20th would
// make the walk read the padding as its entry), in turn text
// packed by the classic encoder (decoded to up to 150 KB), executable-like
// bytes packed by the optimal parse, and raw random bytes, of up to 65535
// bytes stored; after the pieces, 2048 bytes of padding. About 1.1 MB a
// bank.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "splitter/bank.h"
#include "tavolbank/bank_model.h"
#include "tests/support/data_gen.h"

namespace {

using tavolbank::bytes;

// The largest prefix of `decoded` whose coding by `how` fits a piece.
bytes fitting(tavolbank::encoder how, bytes decoded) {
    for (;;) {
        bytes packed = tavolbank::encode_piece(how, decoded);
        if (packed.size() <= 65535)
            return packed;
        decoded.resize(decoded.size() * 65000 / packed.size());
    }
}

bytes piece(std::uint64_t seed, int kind) {
    switch (kind) {
    case 0:
        return fitting(tavolbank::encoder::classic, support::text_like(150000, seed));
    case 1:
        return fitting(tavolbank::encoder::optimal, support::binary_like(100000, seed));
    default:
        return support::random_like(60000, seed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_tavol_banks DIR COUNT\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    long count = std::atol(argv[2]);
    for (long b = 0; b < count; ++b) {
        std::vector<bytes> pieces;
        for (int k = 0; k < 19; ++k)
            pieces.push_back(piece(static_cast<std::uint64_t>(b * 20 + k + 1), (k + static_cast<int>(b)) % 3));
        bytes out;
        if (!bank::join_bank(pieces, out)) {
            std::fprintf(stderr, "bank %ld does not split back\n", b);
            return 1;
        }
        out.insert(out.end(), 2048, 0);
        char name[32];
        std::snprintf(name, sizeof name, "bank%04ld.bin", b);
        std::ofstream f(dir / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!f.flush()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
