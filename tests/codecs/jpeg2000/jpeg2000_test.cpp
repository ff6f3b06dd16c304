// JPEG 2000 reader and writer: round trips in both containers, the rate rule for file sizes,
// component mapping (precisions, signed and sub-sampled components, grey, opacity), resolution and
// profile boxes, reduced decoding, progress and cancel, damaged input, and files the library's
// own decoder reads back.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_lib.h"
#include "codecs/jpeg2000/jpeg2000_test_support.h"
#include "image/global_settings.h"
#include "io/image_io.h"
#include "proc/icc_test_profiles.h"
#include "support/short_stream.h"

namespace qm {
namespace {

using namespace j2ktest;

// kJp2 selects the boxed JP2 file and kJ2k the bare codestream; most tests loop over both wherever
// the reader and writer should behave the same in either container.
constexpr int kJp2 = kJ2kContainerJp2;
constexpr int kJ2k = kJ2kContainerCodestream;

// ---- fixtures made with the library directly, independent of the writer ----

struct TCompSpec {
    // Per-component layout for MakeCodestream: Dx and Dy are the sub-sampling steps against the
    // image grid, Prec the bit depth, and Signed whether samples are stored around zero. The
    // defaults give a full-size unsigned 8-bit component.
    int Dx = 1, Dy = 1, Prec = 8;
    bool Signed = false;
};

// A lossless codestream of W x H whose component C has sample f(c, x, y) (in the component's
// own grid).
template <class F>
Bytes MakeCodestream(int w, int h, const std::vector<TCompSpec>& specs, OPJ_COLOR_SPACE cs, F f,
                     OPJ_CODEC_FORMAT form = OPJ_CODEC_J2K) {
    // Each parameter block is zeroed first, so any field not set below, such as the component
    // offsets, is zero.
    std::vector<opj_image_cmptparm_t> cp(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        std::memset(&cp[i], 0, sizeof cp[i]);
        cp[i].dx = OPJ_UINT32(specs[i].Dx);
        cp[i].dy = OPJ_UINT32(specs[i].Dy);
        // Ceiling division gives the component's own grid size, so the last image column still has
        // a covering sample. For example, a 7-wide image with Dx 2 gives (7 + 1) / 2 = 4 columns.
        cp[i].w = OPJ_UINT32((w + specs[i].Dx - 1) / specs[i].Dx);
        cp[i].h = OPJ_UINT32((h + specs[i].Dy - 1) / specs[i].Dy);
        cp[i].prec = OPJ_UINT32(specs[i].Prec);
        cp[i].sgnd = specs[i].Signed;
    }
    opj_image_t* im = opj_image_create(OPJ_UINT32(specs.size()), cp.data(), cs);
    // The image bounds are set to the full image size, since the component sizes above are in
    // sub-sampled units.
    im->x1 = OPJ_UINT32(w);
    im->y1 = OPJ_UINT32(h);
    for (size_t c = 0; c < specs.size(); ++c) {
        for (OPJ_UINT32 y = 0; y < cp[c].h; ++y) {
            for (OPJ_UINT32 x = 0; x < cp[c].w; ++x) {
                // f gets the component index and the component's own coordinates, not image
                // coordinates. data is row-major with the component width as its stride.
                im->comps[c].data[y * cp[c].w + x] = f(int(c), int(x), int(y));
            }
        }
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // There is a single layer, and rate 0 puts no size cap on it. This is how the fixture is meant
    // to stay lossless, as the comment above MakeCodestream states.
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    // Three resolution levels mean two wavelet decompositions, each halving the grid.
    p.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(form);
    TMemoryStream out;
    opj_stream_t* s = j2k::CreateWriteStream(out);
    // The four library steps run in order and stop at the first failure by short-circuit. A
    // failure is reported through EXPECT_TRUE, yet the bytes written so far are still returned.
    const bool ok = opj_setup_encoder(codec, &p, im) && opj_start_compress(codec, im, s) &&
                    opj_encode(codec, s) && opj_end_compress(codec, s);
    EXPECT_TRUE(ok);
    // Teardown runs whether or not encoding succeeded.
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(im);
    return out.Data();
}

// Component count, types and precision of an encoded file, read with the library.
struct TInfo {
    // Count and Prec stay 0 and LastIsOpacity stays false when the file can't be set up, read or
    // decoded, so a failed read shows up as a count mismatch in the caller.
    int Count = 0, Prec = 0;
    bool LastIsOpacity = false;
};
// Decodes the whole file with the library rather than with the reader under test, so the layout
// checked comes from the codestream itself. Prec is taken from component 0 only.
TInfo Inspect(const Bytes& bytes, OPJ_CODEC_FORMAT form) {
    TInfo info;
    TMemoryStream m(bytes);
    j2k::TReadContext ctx;
    ctx.Stream = &m;
    ctx.Length = m.Size();
    opj_stream_t* s = j2k::CreateReadStream(ctx);
    opj_codec_t* codec = opj_create_decompress(form);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    opj_image_t* im = nullptr;
    if (opj_setup_decoder(codec, &dp) && opj_read_header(s, codec, &im) &&
        opj_decode(codec, s, im)) {
        info.Count = int(im->numcomps);
        info.Prec = int(im->comps[0].prec);
        // In a JP2 file the alpha flag comes from the channel definitions; a bare codestream
        // carries none, so it reads as no opacity there.
        info.LastIsOpacity = im->comps[im->numcomps - 1].alpha != 0;
    }
    if (im) opj_image_destroy(im);
    opj_destroy_codec(codec);
    opj_stream_destroy(s);
    return info;
}

// These tests treat rate 1.0 as lossless: every round trip built from it expects identical pixels.
TIOParams Lossless() {
    TIOParams p;
    p.J2kRate = 1.0;
    return p;
}

// Checks size, format and every scanline. Each row is compared only over its used bits, so padding
// past the last pixel may differ.
bool SamePixels(const TImgBitmap& a, const TImgBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) {
        return false;
    }
    // Example: a 37-wide 1-bit row has 37 bits, which is 4 whole bytes and 5 bits of a fifth. The
    // mask 0xFF00 >> 5 truncated to uint8_t is 0xF8, the top five bits, which hold the leftmost
    // pixels.
    const int64_t bits = int64_t(a.Width()) * a.BitCount();
    for (int y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(bits / 8)) != 0) return false;
        if (bits % 8) {  // the used bits of a last partial byte
            const uint8_t mask = uint8_t(0xFF00 >> (bits % 8));
            if ((a.ScanLine(y)[bits / 8] ^ b.ScanLine(y)[bits / 8]) & mask) return false;
        }
    }
    return true;
}

