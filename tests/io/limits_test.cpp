// The shared checks readers make before allocating, and the byte-order readers.
#include <gtest/gtest.h>

#include <cstdint>

#include "io/byte_order.h"
#include "io/limits.h"
#include "support/test_support.h"

namespace qm {
namespace {

TEST(Limits, PixelLimitWithoutOverflow) {
    // The override caps a picture at 1000 pixels: 10 x 100 passes, 10 x 101 does not.
    test::TPixelLimitOverride limit(1000);
    struct TCase {
        int64_t w, h;
        bool ok;
    };
    // Zero or negative sides fail, and INT64_MAX x 2 fails though its product overflows int64.
    const TCase cases[] = {
        {10, 100, true},       {1000, 1, true},       {1001, 1, false},
        {10, 101, false},      {0, 5, false},         {5, -1, false},
        {INT64_MAX, 2, false}, {2, INT64_MAX, false}, {1 << 20, 1 << 20, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ImgSizeWithinLimit(c.w, c.h), c.ok) << c.w << " x " << c.h;
}

TEST(Limits, CountsAndCompressionRatios) {
    // 10 x 4 = 40 fits in 40; 11 x 4 = 44 does not.
    EXPECT_TRUE(ImgFitsIn(10, 4, 40));
    EXPECT_FALSE(ImgFitsIn(11, 4, 40));
    EXPECT_FALSE(ImgFitsIn(UINT64_MAX, 2, UINT64_MAX));  // no wrap-around
    // The first may be at most the third times the second: 1000 from 10 passes, 1001 fails, and a
    // zero second passes only a zero first.
    EXPECT_TRUE(ImgWithinCompressionRatio(1000, 10, 100));
    EXPECT_FALSE(ImgWithinCompressionRatio(1001, 10, 100));
    EXPECT_FALSE(ImgWithinCompressionRatio(1, 0, 100));
    EXPECT_TRUE(ImgWithinCompressionRatio(0, 0, 100));
}

TEST(ByteOrder, ReadsAndWritesBothOrders) {
    // The high bit of 0x88 checks that 64-bit reads stay unsigned.
    const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(GetLE16(b), 0x0201);
    EXPECT_EQ(GetBE16(b), 0x0102);
    EXPECT_EQ(GetLE32(b), 0x04030201u);
    EXPECT_EQ(GetBE32(b), 0x01020304u);
    EXPECT_EQ(GetLE64(b), 0x8807060504030201ull);
    EXPECT_EQ(GetBE64(b), 0x0102030405060788ull);
    // The flag picks the order: true reads little-endian, false big-endian.
    EXPECT_EQ(Get32(b, true), GetLE32(b));
    EXPECT_EQ(Get16(b, false), GetBE16(b));
    uint8_t out[4];
    PutLE32(out, 0xA1B2C3D4u);
    EXPECT_EQ(GetLE32(out), 0xA1B2C3D4u);
    PutBE32(out, 0xA1B2C3D4u);
    EXPECT_EQ(GetBE32(out), 0xA1B2C3D4u);
    PutLE16(out, 0xBEEF);
    EXPECT_EQ(GetLE16(out), 0xBEEF);
    PutBE16(out, 0xBEEF);
    EXPECT_EQ(GetBE16(out), 0xBEEF);
}

}  // namespace
}  // namespace qm
