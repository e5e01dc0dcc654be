// greedy_pack IN OUT: writes IN compressed by the plain greedy encoder to
// OUT (header and payload), for the benchmark's size comparison.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/be.h"
#include "tests/support/reference_codecs.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> payload = support::greedy_encode(data);
    std::ofstream out(argv[2], std::ios::binary);
    std::uint8_t header[4];
    write_be32(header, static_cast<std::uint32_t>(data.size()));
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    return out ? 0 : 1;
}