// Fills every byte of each row, padding included. Each byte mixes its row position with the top
// three bits of a linear congruential sequence seeded with 7, so the same format and size always
// give the same bitmap.
void MakeFormat(TImgBitmap& bmp, ImgPixelFormat f, int w, int h) {
    ASSERT_TRUE(bmp.Allocate(w, h, f));
    uint32_t s = 7;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int64_t i = 0; i < bmp.RowLen(); ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = uint8_t((i * 3 + y * 5) ^ (s >> 29));
        }
    }
}

// ---- writing and reading back ----

TEST(Jpeg2000RoundTrip, LosslessRateKeepsEveryPixel) {
    // Each case gives the format written, the precision the writer must report back and the reader
    // must return, and the colour-space value the writer settles on: 1 for colour, 0 for grey.
    struct TCase {
        ImgPixelFormat Format;
        int Bits, ColorSpace;
    } cases[] = {{img24RGB, 8, 1}, {img8g, 8, 0}, {img16gray, 16, 0}, {img1g, 1, 0}};
    for (const TCase& c : cases) {
        for (int container : {kJp2, kJ2k}) {
            SCOPED_TRACE(std::to_string(int(c.Format)) + " container " + std::to_string(container));
            TImgBitmap bmp, back;
            MakeFormat(bmp, c.Format, 37, 23);  // odd sizes: partial code-blocks and bit rows
            TIOParams wp = Lossless();
            // Both params ask for 8-bit colour. The writer overwrites them with what it actually
            // wrote, so 16-bit grey reports 16 and every grey format reports colour space 0
            // despite the request.
            wp.BitsPerSample = 8;
            wp.J2kColorSpace = 1;
            const Bytes file = Encode(bmp, wp, container);
            ASSERT_FALSE(file.empty());
            EXPECT_EQ(wp.BitsPerSample, c.Bits);  // grey bitmaps write their own precision back
            EXPECT_EQ(wp.J2kColorSpace, c.ColorSpace);
            TIOParams rp;
            std::string why;
            ASSERT_TRUE(Decode(file, back, rp, &why)) << why;
            EXPECT_TRUE(SamePixels(bmp, back));
            EXPECT_EQ(rp.BitsPerSample, c.Bits);
            // Only the RGB case reads back as three samples per pixel.
            EXPECT_EQ(rp.SamplesPerPixel, c.Format == img24RGB ? 3 : 1);
            EXPECT_EQ(rp.ImageCount, 1);
        }
    }
}

