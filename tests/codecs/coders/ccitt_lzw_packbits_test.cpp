// The bilevel, LZW and PackBits coders shared by the TIFF, PDF and PostScript writers: exact
// code bytes where the format fixes them, and round trips through the decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "codecs/coders/ccitt.h"
#include "codecs/coders/lzw_tiff.h"
#include "codecs/coders/packbits.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(PackBits, RunsAndLiterals) {
    struct {
        Bytes in, out;
    } cases[] = {
        {{1, 1, 1}, {2, 1, 1, 1}},
        {{1, 1, 1, 1}, {0xFD, 1}},
        {{5, 1, 1, 1, 1, 7}, {0, 5, 0xFD, 1, 0, 7}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Bytes out;
        PackBitsEncode(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
    // Long runs and literals split at 128.
    Bytes run(300, 9), out;
    PackBitsEncode(run.data(), run.size(), out);
    EXPECT_EQ(out, (Bytes{0x81, 9, 0x81, 9, 0xD5, 9}));
    Bytes lit(200);
    for (size_t i = 0; i < lit.size(); ++i) lit[i] = static_cast<uint8_t>(i);
    out.clear();
    PackBitsEncode(lit.data(), lit.size(), out);
    ASSERT_EQ(out.size(), 202u);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 71);
}

TEST(PackBits, DecodeClipsAndSkipsNoOp) {
    const Bytes in{0x80, 0xFD, 7, 1, 1, 2};  // no-op, 4 x 7, literal 1..2
    uint8_t dst[5] = {};
    size_t used = 0;
    EXPECT_EQ(PackBitsDecode(in.data(), in.size(), dst, 5, used), 5u);
    EXPECT_EQ(Bytes(dst, dst + 5), (Bytes{7, 7, 7, 7, 1}));
    // A truncated literal or repeat stops at the data's end.
    const Bytes cut{5, 1, 2};
    uint8_t d2[10] = {};
    EXPECT_EQ(PackBitsDecode(cut.data(), cut.size(), d2, 10, used), 2u);
    const Bytes cut2{0xFE};
    EXPECT_EQ(PackBitsDecode(cut2.data(), cut2.size(), d2, 10, used), 0u);
}

TEST(PackBits, RoundTripRandom) {
    std::mt19937 rng(5);
    for (int t = 0; t < 50; ++t) {
        Bytes in(rng() % 700);
        for (auto& b : in) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 4);
        Bytes enc;
        PackBitsEncode(in.data(), in.size(), enc);
        Bytes dec(in.size());
        size_t used = 0;
        ASSERT_EQ(PackBitsDecode(enc.data(), enc.size(), dec.data(), dec.size(), used), in.size());
        EXPECT_EQ(dec, in);
        EXPECT_EQ(used, enc.size());
    }
}

Bytes LzwEncode(const std::vector<Bytes>& rows) {
    TTiffLzwEncoder enc;
    Bytes out;
    for (const Bytes& r : rows) enc.Encode(r.data(), r.size(), out);
    enc.Finish(out);
    return out;
}

TEST(TiffLzw, KnownCodes) {
    // Clear (256), 'A' (65), 'A' again as the string code... : 9-bit codes MSB first.
    const Bytes out = LzwEncode({{65, 65, 65}});
    // codes: 256, 65, 258 ("AA"), 257 -> 100000000 001000001 100000010 100000001 + pad
    EXPECT_EQ(out, (Bytes{0x80, 0x10, 0x60, 0x50, 0x10}));
}

TEST(TiffLzw, RoundTripAcrossWidthsAndClears) {
    std::mt19937 rng(7);
    struct {
        size_t size;
        int alphabet;
    } cases[] = {{1, 256}, {600, 4}, {5000, 256}, {200000, 16}, {300000, 256}, {100000, 1}};
    for (const auto& c : cases) {
        Bytes in(c.size);
        for (auto& b : in) b = static_cast<uint8_t>(rng() % c.alphabet);
        // Split into rows to check the stream continues across calls.
        std::vector<Bytes> rows;
        for (size_t p = 0; p < in.size(); p += 1000)
            rows.emplace_back(in.begin() + p, in.begin() + std::min(in.size(), p + 1000));
        const Bytes enc = LzwEncode(rows);
        Bytes dec(in.size());
        size_t produced = 0;
        ASSERT_TRUE(TiffLzwDecode(enc.data(), enc.size(), dec.data(), dec.size(), produced))
            << c.size;
        ASSERT_EQ(produced, in.size());
        EXPECT_EQ(dec, in) << c.size << " " << c.alphabet;
    }
}

