// Camera raw reading: development against the library's own converter run with the same options,
// the preview path against the preview the file holds, EXIF carried upright, detection and the
// errors of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/raw/dng_builder.h"
#include "codecs/raw/raw_codec.h"
#include "io/format_detect.h"
#include "io/image_io.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG of a colour gradient, Width x Height, made with our writer.
Bytes GradientJpeg(int width, int height) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function.
    TImgBitmap b;
    EXPECT_TRUE(b.Allocate(width, height, img24RGB));
    for (int y = 0; y < height; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            // Bytes are blue, green, red in memory, as SamplesOf reads them, so blue rises
            // downwards, red rises across, and green is fixed.
            p[0] = uint8_t(255 * y / height);
            p[1] = 90;
            p[2] = uint8_t(255 * x / width);
        }
    }
    TIOParams params;
    params.SetDefaults(&b);
    // High quality keeps the stored preview close to the source picture.
    params.JpegQuality = 95;
    return test::WriteToMemory(JpegWriteImage, b, params);
}

Bytes Dng(int orientation, bool preview) {
    test::TDngOptions o;
    o.Orientation = orientation;
    if (preview) {
        // The preview has the mosaic's own 64 x 48 size, so the tests can compare sizes directly.
        o.PreviewJpeg = GradientJpeg(64, 48);
        o.PreviewWidth = 64;
        o.PreviewHeight = 48;
    }
    return test::TDngBuilder::Build(o);
}

void WriteFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An RGB picture, samples in file order (8 or 16 bits).
struct TRgb {
    // Max of 255 means one byte per sample in the PPM; anything above means two.
    int Width = 0, Height = 0, Max = 255;
    std::vector<int> Samples;
};

// Binary PPM (P6) with a maximum of 255 or 65535.
bool ParsePpm(const std::string& d, TRgb& out) {
    size_t pos = 0;
    auto token = [&]() {
        while (pos < d.size() && std::isspace(static_cast<unsigned char>(d[pos]))) ++pos;
        size_t start = pos;
        while (pos < d.size() && !std::isspace(static_cast<unsigned char>(d[pos]))) ++pos;
        return d.substr(start, pos - start);
    };
    if (token() != "P6") return false;
    out.Width = std::stoi(token());
    out.Height = std::stoi(token());
    out.Max = std::stoi(token());
    // Skips the single whitespace byte that ends the header. Binary data starts right after it.
    ++pos;
    const size_t n = size_t(out.Width) * out.Height * 3;
    const int bytes = out.Max > 255 ? 2 : 1;
    // The sample bytes must all be present before any is read.
    if (d.size() - pos < n * bytes) return false;
    out.Samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(d.data() + pos + i * bytes);
        // 16-bit PPM samples are big-endian.
        out.Samples[i] = bytes == 2 ? (p[0] << 8 | p[1]) : p[0];
    }
    return true;
}

// The bitmap's samples in red, green, blue order (img24RGB or imgRGB48).
TRgb SamplesOf(const TImgBitmap& b) {
    // Gives red, green, blue in file order, the same order as ParsePpm, so Psnr can compare the
    // samples index by index.
    TRgb r{b.Width(), b.Height(), b.PixelFormat() == imgRGB48 ? 65535 : 255, {}};
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            if (b.PixelFormat() == imgRGB48) {
                for (int c = 0; c < 3; ++c)
                    r.Samples.push_back(p[6 * x + 2 * c] | p[6 * x + 2 * c + 1] << 8);
            } else {
                // 8-bit pixels are stored blue, green, red, so they are walked backwards.
                for (int c = 2; c >= 0; --c) r.Samples.push_back(p[3 * x + c]);
            }
        }
    }
    return r;
}

double Psnr(const TRgb& a, const TRgb& b) {
    EXPECT_EQ(a.Samples.size(), b.Samples.size());
    // A size mismatch or an empty picture gives 0, so any threshold check fails.
    if (a.Samples.size() != b.Samples.size() || a.Samples.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.Samples.size(); ++i) {
        const double d = a.Samples[i] - b.Samples[i];
        se += d * d;
    }
    // Identical pictures give a cap of 99 instead of dividing by zero.
    if (se == 0) return 99;
    // 10 log10(Max² / mean squared error). For 8 bits and a mean squared error of 1 this is 10
    // log10(65025), about 48.1 dB. a.Max is used for both, so both sides must share the same
    // sample range.
    return 10 * std::log10(double(a.Max) * a.Max / (se / a.Samples.size()));
}

struct TRead {
    bool Ok = false;
    std::string Reason;
    TImgBitmap Bitmap;
    TIOParams Params;
};

