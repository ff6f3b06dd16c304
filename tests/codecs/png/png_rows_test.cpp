// PNG rows: the row reader gives the whole-page reader's pixels and parameters on every test file
// it takes and fails where that reader fails; the row writer makes the whole-image writer's bytes,
// which an outside decoder reads back as the source pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_fixtures.h"
#include "image/global_settings.h"
#include "support/rgba.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace pngtest;

// Gathers every .png under the source tree's test data and the corpus directory, searching
// subfolders too. A directory that does not exist is skipped. Each directory is canonicalised into
// a set, so two paths to the same place are searched once and no file is listed twice.
std::vector<fs::path> TestPngFiles() {
    std::set<fs::path> dirs;
    for (const fs::path& d :
         {fs::path(QM_SOURCE_DIR) / "tests/data/png", fs::path(QM_CORPUS_DIR) / "png"}) {
        std::error_code ec;
        if (fs::is_directory(d)) dirs.insert(fs::canonical(d, ec));
    }
    std::vector<fs::path> files;
    for (const fs::path& d : dirs)
        for (const auto& e : fs::recursive_directory_iterator(d))
            if (e.is_regular_file() && e.path().extension() == ".png") files.push_back(e.path());
    // The directory walk gives no fixed order, so sorting keeps the order of files, and of any
    // failures, the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// What the row reader made of a file: how Open ended, the parameters, and the rows read (in bands
// of an odd size) until the end or a failure.
struct TRowRead {
    // Failed until ReadWithRows stores the result of Open.
    TImgRowReader::TOpen open = TImgRowReader::TOpen::Failed;
    // True only when Open started and every band of rows was read.
    bool rowsOk = false;
    // The progress recorder's abort reason, taken after Open and again after the rows.
    std::string reason;
    TIOParams params;
    std::vector<uint8_t> icc;
    // One entry per row read, each Width * 3 bytes.
    std::vector<std::vector<uint8_t>> rows;
};

// Opens the stream with the row reader and returns at once unless Open gives Started. Otherwise it
// reads Height rows in bands of `band`, and the last band takes what is left: a height of 40 with
// bands of 7 gives 7, 7, 7, 7, 7 and 5. A band is appended only when ReadRows succeeds, and
// reading stops at the first band that fails, so `rows` holds exactly the rows read before that
// failure.
TRowRead ReadWithRows(TImgStream& stream, int band = 7) {
    TRowRead r;
    test::TProgressRecorder pr;
    const std::unique_ptr<TImgRowReader> reader = PngOpenRows();
    r.open = reader->Open(stream, r.params, pr.rec);
    // Taken here for the early return; it is read again after the rows, because a row failure can
    // set a reason of its own.
    r.reason = pr.reason;
    if (r.open != TImgRowReader::TOpen::Started) return r;
    r.icc = reader->IccProfile();
    const int w = reader->Width(), h = reader->Height();
    r.rowsOk = true;
    for (int y = 0; y < h && r.rowsOk; y += band) {
        const int n = std::min(band, h - y);
        // Each row buffer starts as 0xCD, so bytes the reader leaves unwritten show up as
        // differences in the comparison with the page reader.
        std::vector<std::vector<uint8_t>> chunk(n, std::vector<uint8_t>(size_t(w) * 3, 0xCD));
        // ReadRows takes an array of row pointers, one for each row of the band.
        std::vector<uint8_t*> ptrs;
        for (auto& c : chunk) ptrs.push_back(c.data());
        r.rowsOk = reader->ReadRows(ptrs.data(), n);
        if (r.rowsOk) r.rows.insert(r.rows.end(), chunk.begin(), chunk.end());
    }
    r.reason = pr.reason;
    // A read that succeeded must not also have raised the abort flag.
    if (r.rowsOk) EXPECT_FALSE(pr.aborted);
    return r;
}

// Each file is read twice, with the whole-page reader and then with the row reader, and the two
// results must agree case by case.
TEST(PngRows, RowReaderGivesTheWholePageReadersPixelsOnEveryTestFile) {
    const std::vector<fs::path> files = TestPngFiles();
    // More than 150 files shows that the data directories were found and searched, not skipped.
    ASSERT_GT(files.size(), 150u);
    int streamed = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        TImgBitmap whole;
        TIOParams wp;
        test::TProgressRecorder wpr;
        {
            TFileStream file(f, TFileMode::Read);
            TBufferedReadStream stream(file, 65536);
            // The page reader runs in its own scope, so its streams are destroyed before the row
            // pass opens the same file again.
            PngReadImage(stream, whole, wp, wpr.rec, false);
        }
        TFileStream file(f, TFileMode::Read);
        TBufferedReadStream stream(file, 65536);
        const TRowRead r = ReadWithRows(stream);
        switch (r.open) {
            case TImgRowReader::TOpen::Failed:
                EXPECT_TRUE(wpr.aborted) << "the row reader refused a file the page reader reads";
                // rfind with position 0 returns 0 only when the reason starts with "PNG: ", so
                // this checks a prefix.
                EXPECT_EQ(r.reason.rfind("PNG: ", 0), 0u) << r.reason;
                continue;
            case TImgRowReader::TOpen::NeedsWholeImage:
                // Only files the page reader reads into another layout, with alpha or interlaced.
                EXPECT_TRUE(wpr.aborted || whole.PixelFormat() != img24RGB ||
                            whole.HasAlphaChannel() || wp.PngInterlaced);
                continue;
            case TImgRowReader::TOpen::Started:
                break;
        }
        if (!r.rowsOk) {
            EXPECT_TRUE(wpr.aborted) << "rows failed where the page reader succeeds: " << r.reason;
            EXPECT_EQ(r.reason.rfind("PNG: ", 0), 0u) << r.reason;
            continue;
        }
        // From here on both readers succeeded, so the row reader's output must match the bitmap
        // exactly.
        ASSERT_FALSE(wpr.aborted) << "rows read where the page reader fails: " << wpr.reason;
        ++streamed;
        ASSERT_EQ(whole.PixelFormat(), img24RGB);
        EXPECT_FALSE(whole.HasAlphaChannel());
        // Both reads must cover the same number of rows before they are compared row by row.
        ASSERT_EQ(int(r.rows.size()), whole.Height());
        for (int y = 0; y < whole.Height(); ++y) {
            // Only Width * 3 bytes are compared, leaving out any padding at the end of the
            // bitmap's scan lines.
            ASSERT_EQ(
                std::memcmp(r.rows[size_t(y)].data(), whole.ScanLine(y), size_t(whole.Width()) * 3),
                0)
                << "row " << y;
        }
        // The parameters as the page reader fills them.
        const TIOParams& p = r.params;
        EXPECT_EQ(p.Width, wp.Width);
        EXPECT_EQ(p.Height, wp.Height);
        EXPECT_EQ(p.DpiX, wp.DpiX);
        EXPECT_EQ(p.DpiY, wp.DpiY);
        EXPECT_EQ(p.BitsPerSample, wp.BitsPerSample);
        EXPECT_EQ(p.SamplesPerPixel, wp.SamplesPerPixel);
        EXPECT_EQ(p.PaletteCount, wp.PaletteCount);
        EXPECT_TRUE(p.PngBackground == wp.PngBackground);
        EXPECT_EQ(p.PngTextKeys, wp.PngTextKeys);
        EXPECT_EQ(p.PngTextValues, wp.PngTextValues);
        EXPECT_EQ(p.IccProfile, wp.IccProfile);
        // The profile the row reader reports must equal the one stored on the whole-page bitmap.
        EXPECT_EQ(r.icc, whole.IccProfile());
    }
    // Grey of 2 to 16 bits, colour of 8 and 16, palettes of 1 to 8: far more than a handful.
    EXPECT_GT(streamed, 60);
}