// A plain dictionary encoder with the same code-width and table-reset rules, as the referee for
// the encoder's byte output (the fast encoder must write exactly these bytes).
Bytes ReferenceLzw(const std::vector<Bytes>& rows) {
    std::map<std::pair<int, int>, int> dict;
    Bytes out;
    uint64_t acc = 0;
    int nbits = 0, width = 9, next = 258, prefix = -1;
    auto put = [&](int code) {
        acc = (acc << width) | unsigned(code);
        nbits += width;
        while (nbits >= 8) out.push_back(uint8_t(acc >> (nbits -= 8)));
    };
    put(256);
    for (const Bytes& r : rows)
        for (uint8_t c : r) {
            if (prefix < 0) {
                prefix = c;
                continue;
            }
            auto it = dict.find({prefix, c});
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            put(prefix);
            dict[{prefix, c}] = next++;
            prefix = c;
            if (next == 4094) {
                put(256);
                dict.clear();
                next = 258;
                width = 9;
            } else if (next == (1 << width)) {
                ++width;
            }
        }
    if (prefix >= 0) {
        put(prefix);
        if (++next == (1 << width) && width < 12) ++width;
    }
    put(257);
    if (nbits > 0) out.push_back(uint8_t(acc << (8 - nbits)));
    return out;
}

TEST(TiffLzw, BytesMatchThePlainDictionaryEncoder) {
    std::mt19937 rng(11);
    // Photo-like rows (small differences), random bytes, long runs, a row that ends exactly on a
    // table reset, and several strips through one encoder object.
    TTiffLzwEncoder enc;
    for (int t = 0; t < 12; ++t) {
        std::vector<Bytes> rows;
        const int nrows = 1 + int(rng() % 40);
        for (int r = 0; r < nrows; ++r) {
            Bytes row(1 + rng() % 3000);
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = t % 4 == 0   ? uint8_t(rng())
                         : t % 4 == 1 ? uint8_t(rng() % 5 == 0 ? rng() % 7 : 0)
                         : t % 4 == 2 ? uint8_t(i / 300)
                                      : uint8_t(128 + int(rng() % 9) - 4);
            rows.push_back(std::move(row));
        }
        Bytes out;
        for (const Bytes& r : rows) enc.Encode(r.data(), r.size(), out);
        enc.Finish(out);
        ASSERT_EQ(out, ReferenceLzw(rows)) << "case " << t;
    }
}

TEST(TiffLzw, CorruptCodesFailWithoutOverrun) {
    // Clear, then code 300 while the next free code is 258.
    const Bytes bad{0x80, 0x4B, 0x00, 0x00};
    Bytes dst(16);
    size_t produced = 0;
    EXPECT_FALSE(TiffLzwDecode(bad.data(), bad.size(), dst.data(), dst.size(), produced));
    // Output is clipped to the destination.
    const Bytes enc = LzwEncode({Bytes(100, 3)});
    Bytes small(10);
    EXPECT_TRUE(TiffLzwDecode(enc.data(), enc.size(), small.data(), small.size(), produced));
    EXPECT_EQ(produced, 10u);
}

TEST(TiffPredictor, IdenticalPixelsBecomeZeros) {
    Bytes row{10, 20, 30, 10, 20, 30, 10, 20, 30};
    TiffPredictorEncode(row.data(), 3, 3, 8);
    EXPECT_EQ(row, (Bytes{10, 20, 30, 0, 0, 0, 0, 0, 0}));
    TiffPredictorDecode(row.data(), 3, 3, 8);
    EXPECT_EQ(row, (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30}));
    std::vector<uint16_t> w{1000, 5, 65535};
    TiffPredictorEncode(reinterpret_cast<uint8_t*>(w.data()), 3, 1, 16);
    EXPECT_EQ(w, (std::vector<uint16_t>{1000, static_cast<uint16_t>(5 - 1000), 65530}));
    TiffPredictorDecode(reinterpret_cast<uint8_t*>(w.data()), 3, 1, 16);
    EXPECT_EQ(w, (std::vector<uint16_t>{1000, 5, 65535}));
}

TEST(Ccitt, TablesArePrefixFree) {
    EXPECT_TRUE(CcittTablesValid());
}