TEST(Jpeg2000RoundTrip, FileSizeFollowsTheRateAndQualityGrowsWithIt) {
    TImgBitmap bmp;
    MakePicture(bmp, 256, 192);
    // raw is the size of the uncompressed 24-bit pixels, 147456 bytes; the rate is taken as a
    // fraction of it.
    const double raw = 256.0 * 192 * 3;
    double lastPsnr = 0;
    for (double rate : {0.01, 0.03, 0.07, 0.2, 0.5}) {
        SCOPED_TRACE(rate);
        TIOParams wp;
        wp.J2kRate = rate;
        const Bytes file = Encode(bmp, wp, kJ2k);
        ASSERT_FALSE(file.empty());
        // At most the rate's share of the pixel data (plus the marker overhead), and close to it
        // where the picture needs that much.
        EXPECT_LE(double(file.size()), rate * raw + 200);
        if (rate <= 0.2) EXPECT_GE(double(file.size()), 0.8 * rate * raw);
        TImgBitmap back;
        TIOParams rp;
        ASSERT_TRUE(Decode(file, back, rp));
        const double psnr = Psnr(bmp, back);
        // Each larger rate must decode strictly better than the last. lastPsnr starts at 0, so the
        // first rate only needs a positive PSNR.
        EXPECT_GT(psnr, lastPsnr);
        lastPsnr = psnr;
    }
    EXPECT_GT(lastPsnr, 35.0);  // rate 0.5
}

TEST(Jpeg2000RoundTrip, GreyFromColourUsesTheGreyWeights) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(4, 1, img24RGB));
    // Stored as blue, green, red bytes, so the pixels are pure red, pure green, pure blue, then r
    // 90, g 200, b 10.
    const uint8_t px[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {10, 200, 90}};  // b, g, r
    for (int x = 0; x < 4; ++x) std::memcpy(bmp.ScanLine(0) + 3 * x, px[x], 3);
    TIOParams wp = Lossless();
    // Colour space 0 asks for grey output from a colour bitmap, and Inspect confirms the file
    // holds one component.
    wp.J2kColorSpace = 0;
    const Bytes file = Encode(bmp, wp, kJ2k);
    EXPECT_EQ(Inspect(file, OPJ_CODEC_J2K).Count, 1);
    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Decode(file, back, rp));
    ASSERT_EQ(back.PixelFormat(), img8g);
    // The weights are 21, 71 and 8 per hundred for red, green and blue, truncated. Pure red gives
    // 53, pure green 180 and pure blue 20. The mixed pixel gives (1890 + 14200 + 80) / 100 = 161.
    const uint8_t want[4] = {255 * 21 / 100, 255 * 71 / 100, 255 * 8 / 100,
                             (90 * 21 + 200 * 71 + 10 * 8) / 100};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(back.ScanLine(0)[x], want[x]) << x;
}

TEST(Jpeg2000RoundTrip, PartlyTransparentAlphaIsWrittenAsOpacity) {
    // With that one pixel at 255, only three components are expected, so the alpha is not written.
    // Lowering it to 10 must add a fourth component flagged as opacity.
    for (bool full : {false, true}) {
        TImgBitmap bmp;
        MakePicture(bmp, 16, 16);
        bmp.AlphaChannel().ScanLine(3)[5] = full ? 255 : 10;
        TIOParams wp = Lossless();
        const Bytes file = Encode(bmp, wp, kJp2);
        const TInfo info = Inspect(file, OPJ_CODEC_JP2);
        EXPECT_EQ(info.Count, full ? 3 : 4);
        EXPECT_EQ(info.LastIsOpacity, !full);
        TImgBitmap back;
        TIOParams rp;
        ASSERT_TRUE(Decode(file, back, rp));
        // Either way the reader returns plain 24-bit RGB with no alpha channel, and the colour
        // samples still match exactly.
        EXPECT_EQ(back.PixelFormat(), img24RGB);
        EXPECT_FALSE(back.HasAlphaChannel());
        EXPECT_TRUE(SamePixels(bmp, back));
    }
}