// A small opaque colour PNG for damaging.
std::vector<uint8_t> SmallPng() {
    // A 64 by 40 RGB picture whose bytes come from a mix of x and y, wrapped to 8 bits, so the
    // compressed data is not trivial.
    TPngRecipe r;
    r.width = 64;
    r.height = 40;
    for (int y = 0; y < r.height; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < r.width * 3; ++x) row.push_back(uint8_t((x * 37 + y * 11) ^ (x * y)));
        r.rows.push_back(row);
    }
    return MakePng(r);
}

// Offset of the first chunk of Type (at its length field).
size_t ChunkAt(const std::vector<uint8_t>& png, const char* type) {
    // Starts after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, its data
    // and a 4-byte CRC, so the next chunk begins at pos + 12 + length. A return of 0 means not
    // found: offset 0 lies inside the signature and can never hold a chunk.
    for (size_t pos = 8; pos + 12 <= png.size(); pos += 12 + BE32(&png[pos]))
        if (std::memcmp(&png[pos + 4], type, 4) == 0) return pos;
    return 0;
}

void SetBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Writes v big-endian: 0x01020304 becomes the bytes 01 02 03 04.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Each damaged file must make the row reader fail, either at Open or while reading rows, with a
// "PNG: " reason, and it must also make the whole-page reader abort.
TEST(PngRows, DamagedFilesFailWithAReasonAsTheyDoForTheWholePage) {
    const std::vector<uint8_t> good = SmallPng();
    const size_t idat = ChunkAt(good, "IDAT");
    const size_t iend = ChunkAt(good, "IEND");
    ASSERT_GT(idat, 0u);
    ASSERT_GT(iend, idat);
    // IHDR's length field sits at 8, its type at 12, the width at 16 and the height at 20. Its 13
    // data bytes end at 29, where the CRC begins. The CRC covers the type and data, which are 17
    // bytes from offset 12. Recomputing it means only the sizes are wrong, not the checksum.
    auto withIhdrSize = [&](uint32_t w, uint32_t h) {
        std::vector<uint8_t> b = good;
        SetBE32(b, 16, w);
        SetBE32(b, 20, h);
        SetBE32(b, 29, uint32_t(crc32(crc32(0, nullptr, 0), &b[12], 17)));
        return b;
    };
    struct TCase {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
    };
    const TCase cases[] = {
        {"cut inside the image data",
         [&] { return std::vector<uint8_t>(good.begin(), good.begin() + long(idat + 8 + 300)); }},
        {"cut before the end chunk",
         [&] { return std::vector<uint8_t>(good.begin(), good.begin() + long(iend)); }},
        {"bad image data checksum",
         [&] {
             std::vector<uint8_t> b = good;
             // The IDAT CRC follows its data, at idat + 8 + length. Flipping bits in that CRC
             // leaves the data intact but breaks the checksum.
             b[idat + 8 + BE32(&b[idat])] ^= 0x55;
             return b;
         }},
        {"corrupt deflate stream",
         [&] {
             std::vector<uint8_t> b = good;
             // Overwrites 40 bytes of compressed data and then recomputes the CRC over the type
             // and data, which is length + 4 bytes from idat + 4. The failure then has to come
             // from inflation, not from the checksum.
             for (size_t i = idat + 8 + 20; i < idat + 8 + 60; ++i) b[i] = 0xFF;
             const uint32_t len = BE32(&b[idat]);
             SetBE32(b, idat + 8 + len,
                     uint32_t(crc32(crc32(0, nullptr, 0), &b[idat + 4], len + 4)));
             return b;
         }},
        {"huge size in the header", [&] { return withIhdrSize(0x7FFFFFFF, 0x7FFFFFFF); }},
        {"size larger than the data", [&] { return withIhdrSize(60000, 50000); }},
        {"zero width", [&] { return withIhdrSize(0, 40); }},
        {"not a PNG", [] { return std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0}; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.make();
        TMemoryStream rows(bytes.data(), bytes.size());
        const TRowRead r = ReadWithRows(rows);
        // Damage is never reported as a file that needs the whole image.
        EXPECT_NE(r.open, TImgRowReader::TOpen::NeedsWholeImage);
        EXPECT_FALSE(r.open == TImgRowReader::TOpen::Started && r.rowsOk);
        EXPECT_EQ(r.reason.rfind("PNG: ", 0), 0u) << r.reason;
        // More than 6 characters means the reason carries text after the 5-character "PNG: "
        // prefix.
        EXPECT_GT(r.reason.size(), 6u);
        TMemoryStream page(bytes.data(), bytes.size());
        TImgBitmap bmp;
        TIOParams params;
        test::TProgressRecorder pr;
        PngReadImage(page, bmp, params, pr.rec, false);
        EXPECT_TRUE(pr.aborted) << "the page reader takes it";
    }
    // The pixel limit of the settings holds for rows too.
    const TImgGlobalSettings saved = ImgGlobalSettings();
    // 2559 pixels, one fewer than the 64 × 40 = 2560 of the small PNG, so Open must refuse it.
    ImgGlobalSettings().MaxPixels = 64 * 40 - 1;
    TMemoryStream limited(good.data(), good.size());
    const TRowRead r = ReadWithRows(limited);
    ImgGlobalSettings() = saved;
    EXPECT_EQ(r.open, TImgRowReader::TOpen::Failed);
    EXPECT_NE(r.reason.find("limit"), std::string::npos) << r.reason;
}

// A photo-like 24-bit picture (grey when asked: R = G = B).
void Photo(TImgBitmap& b, int w, int h, bool grey) {
    // Red ramps across x and green down y, each shifted by a noise term. Blue is the low byte of x
    // ^ y.
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    uint32_t seq = 7;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // A linear congruential step. The top 4 bits of seq, minus 8, give noise from -8 to 7.
            seq = seq * 1664525u + 1013904223u;
            const int noise = int(seq >> 28) - 8;
            p[0] = uint8_t(std::clamp(x * 255 / w + noise, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / h - noise, 0, 255));
            p[2] = uint8_t(std::clamp((x ^ y) & 0xFF, 0, 255));
            // The assignment runs from right to left, so grey pixels take the blue value in all
            // three samples.
            if (grey) p[0] = p[1] = p[2];
        }
    }
}

