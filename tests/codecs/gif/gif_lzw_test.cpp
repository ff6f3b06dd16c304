// GIF's LZW: round trips through the encoder and decoder (code-size growth up to 12 bits, full
// tables and clear codes, interlaced row order), the encoder's code stream structure, and the
// decoder on hand-packed and damaged code streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_internal.h"
#include "io/stream.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs codes least significant bit first, each with its own width.
Bytes Pack(const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    for (auto [code, bits] : codes) {
        acc |= uint32_t(code) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) out.push_back(uint8_t(acc));
    return out;
}

// Reads the codes of an encoded stream back, tracking the code size as a decoder does; counts
// clear codes and the widest code size seen.
struct TCodeStats {
    int clears = 0;
    int maxBits = 0;
    bool endSeen = false;
    int firstCode = -1;
};
TCodeStats ScanCodes(const Bytes& data, int m) {
    TCodeStats st;
    const int clear = 1 << m, end = clear + 1;
    int size = m + 1, next = end + 1;
    bool afterClear = true;
    uint64_t acc = 0;
    int bits = 0;
    size_t pos = 0;
    for (;;) {
        while (bits < size && pos < data.size()) {
            acc |= uint64_t(data[pos++]) << bits;
            bits += 8;
        }
        if (bits < size) break;
        const int code = int(acc & ((1u << size) - 1));
        acc >>= size;
        bits -= size;
        if (st.firstCode < 0) st.firstCode = code;
        st.maxBits = std::max(st.maxBits, size);
        if (code == clear) {
            ++st.clears;
            size = m + 1;
            next = end + 1;
            afterClear = true;
            continue;
        }
        if (code == end) {
            st.endSeen = true;
            break;
        }
        if (afterClear) {
            afterClear = false;
            continue;
        }
        if (next < 4096) ++next;
        if (next == (1 << size) && size < 12) ++size;
    }
    return st;
}

Bytes Random(int n, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(static_cast<size_t>(n));
    for (auto& b : v) b = uint8_t(rng() & ((1u << bits) - 1));
    return v;
}

TEST(GifLzw, RoundTripsEveryDepthAndLayout) {
    struct TCase {
        int w, h, bits;
        bool interlaced;
        int pattern;  // 0 random, 1 one colour, 2 gradient
    };
    const TCase cases[] = {
        {1, 1, 1, false, 0},    {7, 3, 1, true, 0},        {64, 64, 2, false, 0},
        {33, 17, 3, true, 2},   {100, 100, 4, false, 0},   {255, 9, 5, false, 2},
        {50, 50, 6, true, 0},   {128, 128, 7, false, 0},   {300, 200, 8, false, 0},
        {300, 200, 8, true, 0}, {1000, 1000, 8, false, 1}, {4096, 3, 8, false, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bits " << c.bits << " interlaced "
                                        << c.interlaced << " pattern " << c.pattern);
        Bytes src = Random(c.w * c.h, c.bits, uint32_t(c.w * 31 + c.h));
        if (c.pattern == 1) std::fill(src.begin(), src.end(), uint8_t((1 << c.bits) - 1));
        if (c.pattern == 2)
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i / 3) & ((1 << c.bits) - 1));

        TMemoryStream s;
        ASSERT_TRUE(GifLzwEncode(s, c.h, c.w, c.bits, src.data(), c.interlaced));
        const Bytes& file = s.Data();
        EXPECT_EQ(file[0], std::max(2, c.bits));  // minimum code size
        // Sub-blocks of at most 254 bytes, then the terminator as the last byte.
        size_t at = 1;
        while (file[at] != 0) {
            EXPECT_LE(file[at], 254);
            at += file[at] + 1u;
            ASSERT_LT(at, file.size());
        }
        EXPECT_EQ(at, file.size() - 1);

        s.Seek(0);
        Bytes out(src.size(), 0xEE);
        EXPECT_EQ(GifLzwDecode(s, c.h, c.w, out.data(), c.interlaced), int64_t(src.size()));
        EXPECT_EQ(s.Position(), int64_t(file.size()));
        EXPECT_EQ(out, src);
    }
}

TEST(GifLzw, EncoderStartsWithClearGrowsTo12BitsAndClearsAFullTable) {
    // Random 8-bit data creates a new string at nearly every pixel: the table fills many times.
    const Bytes src = Random(200 * 200, 8, 5);
    const Bytes data = GifLzwEncodeData(src.data(), 200, 200, 8, false);
    const TCodeStats st = ScanCodes(data, 8);
    EXPECT_EQ(st.firstCode, 256);
    EXPECT_EQ(st.maxBits, 12);
    EXPECT_GE(st.clears, 1 + 200 * 200 / 4096);
    EXPECT_TRUE(st.endSeen);
    // A small image never reaches a full table: the leading clear code is the only one.
    const Bytes small = Random(30 * 30, 2, 6);
    const TCodeStats st2 = ScanCodes(GifLzwEncodeData(small.data(), 30, 30, 2, false), 2);
    EXPECT_EQ(st2.clears, 1);
    EXPECT_LT(st2.maxBits, 12);
}