TEST(Jpeg2000RoundTrip, ColourPrecisionAndProgressionFromParams) {
    TImgBitmap bmp;
    MakePicture(bmp, 20, 10);
    TIOParams wp = Lossless();
    // 12 bits makes the writer scale the 8-bit samples up to a 12-bit precision, which Inspect
    // reads from the first component.
    wp.BitsPerSample = 12;
    wp.J2kProgression = 1;
    const Bytes file = Encode(bmp, wp, kJ2k);
    EXPECT_EQ(Inspect(file, OPJ_CODEC_J2K).Prec, 12);
    // COD marker (after SOC and SIZ): progression order byte 1 = resolution-layer-...
    const size_t siz = 4 + ((size_t(file[4]) << 8) | file[5]);
    ASSERT_EQ(file[siz], 0xFF);
    ASSERT_EQ(file[siz + 1], 0x52);
    EXPECT_EQ(file[siz + 5], 1);
    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Decode(file, back, rp));
    EXPECT_EQ(rp.BitsPerSample, 12);
    // trunc(4095 / 255 x v) keeps its top 8 bits as v, or v - 1 where the truncation bites.
    EXPECT_GE(Psnr(bmp, back), 45.0);
}

TEST(Jpeg2000RoundTrip, ResolutionAndProfileTravelInJp2Only) {
    TImgBitmap bmp;
    MakePicture(bmp, 8, 8);
    bmp.IccProfile() =
        icctest::AdobeRgbProfile();  // a matrix profile: the restricted method holds it
    for (int container : {kJp2, kJ2k}) {
        TIOParams wp = Lossless();
        wp.DpiX = 72;
        wp.DpiY = 150;
        const Bytes file = Encode(bmp, wp, container);
        TImgBitmap back;
        TIOParams rp;
        // The read params start at 1, so values that are never filled in would fail both branches.
        rp.DpiX = rp.DpiY = 1;
        ASSERT_TRUE(Decode(file, back, rp));
        if (container == kJp2) {
            EXPECT_EQ(rp.DpiX, 72);
            EXPECT_EQ(rp.DpiY, 150);
            // The profile must come back both in the params and attached to the bitmap.
            EXPECT_EQ(rp.IccProfile, bmp.IccProfile());
            EXPECT_EQ(back.IccProfile(), bmp.IccProfile());
        } else {
            // A bare codestream has no resolution box, and the reader reports 300 in both
            // directions.
            EXPECT_EQ(rp.DpiX, 300);
            EXPECT_EQ(rp.DpiY, 300);
            EXPECT_TRUE(rp.IccProfile.empty());
        }
    }
    // A zero resolution box means "unknown".
    TImgBitmap z;
    TIOParams zp;
    // The stored zero reads back as the same 300 default a codestream gets.
    ASSERT_TRUE(Decode(ReadBytes(Data("jp2/zero_dpi.jp2")), z, zp));
    EXPECT_EQ(zp.DpiX, 300);
    EXPECT_EQ(zp.DpiY, 300);
}

TEST(Jpeg2000RoundTrip, OtherPixelFormatsAreConvertedFirst) {
    TImgBitmap bmp, back;
    MakePicture(bmp, 10, 10);
    TImgBitmap x;
    x.Assign(bmp);
    // 32-bit BGRX carries an unused fourth byte. The decoded file must still equal the 24-bit
    // original, so only the colour bytes travel.
    x.SetPixelFormat(img32BGRX);
    TIOParams wp = Lossless();
    ASSERT_FALSE(Encode(x, wp, kJ2k).empty());
    TIOParams rp;
    ASSERT_TRUE(Decode(Encode(x, wp, kJ2k), back, rp));
    EXPECT_TRUE(SamePixels(bmp, back));
    EXPECT_EQ(x.PixelFormat(), img32BGRX);  // the caller's bitmap is left alone
}

TEST(Jpeg2000RoundTrip, ThroughTheImageIoByExtension) {
    test::TScratchDir scratch;
    const fs::path dir = scratch.Path();
    TImgBitmap bmp, back;
    MakePicture(bmp, 30, 20);
    // .jp2 must read back as the JP2 file type, while .j2k and .jpc both come back as the
    // bare-codestream type.
    for (const char* name : {"a.jp2", "a.j2k", "a.jpc"}) {
        SCOPED_TRACE(name);
        TImageIO out(&bmp);
        out.Params().J2kRate = 1.0;
        ASSERT_TRUE(out.SaveImage(dir / name));
        TImageIO in(&back);
        ASSERT_TRUE(in.LoadImage(dir / name));
        EXPECT_EQ(in.Params().FileType, std::string(name) == "a.jp2" ? kImgFmtJp2 : kImgFmtJ2k);
        EXPECT_TRUE(SamePixels(bmp, back));
    }
}