// Ok only means no abort. A params-only read succeeds with an empty bitmap.
void Read(TRead& r, const Bytes& file, bool paramsOnly = false) {
    TMemoryStream s(file);
    test::TProgressRecorder pr;
    EXPECT_NO_THROW(RawReadImage(s, r.Bitmap, r.Params, pr.rec, paramsOnly));
    r.Ok = !pr.aborted;
    r.Reason = pr.reason;
}

TEST(RawRead, DevelopedPixelsMatchTheLibrarysOwnConverter) {
    // Same options on both sides: camera white balance, sRGB, AHD, no brightening; the
    // converter turns the picture upright as we do. 8 bits, and 16 when native pixels are asked.
    struct TCase {
        int orientation;
        bool native;
        int width, height;
    };
    // Orientation 6 turns the 64 x 48 mosaic into a 48 x 64 result.
    const TCase cases[] = {{1, false, 64, 48}, {6, false, 48, 64}, {3, true, 64, 48}};
    test::TScratchDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const Bytes file = Dng(c.orientation, false);
        const auto path = dir / "mosaic.dng";
        WriteFile(path, file);
        std::vector<std::string> args = {"dcraw_emu", "-w", "-o", "1", "-q", "3", "-W"};
        if (c.native) args.push_back("-6");
        // The reference comes from the tool's standard output as a binary PPM, parsed below.
        args.insert(args.end(), {"-Z", "-", path.string()});
        const test::TToolResult tool = test::RunTool(args);
        ASSERT_TRUE(tool.Ok()) << tool.Err;
        TRgb ref;
        ASSERT_TRUE(ParsePpm(tool.Out, ref));

        TRead r;
        r.Params.NativePixelFormat = c.native;
        Read(r, file);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Params.RawPathUsed, "developed");
        EXPECT_EQ(r.Bitmap.PixelFormat(), c.native ? imgRGB48 : img24RGB);
        ASSERT_EQ(r.Bitmap.Width(), c.width);
        ASSERT_EQ(r.Bitmap.Height(), c.height);
        EXPECT_EQ(r.Params.Width, c.width);
        const double psnr = Psnr(SamplesOf(r.Bitmap), ref);
        // 60 dB for 8 bits allows a mean squared error of about 65025 / 10^6, roughly 0.065.
        EXPECT_GE(psnr, 60) << "PSNR " << psnr;
        std::cout << "orientation " << c.orientation << (c.native ? " 16-bit" : " 8-bit")
                  << ": PSNR against the converter " << psnr << " dB\n";

        TRead info;
        // A params-only read must leave the bitmap empty but still report the upright size.
        Read(info, file, true);
        ASSERT_TRUE(info.Ok) << info.Reason;
        EXPECT_TRUE(info.Bitmap.IsEmpty());
        EXPECT_EQ(info.Params.Width, c.width);
        EXPECT_EQ(info.Params.Height, c.height);
    }
}

TEST(RawRead, PreviewIsUsedOnlyWhenAllowedAndLargeEnough) {
    struct TCase {
        const char* what;
        int orientation;
        bool allow;
        int wantW, wantH;
        const char* path;
        int width, height;
    };
    // The preview is used only when it is allowed and both wanted sides are given and no larger
    // than the preview's upright size. It is returned at its full size, never scaled to the wanted
    // size. Turned, the 64 x 48 preview is 48 x 64 upright, so a wanted 64 x 48 exceeds its width.
    const TCase cases[] = {
        {"small output", 1, true, 32, 24, "preview", 64, 48},
        {"preview size exactly", 1, true, 64, 48, "preview", 64, 48},
        {"output larger than the preview", 1, true, 65, 48, "developed", 64, 48},
        {"not allowed", 1, false, 32, 24, "developed", 64, 48},
        {"no size given", 1, true, 0, 0, "developed", 64, 48},
        {"turned file, upright sizes", 6, true, 48, 64, "preview", 48, 64},
        {"turned file, sides of the stored preview", 6, true, 64, 48, "developed", 48, 64},
    };
    for (const TCase& c : cases) {
        TRead r;
        r.Params.RawUsePreview = c.allow;
        r.Params.RawWantedWidth = c.wantW;
        r.Params.RawWantedHeight = c.wantH;
        Read(r, Dng(c.orientation, true));
        ASSERT_TRUE(r.Ok) << c.what << ": " << r.Reason;
        EXPECT_EQ(r.Params.RawPathUsed, c.path) << c.what;
        EXPECT_EQ(r.Bitmap.Width(), c.width) << c.what;
        EXPECT_EQ(r.Bitmap.Height(), c.height) << c.what;
    }
    // A file without a preview is developed.
    TRead r;
    r.Params.RawUsePreview = true;
    r.Params.RawWantedWidth = 8;
    r.Params.RawWantedHeight = 8;
    Read(r, Dng(1, false));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Params.RawPathUsed, "developed");
}

