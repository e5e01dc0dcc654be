#pragma once
// The textbook decoder of the compressed format: one getc per payload byte,
// one putc per decoded byte, the ring window its only state. The baseline
// every speed figure of the benchmark is measured against.
#include <cstdint>
#include <cstdio>

inline std::uint64_t textbook_decode(std::FILE* in, std::uint64_t payload_size, std::FILE* out,
                                     std::uint64_t original_size) {
    unsigned char window[4096] = {0};
    unsigned wpos = 4078;
    std::uint64_t consumed = 0, written = 0;
    while (consumed < payload_size && written < original_size) {
        int flags = std::getc(in);
        ++consumed;
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                int c = std::getc(in);
                ++consumed;
                std::putc(c, out);
                window[wpos] = static_cast<unsigned char>(c);
                wpos = (wpos + 1) & 4095;
                ++written;
            } else {
                int b0 = std::getc(in);
                int b1 = std::getc(in);
                consumed += 2;
                unsigned src = static_cast<unsigned>((b1 >> 4) << 8 | b0);
                int length = (b1 & 0x0F) + 3;
                for (int l = 0; l < length; ++l) {
                    unsigned char c = window[(src + static_cast<unsigned>(l)) & 4095];
                    std::putc(c, out);
                    window[wpos] = c;
                    wpos = (wpos + 1) & 4095;
                    ++written;
                }
            }
            if (consumed >= payload_size)
                break;
        }
    }
    return written;
}