// ---- write failures ----

TEST(Jpeg2000Write, RefusesWhatItCannotWrite) {
    TImgBitmap bmp;
    MakePicture(bmp, 8, 8);
    struct TCase {
        int ColorSpace, Bits;
        double Rate;
    } cases[] = {{3, 8, 0.5}, {1, 0, 0.5}, {1, 17, 0.5}, {1, 8, 0}};
    for (const TCase& c : cases) {
        TIOParams wp;
        wp.J2kColorSpace = c.ColorSpace;
        wp.BitsPerSample = c.Bits;
        wp.J2kRate = c.Rate;
        std::string why;
        EXPECT_TRUE(Encode(bmp, wp, kJp2, &why).empty());
        // rfind from position 0 can only match at the start, so this is a prefix test on the
        // reason.
        EXPECT_EQ(why.rfind("JPEG2000: ", 0), 0u) << why;
    }
}

TEST(Jpeg2000Write, ShortWriteAndCancelSetTheAbortFlag) {
    TImgBitmap bmp;
    MakePicture(bmp, 64, 64);
    TShortStream s(100);
    TProgress pr;
    TIOParams wp;
    // The write to the short stream must end with the abort flag set rather than a reported
    // success.
    J2kWrite(s, bmp, wp, kJp2, pr.rec);
    EXPECT_TRUE(pr.aborted);

    TMemoryStream m;
    TProgress cancel;
    // Cancels from the callback once progress reaches 20. The writer must then stop and leave the
    // memory stream empty, with no partial file.
    cancel.rec.OnProgress = [&](int p) {
        if (p >= 20) cancel.aborted = true;
    };
    J2kWrite(m, bmp, wp, kJp2, cancel.rec);
    EXPECT_TRUE(cancel.aborted);
    EXPECT_EQ(m.Size(), 0);
}

// ---- reading: component mapping ----

TEST(Jpeg2000Read, PrecisionsAndSignedSamplesKeepTheirTopBits) {
    struct TCase {
        int Prec;
        bool Signed;
        ImgPixelFormat Format;
    } cases[] = {{12, false, img16gray}, {4, false, img24RGB},  {1, false, img1g},
                 {8, true, img8g},       {16, true, img16gray}, {10, false, img16gray}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Prec) + (c.Signed ? " signed" : ""));
        const int max = (1 << c.Prec) - 1;
        // Signed samples are stored shifted down by half the range, and the reader must add it
        // back. For 8-bit signed, a value of 0 is stored as -128 and must read back as 0.
        const int offset = c.Signed ? 1 << (c.Prec - 1) : 0;
        // value spans the full unsigned range 0..max, so values throughout the range are
        // exercised.
        auto value = [&](int x, int y) { return (x * 37 + y * 101) % (max + 1); };  // unsigned
        const Bytes file = MakeCodestream(9, 7, {{1, 1, c.Prec, c.Signed}}, OPJ_CLRSPC_GRAY,
                                          [&](int, int x, int y) { return value(x, y) - offset; });
        TImgBitmap bmp;
        TIOParams rp;
        ASSERT_TRUE(Decode(file, bmp, rp));
        ASSERT_EQ(bmp.PixelFormat(), c.Format);
        EXPECT_EQ(rp.BitsPerSample, c.Prec);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                const int v = value(x, y);
                const uint8_t* row = bmp.ScanLine(y);
                switch (c.Format) {
                    case img16gray:
                        // 16-bit output keeps the sample in the top bits: a 12-bit 4095 becomes
                        // 4095 << 4 = 65520, and a 10-bit 1023 becomes 65472.
                        ASSERT_EQ(reinterpret_cast<const uint16_t*>(row)[x], v << (16 - c.Prec));
                        break;
                    case img8g:
                        ASSERT_EQ(row[x], v);
                        break;
                    case img1g:
                        // Bilevel rows pack eight pixels per byte, with the first pixel in the top
                        // bit.
                        ASSERT_EQ((row[x >> 3] >> (7 - (x & 7))) & 1, v);
                        break;
                    default:
                        // The 4-bit grey lands in every colour byte shifted into the top nibble,
                        // so 15 reads as 240. Only the blue and red bytes are checked.
                        ASSERT_EQ(row[3 * x], v << (8 - c.Prec));
                        ASSERT_EQ(row[3 * x + 2], v << (8 - c.Prec));
                        break;
                }
            }
        }
    }
}