std::vector<uint8_t> WriteWhole(const TImgBitmap& b, TIOParams params) {
    TMemoryStream out;
    test::TProgressRecorder pr;
    // PngWriteImage takes a non-const bitmap, so the const reference is cast here.
    PngWriteImage(out, const_cast<TImgBitmap&>(b), params, pr.rec);
    EXPECT_FALSE(pr.aborted) << pr.reason;
    return out.Data();
}

// Writes through PngWriteRows. By default rows come from the bitmap, and the source checks that
// each y is asked for once, in order. When `reason` is given, an abort is left for the caller to
// check through that reason; without it, any abort fails the test.
std::vector<uint8_t> WriteRows(const TImgBitmap& b, TIOParams params, std::string* reason = nullptr,
                               const TImgRowSource& rowOf = nullptr) {
    TMemoryStream out;
    test::TProgressRecorder pr;
    int next = 0;
    PngWriteRows(out, b.Width(), b.Height(), params, pr.rec,
                 rowOf ? rowOf : TImgRowSource([&](int y) -> const uint8_t* {
                     EXPECT_EQ(y, next++) << "rows are asked for once each, in order";
                     return b.ScanLine(y);
                 }));
    if (reason) *reason = pr.reason;
    if (!reason) EXPECT_FALSE(pr.aborted) << pr.reason;
    return out.Data();
}

