// greedy_pack IN OUT: writes IN compressed by the plain greedy encoder to
// OUT (header and payload), for the benchmark's size comparison.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/greedy_encoder.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> payload = greedy_encode(data);
    std::ofstream out(argv[2], std::ios::binary);
    auto n = static_cast<std::uint32_t>(data.size());
    char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    out.write(header, 4);
    out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    return out ? 0 : 1;
}