TEST(Jpeg2000Read, SubsampledComponentsCoverTheirPixels) {
    // Full-size red, green at half width, blue at half width and height: nearest covering sample.
    const Bytes file = MakeCodestream(7, 5, {{1, 1, 8}, {2, 1, 8}, {2, 2, 8}}, OPJ_CLRSPC_SRGB,
                                      [](int c, int x, int y) { return c * 60 + x * 8 + y; });
    TImgBitmap bmp;
    TIOParams rp;
    ASSERT_TRUE(Decode(file, bmp, rp));
    ASSERT_EQ(bmp.Width(), 7);
    ASSERT_EQ(bmp.Height(), 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            const uint8_t* p = bmp.Pixels(y, x);
            // Byte 2 is red, byte 1 green and byte 0 blue, in the bitmap's BGR order.
            ASSERT_EQ(p[2], x * 8 + y);
            ASSERT_EQ(p[1], 60 + (x / 2) * 8 + y);
            ASSERT_EQ(p[0], 120 + (x / 2) * 8 + y / 2);
        }
    }
}

TEST(Jpeg2000Read, SubsampledChromaIsYccConvertedWithTheLumaWeights) {
    // A codestream of three components with 4:2:0 chroma is taken as YCbCr.
    auto cb = [](int x) { return 128 + 40 * x; };
    auto cr = [](int x) { return 128 - 30 * x; };
    // The colour space is left unspecified, so nothing but the layout marks the chroma.
    const Bytes file = MakeCodestream(8, 8, {{1, 1, 8}, {2, 2, 8}, {2, 2, 8}},
                                      OPJ_CLRSPC_UNSPECIFIED, [&](int c, int x, int) {
                                          return c == 0 ? 90 + 10 * x : c == 1 ? cb(x) : cr(x);
                                      });
    TImgBitmap bmp;
    TIOParams rp;
    ASSERT_TRUE(Decode(file, bmp, rp));
    ASSERT_EQ(bmp.PixelFormat(), img24RGB);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Chroma sits on the half grid, so pixel x uses sample x / 2, centred by subtracting
            // 128. Example: at x 3, Y is 120, Cb is 168 - 128 = 40 and Cr is 98 - 128 = -30. Red
            // is 120 + round(-42.06) = 78 and blue is 120 + round(70.88) = 191.
            const int Y = 90 + 10 * x, b = cb(x / 2) - 128, r = cr(x / 2) - 128;
            const uint8_t* p = bmp.Pixels(y, x);
            // Each term is rounded separately and the sum clamped to 0..255, so the reader must
            // match this rounding exactly.
            EXPECT_EQ(p[2], std::clamp(Y + int(std::nearbyint(1.402 * r)), 0, 255));
            EXPECT_EQ(p[1], std::clamp(Y - int(std::nearbyint(0.714136 * r)) -
                                           int(std::nearbyint(0.344136 * b)),
                                       0, 255));
            EXPECT_EQ(p[0], std::clamp(Y + int(std::nearbyint(1.772 * b)), 0, 255));
        }
    }
}

TEST(Jpeg2000Read, ParamsOnlyDecodesNothing) {
    TImgBitmap bmp, none;
    MakePicture(bmp, 40, 30);
    TIOParams wp = Lossless();
    const Bytes file = Encode(bmp, wp, kJp2);
    TIOParams rp;
    // The last argument asks for parameters only: size, precision and sample count are filled in
    // while the bitmap stays empty.
    ASSERT_TRUE(Decode(file, none, rp, nullptr, true));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(rp.Width, 40);
    EXPECT_EQ(rp.Height, 30);
    // OriginalWidth equals Width because no reduction was asked for.
    EXPECT_EQ(rp.OriginalWidth, 40);
    EXPECT_EQ(rp.BitsPerSample, 8);
    EXPECT_EQ(rp.SamplesPerPixel, 3);
}