// For every case the row writer's bytes must equal the whole-image writer's, and ImageMagick must
// decode them back to the source pixels.
TEST(PngRows, RowWriterWritesTheBytesOfTheWholeImageWriter) {
    std::vector<uint8_t> icc;
    {
        TFileStream f(fs::path(QM_SOURCE_DIR) /
                          "tests/data/png/wuffs/red-blue-gradient.dcip3d65-no-chrm-no-gama.png",
                      TFileMode::Read);
        TImgBitmap none;
        TIOParams p;
        test::TProgressRecorder pr;
        // Read into an unused bitmap. Only the ICC profile from its parameters is kept, for the
        // case with a profile.
        PngReadImage(f, none, p, pr.rec, true);
        icc = p.IccProfile;
    }
    ASSERT_FALSE(icc.empty());
    struct TCase {
        const char* name;
        int w, h;
        bool grey;
        std::function<void(TIOParams&)> set;
    };
    const TCase cases[] = {
        {"colour, level 6, Paeth", 173, 91, false,
         [](TIOParams& p) { p.PngCompressionLevel = 6, p.PngFilter = 2; }},
        {"colour, level 9, every filter, several bands", 500, 1500, false,
         [](TIOParams& p) { p.PngCompressionLevel = 9, p.PngFilter = 5; }},
        {"colour, level 0, the library's filters", 61, 33, false,
         [](TIOParams& p) { p.PngCompressionLevel = 0, p.PngFilter = -1; }},
        {"colour asked as 16-bit, with resolution and background", 77, 45, false,
         [](TIOParams& p) {
             p.BitsPerSample = 16, p.SetDpi(300), p.PngBackground = TRGB{10, 200, 30};
         }},
        {"colour with texts and a profile", 120, 80, false,
         [&](TIOParams& p) {
             p.PngTextKeys = {"Title", "Comment"};
             p.PngTextValues = {"rows", "gr\xC3\xBCn"};
             p.IccProfile = icc;
         }},
        {"grey levels, level 1", 173, 91, true,
         [](TIOParams& p) {
             p.SamplesPerPixel = 1, p.BitsPerSample = 8, p.PngCompressionLevel = 1;
         }},
        {"grey levels, several bands, background", 1200, 1000, true,
         [](TIOParams& p) {
             p.SamplesPerPixel = 1, p.BitsPerSample = 4, p.PngBackground = TRGB{90, 90, 90};
         }},
        {"one column, one row", 1, 1, false, [](TIOParams&) {}},
    };
    test::TScratchDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap b;
        Photo(b, c.w, c.h, c.grey);
        TIOParams params;
        params.SamplesPerPixel = 3;
        params.BitsPerSample = 8;
        c.set(params);
        // Each case uses parameters the row writer accepts, so the byte comparison below is
        // meaningful.
        ASSERT_TRUE(PngWritesRows(params));
        const std::vector<uint8_t> rows = WriteRows(b, params);
        // The comparison covers the whole file, chunks included, not only the pixels.
        EXPECT_TRUE(rows == WriteWhole(b, params)) << "bytes differ";
        // ImageMagick reads the source pixels back.
        const fs::path file = dir / "rows.png";
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(rows.data()), std::streamsize(rows.size()));
        }
        test::TRgba im;
        std::string message;
        // The png: prefix makes ImageMagick use its PNG reader for the file.
        ASSERT_TRUE(test::MagickRgba({"png:" + file.string()}, im, &message)) << message;
        const test::TRgba want = test::BitmapRgba(b);
        ASSERT_EQ(im.w, want.w);
        ASSERT_EQ(im.h, want.h);
        EXPECT_TRUE(im.px == want.px) << "ImageMagick decodes other pixels";
    }
}

