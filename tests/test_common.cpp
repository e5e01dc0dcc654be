#include <gtest/gtest.h>

#include <cstring>

#include "common/be.h"
#include "common/lzss_format.h"

TEST(BigEndian, MostSignificantByteFirstBothWays) {
    struct {
        std::uint8_t bytes[4];
        std::uint32_t be16, be32;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000},
        {{0x00, 0x64, 0x00, 0x26}, 0x0064, 0x00640026},  // 100; 38 in the low half
        {{0x01, 0x00, 0x00, 0x00}, 0x0100, 0x01000000},  // first byte times 256
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFF},  // no sign extension
        {{0x80, 0x01, 0x7F, 0xFE}, 0x8001, 0x80017FFE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_be16(c.bytes), c.be16);
        EXPECT_EQ(read_be32(c.bytes), c.be32);
        std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        write_be16(out, c.be16);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 2));
        EXPECT_EQ(out[2], 0xAA);  // nothing past the two bytes
        write_be32(out, c.be32);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 4));
    }
}

TEST(LzssFormat, CopyTokens) {
    struct {
        std::uint8_t token[2];
        std::size_t source;
        std::uint32_t length;
    } cases[] = {
        {{0xEE, 0xF0}, 4078, 3},   // EE, F_: position 0xFEE, the first write; 0: 3 bytes
        {{0xEF, 0xFF}, 4079, 18},  // 0xFEF; F: 18 bytes
        {{0x00, 0x0F}, 0, 18},     // position 0, 18 bytes
        {{0x34, 0x12}, 0x134, 5},  // the high nibble of the second byte is the position's
        {{0xFF, 0xFD}, 4095, 16},  // the last position
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lzss::copy_source(c.token), c.source);
        EXPECT_EQ(lzss::copy_length(c.token), c.length);
        std::uint8_t packed[2];
        lzss::pack_copy(packed, c.source, c.length);
        EXPECT_EQ(packed[0], c.token[0]);
        EXPECT_EQ(packed[1], c.token[1]);
    }
}