TEST(Jpeg2000Read, SmallerSizeAskedDecodesFewerResolutions) {
    TImgBitmap bmp;
    MakePicture(bmp, 256, 200);
    TIOParams wp = Lossless();
    const Bytes file = Encode(bmp, wp, kJp2);
    struct TCase {
        int Scale, AskW, AskH, WantW, WantH;
    } cases[] = {{0, 64, 50, 64, 50}, {0, 65, 50, 128, 100}, {0, 0, 0, 256, 200},
                 {2, 0, 0, 128, 100}, {4, 0, 0, 32, 25},     {1, 10, 10, 256, 200}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Scale) + " " + std::to_string(c.AskW));
        TImgBitmap back;
        TIOParams rp;
        rp.JpegScale = c.Scale;
        rp.Width = c.AskW;
        rp.Height = c.AskH;
        ASSERT_TRUE(Decode(file, back, rp));
        EXPECT_EQ(back.Width(), c.WantW);
        EXPECT_EQ(back.Height(), c.WantH);
        EXPECT_EQ(rp.Width, c.WantW);
        // The original size always reports the full image, whatever was decoded.
        EXPECT_EQ(rp.OriginalWidth, 256);
        EXPECT_EQ(rp.OriginalHeight, 200);
    }
}

// ---- reading: progress, cancel, damaged and hostile input ----

TEST(Jpeg2000Read, ProgressRisesToAHundredAndCancelStops) {
    TImgBitmap bmp;
    MakePicture(bmp, 128, 128);
    TIOParams wp;
    wp.J2kRate = 0.3;
    const Bytes file = Encode(bmp, wp, kJ2k);
    {
        TMemoryStream s(file);
        TImgBitmap back;
        TIOParams rp;
        TProgress pr;
        J2kRead(s, back, rp, false, pr.rec);
        ASSERT_FALSE(pr.aborted) << pr.reason;
        ASSERT_FALSE(pr.reports.empty());
        // Reports must never decrease, and a completed read must end at exactly 100.
        EXPECT_TRUE(std::is_sorted(pr.reports.begin(), pr.reports.end()));
        EXPECT_EQ(pr.reports.back(), 100);
    }
    for (int at : {1, 60}) {  // while the library reads, and while rows are copied
        TMemoryStream s(file);
        TImgBitmap back;
        TIOParams rp;
        TProgress pr;
        pr.rec.OnProgress = [&](int p) {
            pr.reports.push_back(p);
            // Setting aborted inside the callback is the cancel request, and the last report must
            // then stay below 100.
            if (p >= at) pr.aborted = true;
        };
        J2kRead(s, back, rp, false, pr.rec);
        EXPECT_TRUE(pr.aborted);
        EXPECT_LT(pr.reports.back(), 100);
    }
}

TEST(Jpeg2000Read, DamagedFilesFailCleanly) {
    TImgBitmap bmp;
    MakePicture(bmp, 64, 48);
    TIOParams wp;
    wp.J2kRate = 0.2;
    for (int container : {kJp2, kJ2k}) {
        const Bytes good = Encode(bmp, wp, container);
        std::vector<Bytes> bad;
        // Truncations at 0, 3, 12, 40 and 90 bytes, at half, and three bytes short of the end. A
        // corrupted header and a GIF signature are added below, and each must fail with a
        // "JPEG2000: " reason.
        for (size_t cut : {size_t(0), size_t(3), size_t(12), size_t(40), size_t(90),
                           good.size() / 2, good.size() - 3}) {
            bad.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(cut));
        }
        Bytes flipped = good;  // garbage over the main header
        // XORs bytes 40 to 69 with 0x5A, capped at the file length.
        for (size_t i = 40; i < 70 && i < flipped.size(); ++i) flipped[i] ^= 0x5A;
        bad.push_back(flipped);
        bad.push_back(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0});
        for (const Bytes& b : bad) {
            SCOPED_TRACE(b.size());
            TImgBitmap back;
            TIOParams rp;
            std::string why;
            EXPECT_FALSE(Decode(b, back, rp, &why));
            EXPECT_EQ(why.rfind("JPEG2000: ", 0), 0u) << why;
        }
    }
}

