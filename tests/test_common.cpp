#include <gtest/gtest.h>

#include "common/be.h"

TEST(BigEndian, ReadsMostSignificantByteFirst) {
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
    }
}