// Parameters the row writer cannot handle must be refused by PngWritesRows and must also make
// PngWriteRows abort with a reason.
TEST(PngRows, RowWriterRefusesWhatItCannotWriteAsTheWholeImageWriterDoes) {
    // Parameters whose file needs the whole picture: interlaced passes, black and white, 16-bit
    // grey levels.
    const std::function<void(TIOParams&)> whole[] = {
        [](TIOParams& p) { p.PngInterlaced = true; },
        [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 1; },
        [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 16; },
    };
    TImgBitmap b;
    Photo(b, 20, 10, true);
    for (const auto& set : whole) {
        TIOParams p;
        set(p);
        EXPECT_FALSE(PngWritesRows(p));
        std::string reason;
        WriteRows(b, p, &reason);
        EXPECT_FALSE(reason.empty());
    }
    // Grey levels from rows that are not grey would not be the whole writer's file (a palette).
    TImgBitmap colour;
    Photo(colour, 20, 10, false);
    TIOParams p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    std::string reason;
    WriteRows(colour, p, &reason);
    // With one 8-bit sample, colour rows must be refused with a reason that contains "not grey".
    EXPECT_NE(reason.find("not grey"), std::string::npos) << reason;
    // A source that runs dry stops the write.
    reason.clear();
    p.SamplesPerPixel = 3;
    // From row 5 on the source returns nullptr, and the write must stop with a reason.
    WriteRows(colour, p, &reason,
              [&](int y) -> const uint8_t* { return y < 5 ? colour.ScanLine(y) : nullptr; });
    EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace qm