TEST(RawRead, PreviewPixelsAreTheFilesPreview) {
    test::TScratchDir dir;
    // Orientation 8 is checked against a reference turned by -90 degrees, and orientation 1
    // against the preview as stored.
    for (int orientation : {1, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const Bytes file = Dng(orientation, true);
        WriteFile(dir / "p.dng", file);
        const test::TToolResult extracted =
            test::RunTool({"exiftool", "-b", "-PreviewImage", (dir / "p.dng").string()});
        ASSERT_TRUE(extracted.Ok() && !extracted.Out.empty()) << extracted.Err;
        WriteFile(dir / "p.jpg", extracted.OutBytes());
        // The stored preview is turned upright as the file's orientation says.
        const test::TToolResult decoded =
            test::RunTool({"convert", (dir / "p.jpg").string(), "-rotate",
                           orientation == 8 ? "-90" : "0", "-depth", "8", "ppm:-"});
        ASSERT_TRUE(decoded.Ok()) << decoded.Err;
        TRgb ref;
        ASSERT_TRUE(ParsePpm(decoded.Out, ref));

        TRead r;
        r.Params.RawUsePreview = true;
        // 16 x 16 is within the preview in both orientations, so the preview path must be taken.
        r.Params.RawWantedWidth = 16;
        r.Params.RawWantedHeight = 16;
        Read(r, file);
        ASSERT_TRUE(r.Ok) << r.Reason;
        ASSERT_EQ(r.Params.RawPathUsed, "preview");
        const double psnr = Psnr(SamplesOf(r.Bitmap), ref);
        // The bound is looser than for development, because here the same JPEG is decoded by two
        // different decoders.
        EXPECT_GE(psnr, 45) << "PSNR " << psnr;
        std::cout << "preview, orientation " << orientation << ": PSNR " << psnr << " dB\n";
    }
}

TEST(RawRead, ExifIsCarriedIntoOutputsUpright) {
    TRead r;
    Read(r, Dng(6, false));
    ASSERT_TRUE(r.Ok) << r.Reason;
    const TImgExifInfo& e = r.Params.ExifInfo;
    ASSERT_TRUE(r.Params.ExifPresent);
    EXPECT_EQ(e.Text(edMain, 271), "Quilltest");
    EXPECT_EQ(e.Text(edMain, 272), "Mosaic 64");
    EXPECT_EQ(e.Text(edExif, 36867), "2024:05:06 07:08:09");
    EXPECT_NEAR(e.Real(edExif, 33434, 0), 1.0 / 125, 1e-9);
    // The orientation is reset to 1 because the pixels have already been turned.
    EXPECT_EQ(e.Orientation(), 1) << "the pixels are already upright";
    EXPECT_FALSE(e.Has(edMain, 50706)) << "the raw data's own tags stay behind";
    EXPECT_FALSE(e.Has(edMain, 50721));
    EXPECT_TRUE(r.Params.ExifData.empty()) << "the whole file is not kept as the block";

    // Through the I/O object into a JPEG, read back by an independent reader.
    test::TScratchDir dir;
    // A second copy on disk, so the same file also goes through the load and save path.
    WriteFile(dir / "shot.dng", Dng(6, false));
    TImgBitmap bmp;
    TImageIO io(&bmp);
    ASSERT_TRUE(io.LoadImage(dir / "shot.dng", true)) << io.AbortReason();
    ASSERT_TRUE(io.SaveImage(dir / "shot.jpg", kImgFmtJpeg)) << io.AbortReason();
    const test::TToolResult tags =
        test::RunTool({"exiftool", "-s3", "-n", "-Make", "-Model", "-ExposureTime", "-FNumber",
                       "-ISO", "-DateTimeOriginal", "-Orientation", "-ImageWidth", "-ImageHeight",
                       "-GPSLatitude", "-GPSLongitude", (dir / "shot.jpg").string()});
    ASSERT_TRUE(tags.Ok()) << tags.Err;
    // The expected lines are derived from the builder's values: 1/125 = 0.008, 28/10 = 2.8, 48 +
    // 51/60 + 30/3600 = 48.858333 and 2 + 21/60 = 2.35. Width 48 and height 64 are the turned
    // sizes.
    EXPECT_EQ(tags.Out,
              "Quilltest\nMosaic 64\n0.008\n2.8\n200\n2024:05:06 07:08:09\n1\n48\n64\n"
              "48.8583333333333\n2.35\n");
}

TEST(RawRead, ExifOfFilesOurReaderCannotWalkComesFromTheLibrary) {
    // The camera's own TIFF magic (as in ORF files): the library reads the structure, our EXIF
    // reader does not, and the values the library parsed are carried instead.
    Bytes file = Dng(1, false);
    // Replaces the 42 of the header with other bytes, so the file is no longer a standard TIFF
    // header.
    file[2] = 'R';
    file[3] = 'O';
    TRead r;
    Read(r, file);
    ASSERT_TRUE(r.Ok) << r.Reason;
    const TImgExifInfo& e = r.Params.ExifInfo;
    ASSERT_TRUE(r.Params.ExifPresent);
    EXPECT_EQ(e.Text(edMain, 271), "Quilltest");
    EXPECT_NEAR(e.Real(edExif, 33434, 0), 1.0 / 125, 1e-6);
    EXPECT_NEAR(e.Real(edExif, 33437, 0), 2.8, 1e-6);
    EXPECT_EQ(e.Int(edExif, 34855, 0), 200);
    EXPECT_EQ(e.Text(edExif, 36867), "2024:05:06 07:08:09");
    // The GPS latitude comes from the library in decimal degrees, 48 + 51/60 + 30/3600.
    EXPECT_NEAR(e.Real(edGps, 2, 0), 48.858333, 1e-4);
}

TEST(RawRead, RawFilesAreDetectedAndPlainTiffsAreNot) {
    test::TScratchDir dir;
    const Bytes dng = Dng(1, false);
    WriteFile(dir / "a.dng", dng);
    // The same raw content under a .tif name must still be found to be raw.
    WriteFile(dir / "a.tif", dng);
    // A plain TIFF (the same file without its raw tags) keeps its format unless the name says raw.
    test::TDngOptions o;
    o.RawTags = false;
    const Bytes plain = test::TDngBuilder::Build(o);
    WriteFile(dir / "plain.tif", plain);
    WriteFile(dir / "plain.nef", plain);
    struct TCase {
        const char* name;
        int id;
    };
    for (const TCase& c : {TCase{"a.dng", kImgFmtRaw}, TCase{"a.tif", kImgFmtRaw},
                           TCase{"plain.tif", kImgFmtTiff}, TCase{"plain.nef", kImgFmtRaw}}) {
        EXPECT_EQ(ImgFindFileFormat(dir / c.name, TImgFindMode::ExtensionAsFallback), c.id)
            << c.name;
    }
}

TEST(RawRead, BadInputFailsWithAReason) {
    const Bytes good = Dng(1, true);
    std::vector<Bytes> bad;
    // The cuts fall at an empty file, the header only, inside the raw samples, halfway, and 40
    // bytes short of the end.
    for (size_t cut : {size_t(0), size_t(8), size_t(64), good.size() / 2, good.size() - 40})
        bad.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    bad.push_back(Bytes(4096, 0x5A));
    Bytes header = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The directory at offset 8 claims 0xFFFF entries, which is 65535 x 12 = 786420 bytes against
    // a 512-byte file.
    header.resize(512, 0xFF);  // a directory count that runs past the end
    bad.push_back(header);
    // Raw data cut short: the strip starts 100 bytes before the end of the file.
    Bytes shortStrip = good;
    // These bytes are the little-endian start of the entry Long(273, {rawOff}): tag, type 4, count
    // 1.
    const Bytes stripOffsets = {0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
    // Reads the low three bytes of the header's offset, which is enough for a file this small.
    const uint32_t ifd0 = shortStrip[4] | shortStrip[5] << 8 | shortStrip[6] << 16;
    // The search starts at the main directory, so the preview directory's entry for the same tag,
    // which is written earlier, is not matched.
    auto at = std::search(shortStrip.begin() + ifd0, shortStrip.end(), stripOffsets.begin(),
                          stripOffsets.end());
    ASSERT_NE(at, shortStrip.end());
    const uint32_t nearEnd = static_cast<uint32_t>(shortStrip.size() - 100);
    // The value field follows the 8 bytes of tag, type and count.
    for (int i = 0; i < 4; ++i) at[8 + i] = uint8_t(nearEnd >> (8 * i));
    {
        TRead r;
        Read(r, shortStrip);
        EXPECT_FALSE(r.Ok) << "a picture with made-up rows is not a success";
        EXPECT_EQ(r.Reason.rfind("RAW: file is truncated", 0), 0u) << r.Reason;
    }
    for (size_t i = 0; i < bad.size(); ++i) {
        TRead r;
        Read(r, bad[i]);
        if (r.Ok) {
            // The library may fill what is missing only when the file's structure holds.
            EXPECT_EQ(r.Bitmap.Width(), 64) << "case " << i;
            continue;
        }
        EXPECT_EQ(r.Reason.rfind("RAW: ", 0), 0u) << "case " << i << ": " << r.Reason;
    }
    {
        // The limit is one pixel below the 64 x 48 = 3072 pixels the file needs.
        test::TPixelLimitOverride limit(64 * 48 - 1);
        TRead r;
        Read(r, good);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Reason, "RAW: image too large");
        EXPECT_TRUE(r.Bitmap.IsEmpty());
    }
}

}  // namespace
}  // namespace qm
