// The few-colours scan behind two-colour output: how many colours, and which two in order.
#include "image/colour_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/bitmap.h"

namespace qm {
namespace {

TEST(ImgFirstTwoColours, CountsUpToThreeInOrderOfAppearance) {
    const TRGB red{0, 0, 255}, blue{255, 0, 0}, grey{128, 128, 128};
    struct TCase {
        std::vector<TRGB> pixels;  // a 3 x 2 image, row by row
        int count;
        TRGB first, second;
    };
    const TCase cases[] = {
        {{red, red, red, red, red, red}, 1, red, TRGB{}},
        {{red, red, red, red, red, blue}, 2, red, blue},  // the second colour in the last pixel
        {{blue, red, blue, red, blue, red}, 2, blue, red},
        {{red, blue, red, blue, red, grey}, 3, red, blue},  // a third colour in the last pixel
    };
    for (const TCase& c : cases) {
        TImgBitmap b;
        ASSERT_TRUE(b.Allocate(3, 2, img24RGB));
        for (int i = 0; i < 6; ++i)
            reinterpret_cast<TRGB*>(b.ScanLine(i / 3))[i % 3] = c.pixels[size_t(i)];
        TRGB seen[2];
        EXPECT_EQ(ImgFirstTwoColours(b, seen), c.count);
        EXPECT_EQ(seen[0], c.first);
        if (c.count >= 2) EXPECT_EQ(seen[1], c.second);
    }
}

}  // namespace
}  // namespace qm