TEST(GifLzw, DecoderFollowsHandPackedCodeStreams) {
    // Minimum code size 2: clear 4, end 5, first free code 6; codes grow to 4 bits when the next
    // free code reaches 8.
    struct TCase {
        const char* name;
        std::vector<std::pair<int, int>> codes;
        int w, h;
        Bytes want;  // expected pixels (0xEE = never written)
        int64_t written;
    };
    const TCase cases[] = {
        {"literals then a known string",
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}},
         4,
         1,
         {1, 2, 1, 2},
         4},
        {"code equal to the next free code", {{4, 3}, {3, 3}, {6, 3}, {5, 3}}, 3, 1, {3, 3, 3}, 3},
        // After codes 6 and 7 are added the next free code is 8: the following codes take 4 bits.
        {"code size growth",
         {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {8, 4}, {5, 4}},
         6,
         1,
         {0, 1, 2, 3, 2, 3},
         6},
        {"no leading clear code", {{2, 3}, {2, 3}, {5, 3}}, 2, 1, {2, 2}, 2},
        {"repeated clears are skipped", {{4, 3}, {4, 3}, {4, 3}, {1, 3}, {5, 3}}, 1, 1, {1}, 1},
        {"clear resets the table",
         {{4, 3}, {1, 3}, {1, 3}, {4, 3}, {2, 3}, {6, 3}, {5, 3}},
         5,
         1,
         {1, 1, 2, 2, 2},
         5},
        // Six bits of codes: the two bits of padding are too few for another code.
        {"data ends without an end code", {{4, 3}, {3, 3}}, 4, 1, {3, 0xEE, 0xEE, 0xEE}, 1},
        {"pixels past the last row are dropped",
         {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 4}},
         2,
         2,
         {1, 1, 1, 1},
         4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Pack(c.codes);
        Bytes out(size_t(c.w * c.h), 0xEE);
        int64_t written = -1;
        ASSERT_TRUE(
            GifLzwDecodeData(data.data(), data.size(), 2, c.w, c.h, false, out.data(), written));
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(written, c.written);
    }
}

TEST(GifLzw, DecoderRejectsBadStreamsAndPutsTheStreamBack) {
    struct TCase {
        const char* name;
        Bytes file;
    };
    const Bytes beyond = Pack({{4, 3}, {1, 3}, {7, 3}, {5, 3}});  // 7 is past the next free code 6
    const TCase cases[] = {
        {"minimum code size 1", {1, 1, 0x0C, 0}},
        {"minimum code size 10", {10, 1, 0x00, 0}},
        {"code beyond the table",
         {2, uint8_t(beyond.size()), beyond[0], beyond.size() > 1 ? beyond[1] : uint8_t(0), 0}},
        {"empty stream", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s(c.file);
        uint8_t out[4] = {};
        EXPECT_EQ(GifLzwDecode(s, 2, 2, out, false), -1);
        EXPECT_EQ(s.Position(), 0);
    }
    // A stream cut inside a sub-block still gives what it holds.
    Bytes good;
    {
        const Bytes src = {1, 2, 3, 0, 1, 2, 3, 0, 1};
        TMemoryStream s;
        ASSERT_TRUE(GifLzwEncode(s, 3, 3, 2, src.data(), false));
        good = s.Data();
    }
    ASSERT_GT(good.size(), 6u);
    good.erase(good.end() - 3, good.end());
    TMemoryStream s(good);
    uint8_t out[9] = {};
    const int64_t n = GifLzwDecode(s, 3, 3, out, false);
    EXPECT_GE(n, 1);
    EXPECT_LT(n, 9);
    EXPECT_EQ(s.Position(), int64_t(good.size()));
}

TEST(GifLzw, InterlacedRowsFollowTheFourPasses) {
    EXPECT_EQ(GifRowOrder(10, true), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(GifRowOrder(3, true), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(GifRowOrder(3, false), (std::vector<int>{0, 1, 2}));
    // Stored rows 0..4 of a 1-pixel-wide interlaced image land on display rows 0, 4, 2, 1, 3.
    const Bytes data = Pack({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {0, 4}, {5, 4}});
    Bytes out(5, 0xEE);
    int64_t written = 0;
    ASSERT_TRUE(GifLzwDecodeData(data.data(), data.size(), 2, 1, 5, true, out.data(), written));
    EXPECT_EQ(out, (Bytes{0, 3, 2, 0, 1}));
}

}  // namespace
}  // namespace qm
