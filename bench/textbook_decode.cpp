// textbook_decode IN OUT: decodes the compressed file IN into a new file
// OUT with the textbook decoder.
#include <cstdio>

#include "bench/textbook.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out)
        return 1;
    std::fseek(in, 0, SEEK_END);
    long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    std::uint64_t original = 0;
    for (int i = 0; i < 4; ++i)
        original = original << 8 | static_cast<unsigned>(std::getc(in));
    textbook_decode(in, static_cast<std::uint64_t>(size - 4), out, original);
    return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