TEST(Jpeg2000Read, PixelLimitIsCheckedBeforeDecoding) {
    TImgBitmap bmp;
    MakePicture(bmp, 100, 100);
    TIOParams wp;
    wp.J2kRate = 0.5;
    const Bytes file = Encode(bmp, wp, kJ2k);
    // MaxPixels is a process-wide setting. It is restored right after the one decode that needs
    // the lower limit, so the decodes below run with the saved limit.
    const int64_t saved = ImgGlobalSettings().MaxPixels;
    // A 100 x 100 image is 10000 pixels against a limit of 9999, one pixel over.
    ImgGlobalSettings().MaxPixels = 9999;
    TImgBitmap back;
    TIOParams rp;
    std::string why;
    EXPECT_FALSE(Decode(file, back, rp, &why));
    ImgGlobalSettings().MaxPixels = saved;
    EXPECT_NE(why.find("pixel limit"), std::string::npos) << why;
    // A header claiming a huge image in a tiny file: refused from the header alone.
    Bytes huge = file;
    // Offsets from the codestream start: SOC 0, SIZ marker 2, Lsiz 4, Rsiz 6, Xsiz 8, Ysiz 12,
    // then the offsets at 16 and 20, the tile sizes at 24 and 28, and the tile offsets at 32 and
    // 36. Setting the top bytes of Xsiz and Ysiz to 0x7F makes each side over 2^30.
    ASSERT_EQ(huge[4 + 2], 0);  // SIZ Rsiz, then Xsiz at offset 8
    huge[8] = 0x7F, huge[12] = 0x7F;
    EXPECT_FALSE(Decode(huge, back, rp, &why));
    EXPECT_NE(why.find("pixel limit"), std::string::npos) << why;
    // Tiles of one pixel: far more tiles than the file has room for.
    Bytes tiny = file;
    // Both tile sizes are set to 1, so a 100 x 100 image needs 10000 tiles, which the reader must
    // refuse with a reason naming tiles.
    for (int at : {24, 28}) tiny[at] = 0, tiny[at + 1] = 0, tiny[at + 2] = 0, tiny[at + 3] = 1;
    EXPECT_FALSE(Decode(tiny, back, rp, &why));
    EXPECT_NE(why.find("tiles"), std::string::npos) << why;
    // The largest sizes a header can state, with one-pixel tiles: the checks themselves must not
    // overflow (found by fuzzing).
    Bytes widest = file;
    // Width and height become 0xFFFFFFFF, with zero offsets and one-pixel tiles. Their product is
    // near 1.8e19, beyond the signed 64-bit range. The reason must still name the pixel limit, so
    // the pixel check is met before the tile check.
    for (int at : {8, 12}) widest[at] = widest[at + 1] = widest[at + 2] = widest[at + 3] = 0xFF;
    for (int at : {16, 20, 32, 36})
        widest[at] = widest[at + 1] = widest[at + 2] = widest[at + 3] = 0;
    for (int at : {24, 28})
        widest[at] = 0, widest[at + 1] = 0, widest[at + 2] = 0, widest[at + 3] = 1;
    EXPECT_FALSE(Decode(widest, back, rp, &why));
    EXPECT_NE(why.find("pixel limit"), std::string::npos) << why;
}

// ---- our files in the library's own decoder ----

TEST(Jpeg2000Write, ReferenceDecoderReadsOurFiles) {
    TImgBitmap bmp;
    MakePicture(bmp, 90, 60);
    test::TScratchDir scratch;
    for (int container : {kJp2, kJ2k}) {
        for (double rate : {1.0, 0.1}) {
            SCOPED_TRACE(std::to_string(container) + " rate " + std::to_string(rate));
            TIOParams wp;
            wp.J2kRate = rate;
            // Each file is written to the scratch directory and decoded by the library's own
            // decompressor through OpjDecompress.
            const fs::path file = scratch / (container == kJp2 ? "ours.jp2" : "ours.j2k");
            WriteBytes(file, Encode(bmp, wp, container));
            TRef ref;
            ASSERT_TRUE(OpjDecompress(file, ref));
            ASSERT_EQ(ref.Width, 90);
            ASSERT_EQ(ref.Height, 60);
            ASSERT_EQ(ref.Channels, 3);
            double se = 0;
            int worst = 0;
            for (int y = 0; y < 60; ++y) {
                for (int x = 0; x < 90; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        // The bitmap stores blue, green, red, while the reference counts red
                        // first, so reference channel c pairs with byte 2 - c.
                        const int d = int(bmp.Pixels(y, x)[2 - c]) - int(ref.At(x, y, c));
                        se += d * d;
                        worst = std::max(worst, std::abs(d));
                    }
                }
            }
            if (rate >= 1.0) {
                // Rate 1.0 must be bit-exact, and rate 0.1 must reach 28 dB PSNR over all 90 x 60
                // x 3 samples.
                EXPECT_EQ(worst, 0);
            } else {
                EXPECT_GT(10 * std::log10(255.0 * 255.0 / (se / (90 * 60 * 3))), 28.0);
            }
        }
    }
}

}  // namespace
}  // namespace qm