TEST(Ccitt, AllWhiteHundredPixelRowIsMakeup64AndTerminating36) {
    // Modified Huffman: white make-up 64 (11011) + white terminating 36 (00010101), then 0 padding
    // to the byte boundary: 11011000 10101000.
    const Bytes row(13, 0);
    TCcittEncoder enc(TCcittMode::ModifiedHuffman, 100);
    Bytes out;
    enc.EncodeRow(row.data(), out);
    EXPECT_EQ(out, (Bytes{0xD8, 0xA8}));
    enc.EncodeRow(row.data(), out);  // the next row starts on a fresh byte
    EXPECT_EQ(out, (Bytes{0xD8, 0xA8, 0xD8, 0xA8}));
    enc.Finish(out);
    EXPECT_EQ(out.size(), 4u);
    // Fill order 2 reverses every byte.
    TCcittEncoder lsb(TCcittMode::ModifiedHuffman, 100, true);
    Bytes out2;
    lsb.EncodeRow(row.data(), out2);
    EXPECT_EQ(out2, (Bytes{0x1B, 0x15}));
}

TEST(Ccitt, T4TwoDStripEndsWithEolAndPaddedByte) {
    const Bytes row(1, 0);  // 8 white pixels
    TCcittEncoder enc(TCcittMode::T4TwoD, 8);
    Bytes out;
    enc.EncodeRow(row.data(), out);  // EOL, tag 1, white 8 (10011)
    enc.EncodeRow(row.data(), out);  // EOL, tag 0, V0 (1)
    enc.Finish(out);                 // EOL, pad
    // 000000000001 1 10011 | 000000000001 0 1 | 000000000001 -> 44 bits, padded to 6 bytes
    EXPECT_EQ(out, (Bytes{0x00, 0x1C, 0xC0, 0x05, 0x00, 0x10}));
    // The next strip starts on a fresh byte with a one-dimensional row.
    enc.EncodeRow(row.data(), out);
    EXPECT_EQ(out[6], 0x00);
    EXPECT_EQ(out[7], 0x1C);
}

// Random bilevel rows with runs of many lengths, including rows starting black and runs beyond
// 2560, round-trip through every mode and both fill orders.
TEST(Ccitt, RoundTripEveryMode) {
    std::mt19937 rng(11);
    const int widths[] = {1, 7, 100, 1728, 5000};
    const TCcittMode modes[] = {TCcittMode::ModifiedHuffman, TCcittMode::T4OneD, TCcittMode::T4TwoD,
                                TCcittMode::T6};
    for (int width : widths) {
        const size_t rb = (static_cast<size_t>(width) + 7) / 8;
        const int rows = 40;
        Bytes img(rb * rows, 0);
        for (int y = 0; y < rows; ++y) {
            int x = 0;
            bool black = rng() % 2;
            while (x < width) {
                int run = y % 5 == 0 ? static_cast<int>(rng() % 3000) : static_cast<int>(rng() % 9);
                if (y % 7 == 3) run = width;  // plain rows
                for (int k = 0; k < run && x < width; ++k, ++x)
                    if (black) img[y * rb + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
                black = !black;
            }
            if (y > 0 && y % 4 == 1) {  // a row like its predecessor but shifted by one pixel
                for (size_t i = 0; i < rb; ++i) img[y * rb + i] = img[(y - 1) * rb + i];
            }
        }
        for (TCcittMode mode : modes) {
            for (bool lsb : {false, true}) {
                TCcittEncoder enc(mode, width, lsb);
                Bytes data;
                for (int y = 0; y < rows; ++y) enc.EncodeRow(img.data() + y * rb, data);
                enc.Finish(data);
                Bytes dec(rb * rows, 0xAA);
                bool error = false;
                const int got = CcittDecode(data.data(), data.size(), mode, lsb, width, rows,
                                            dec.data(), rb, error);
                ASSERT_FALSE(error) << width << " mode " << int(mode);
                ASSERT_EQ(got, rows);
                // Compare only the pixels of the width (padding bits are not defined).
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ((img[y * rb + (x >> 3)] >> (7 - (x & 7))) & 1,
                                  (dec[y * rb + (x >> 3)] >> (7 - (x & 7))) & 1)
                            << "width " << width << " mode " << int(mode) << " lsb " << lsb
                            << " row " << y << " x " << x;
            }
        }
    }
}

TEST(Ccitt, GarbageFailsCleanly) {
    std::mt19937 rng(3);
    Bytes junk(300);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    Bytes dst(50 * 20);
    for (TCcittMode mode :
         {TCcittMode::ModifiedHuffman, TCcittMode::T4OneD, TCcittMode::T4TwoD, TCcittMode::T6}) {
        bool error = false;
        const int rows =
            CcittDecode(junk.data(), junk.size(), mode, false, 150, 50, dst.data(), 20, error);
        EXPECT_LE(rows, 50);
    }
}

}  // namespace
}  // namespace qm
