// TIFF band by band: the row writer writes the whole-page writer's bytes, the row reader gives the
// whole-page reader's pixels and parameters, leaves the pages it does not take to it, and fails
// cleanly on damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_internal.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/compression.h"
#include "io/exif_fields.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using TRun = test::TProgressRecorder;

// Checks the TIFF band-at-a-time writer and reader against the whole-page TiffWriteImage and
// TiffRead, using seeded synthetic photos and sample files found under QM_SOURCE_DIR's
// tests/data/tiff. Both writers fill a TMemoryStream, and their byte vectors are compared whole.
// Reads compare scanlines and a fixed list of TIOParams fields. ReadByRows is the only path into
// the row reader: it calls Open, stops unless the answer is Started, then pulls rows into a
// preallocated 24-bit bitmap. The damage tests patch files from OwnLzwFile in place through
// ValueAt, so they depend on that writer's little-endian layout.
fs::path Data(const std::string& rel) {
    return fs::path(QM_SOURCE_DIR) / "tests/data/tiff" / rel;
}

// An unreadable path yields an empty vector rather than an error; the reader test asserts the file
// is non-empty before using it.
Bytes Load(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A photo-like 24-bit picture: gradients, an edge and noise.
void Photo(TImgBitmap& b, int w, int h, uint32_t seed = 7) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    // A linear congruential step drives the noise, so the same seed and size always give the same
    // picture and both writers see identical pixels.
    uint32_t r = seed;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            // The top four bits of r give 0..15, so the noise is -8..7 and gets clamped at the
            // ends of each gradient; for example x=50, w=100 gives red 127 plus noise.
            const int noise = static_cast<int>(r >> 28) - 8;
            row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / h + noise, 0, 255));
            // Blue jumps from 40 to 200 once x passes two thirds of the width (for w=90, at x=61),
            // giving a sharp vertical edge for the coders.
            row[3 * x + 2] = static_cast<uint8_t>(x * 3 > w * 2 ? 200 : 40);
        }
    }
}

// Params are taken by value so each writer gets its own copy. EXPECT is used instead of ASSERT
// because gtest's ASSERT needs a void function.
Bytes WholeWrite(TImgBitmap& b, TIOParams p) {
    TMemoryStream s;
    TRun run;
    TiffWriteImage(s, b, p, run.rec);
    EXPECT_FALSE(run.aborted) << run.reason;
    return s.Data();
}

// The caller's run is passed in so it can check for an abort; the returned bytes are whatever
// reached the stream, possibly a partial file.
Bytes RowWrite(const TImgBitmap& b, TIOParams p, TRun& run) {
    TMemoryStream s;
    int asked = 0;
    // The callback hands out the bitmap's own scanline, and the counter checks that rows are
    // requested strictly from 0 upward.
    TiffWriteRows(s, b.Width(), b.Height(), p, run.rec, [&](int y) -> const uint8_t* {
        EXPECT_EQ(y, asked++) << "rows are asked for once each, in order";
        return b.ScanLine(y);
    });
    return s.Data();
}

TEST(TiffRowWriter, WritesTheWholePageWritersBytes) {
    struct TCase {
        const char* name;
        int w, h;
        std::function<void(TIOParams&)> set;
    };
    // comp builds a setter that captures only the compression code, so several cases can share it.
    auto comp = [](int c) { return [c](TIOParams& p) { p.TiffCompression = c; }; };
    auto jpeg = [](int space) {
        return [space](TIOParams& p) {
            p.TiffCompression = tcJpeg;
            p.TiffJpegColorSpace = space;
            p.TiffJpegQuality = 85;
        };
    };
    const TCase cases[] = {
        {"uncompressed", 67, 45, comp(tcNone)},
        {"LZW with predictor, many strips", 301, 1500, comp(tcLzw)},
        {"PackBits", 129, 77, comp(tcPackBits)},
        {"ZIP", 200, 150, comp(tcZip)},
        {"Deflate, best level", 97, 61,
         [](TIOParams& p) {
             p.TiffCompression = tcDeflate;
             p.TiffZipLevel = 2;
         }},
        {"7 strips asked for", 90, 101,
         [](TIOParams& p) {
             p.TiffCompression = tcLzw;
             p.TiffStripCount = 7;
         }},
        {"CMYK samples", 53, 40,
         [](TIOParams& p) {
             p.TiffCompression = tcLzw;
             p.TiffPhotometric = kTiffPhotometricSeparated;
         }},
        {"JPEG YCbCr", 333, 211, jpeg(kTiffJpegYCbCr)},
        {"JPEG RGB", 64, 64, jpeg(kTiffJpegRgb)},
        {"JPEG grey", 75, 50, jpeg(kTiffJpegGrey)},
        {"JPEG CMYK", 40, 30, jpeg(kTiffJpegCmyk)},
        {"JPEG asked for one sample", 41, 33,
         [](TIOParams& p) {
             p.TiffCompression = tcJpeg;
             // Only the sample count is set here; the JPEG colour space is left at its TIOParams
             // default.
             p.SamplesPerPixel = 1;
         }},
        {"one pixel", 1, 1, comp(tcLzw)},
        {"metadata and profile", 120, 80,
         [](TIOParams& p) {
             p.TiffCompression = tcLzw;
             p.TiffDescription = "a description longer than four bytes";
             p.TiffPageName = "page";
             p.SetDpi(240);
             p.XmpText = "<x:xmpmeta/>";
             p.ExifPresent = true;
             p.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap b;
        Photo(b, c.w, c.h);
        TIOParams p;
        c.set(p);
        // Asserting TiffWritesRows first limits the byte comparison to layouts the row writer
        // claims to handle.
        ASSERT_TRUE(TiffWritesRows(p));
        const Bytes whole = WholeWrite(b, p);
        TRun run;
        // Each case uses one bitmap and one params object for both writers, so any difference in
        // bytes comes from the writers alone.
        const Bytes rows = RowWrite(b, p, run);
        ASSERT_FALSE(run.aborted) << run.reason;
        EXPECT_TRUE(rows == whole) << "sizes " << rows.size() << " and " << whole.size();
    }
}

// Each layout here must be rejected by TiffWritesRows, and RowWrite must still abort rather than
// produce a file.
TEST(TiffRowWriter, RefusesLayoutsThatDependOnThePixels) {
    struct TCase {
        const char* name;
        int bits, samples, compression, photometric;
    } cases[] = {
        {"black and white", 1, 1, tcG4Fax, kTiffPhotometricRgb},
        {"grey or palette", 8, 1, tcLzw, kTiffPhotometricRgb},
        {"16 colours", 4, 1, tcNone, kTiffPhotometricRgb},
        {"interchange JPEG", 8, 3, tcOldJpeg, kTiffPhotometricRgb},
        {"L*a*b*", 8, 3, tcLzw, kTiffParamsPhotometricLab},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.TiffCompression = c.compression;
        p.TiffPhotometric = c.photometric;
        EXPECT_FALSE(TiffWritesRows(p));
        TImgBitmap b;
        Photo(b, 10, 10);
        TRun run;
        // The bytes written are ignored; only the abort flag matters for these layouts.
        RowWrite(b, p, run);
        EXPECT_TRUE(run.aborted);
    }
    // A row source that stops giving rows fails the write.
    TIOParams p;
    p.TiffCompression = tcLzw;
    TMemoryStream s;
    TRun run;
    // 30 bytes is one row of 10 three-byte pixels; the callback returns nullptr from row 5 onward,
    // halfway through the page.
    std::vector<uint8_t> row(30, 0);
    TiffWriteRows(s, 10, 10, p, run.rec,
                  [&](int y) -> const uint8_t* { return y < 5 ? row.data() : nullptr; });
    EXPECT_TRUE(run.aborted);
    // The failure reason must carry the "TIFF:" prefix, so the abort can be traced to this codec.
    EXPECT_NE(run.reason.find("TIFF:"), std::string::npos) << run.reason;
}

// The row reader's result on File: Open's answer, the rows read in bands of varying height, the
// parameters and the reason of a failure.
struct TRowRead {
    // The defaults stand when Open fails: Open stays Failed and RowsOk stays false, so callers can
    // test either field.
    TImgRowReader::TOpen Open = TImgRowReader::TOpen::Failed;
    bool RowsOk = false;
    TImgBitmap Pixels;
    TIOParams Params;
    std::string Reason;
};

// Reason is captured right after Open and again after the rows, so it holds Open's message when
// reading stops there, or the later one otherwise.
void ReadByRows(const Bytes& file, TRowRead& r) {
    TMemoryStream s(file);
    TRun run;
    const std::unique_ptr<TImgRowReader> reader = TiffOpenRows();
    r.Open = reader->Open(s, r.Params, run.rec);
    r.Reason = run.reason;
    if (r.Open != TImgRowReader::TOpen::Started) return;
    // The reader decides the size; the bitmap is always 24-bit RGB, matching the whole-page
    // results compared against it.
    EXPECT_TRUE(r.Pixels.Allocate(reader->Width(), reader->Height(), img24RGB));
    // The reader's ICC profile must equal the one Open put in the params, so both ways of getting
    // it agree.
    EXPECT_TRUE(reader->IccProfile() == r.Params.IccProfile);
    int y = 0;
    int band = 1;
    r.RowsOk = true;
    while (y < reader->Height()) {
        // The last band is cut down to the rows left; for example 5 rows left with a band of 24
        // asks for 5.
        const int n = std::min(band, reader->Height() - y);
        std::vector<uint8_t*> rows;
        for (int i = 0; i < n; ++i) rows.push_back(r.Pixels.ScanLine(y + i));
        // A failed ReadRows ends the loop with the bitmap only partly filled; callers must check
        // RowsOk before comparing pixels.
        if (!reader->ReadRows(rows.data(), n)) {
            r.RowsOk = false;
            break;
        }
        y += n;
        band = band * 3 % 97 + 1;  // 1, 4, 13, 40, 24, 73 ... rows, across strip edges
    }
    r.Reason = run.reason;
}

// A file of our own writer: LZW in several strips, or Compression.
Bytes OwnLzwFile(int w = 160, int h = 400, int strips = 9, int compression = tcLzw) {
    TImgBitmap b;
    Photo(b, w, h);
    TIOParams p;
    p.TiffCompression = compression;
    p.TiffStripCount = strips;
    return WholeWrite(b, p);
}

TEST(TiffRowReader, GivesTheWholePageReadersPixelsAndParameters) {
    struct TCase {
        const char* name;
        Bytes file;
    };
    TImgBitmap photo;
    Photo(photo, 90, 70);
    auto own = [&](int comp, int space = kTiffJpegYCbCr) {
        TIOParams p;
        p.TiffCompression = comp;
        p.TiffJpegColorSpace = space;
        // The profile is cleared so these files carry none, and the profile comparison below
        // checks that both readers agree on its absence.
        p.IccProfile.clear();
        return WholeWrite(photo, p);
    };
    const TCase cases[] = {
        {"own LZW strips", OwnLzwFile()},
        {"own uncompressed", own(tcNone)},
        {"own PackBits", own(tcPackBits)},
        {"own ZIP", own(tcZip)},
        {"own JPEG YCbCr", own(tcJpeg)},
        {"own JPEG grey", own(tcJpeg, kTiffJpegGrey)},
        {"RGB tiles", Load(Data("image-tiff/seq/seq-3c-8b-tiled-8743c999.tiff"))},
        {"RGB big-endian", Load(Data("image-tiff/seq/seq-3c-8b-bigendian-8743c999.tiff"))},
        {"grey LZW tiles", Load(Data("image-tiff/seq/seq-1c-8b-tiled-lzw-20f3db0c.tiff"))},
        {"grey BigTIFF tiles", Load(Data("image-tiff/seq/seq-1c-8b-tiled-bigtiff-20f3db0c.tiff"))},
        {"grey deflate", Load(Data("image-tiff/seq/seq-1c-8b-deflate-20f3db0c.tiff"))},
        {"grey LZW with predictor",
         Load(Data("image-tiff/seq/seq-1c-8b-lzw-hpredict-20f3db0c.tiff"))},
        {"grey 2-bit", Load(Data("image-tiff/seq/seq-1c-2b-58b25f76.tiff"))},
        {"white-is-zero 4-bit", Load(Data("image-tiff/seq/seq-1c-4b-miniswhite-fb92dcae.tiff"))},
        {"palette 4-bit", Load(Data("libtiff-pics/depth/flower-palette-04.tif"))},
        {"first page of several", Load(Data("image-tiff/seq/seq-1c-8b-multipage-adeefdcc.tiff"))},
        {"JPEG tiles, YCbCr", Load(Data("image-tiff/tiled-jpeg-ycbcr.tif"))},
        {"JPEG tiles, RGB", Load(Data("image-tiff/tiled-jpeg-rgb-u8.tif"))},
        {"JPEG strips with tables", Load(Data("pillow/hopper_jpg.tif"))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        TImgBitmap whole;
        TIOParams wp;
        std::string reason;
        // The whole-page read must succeed and give 24-bit RGB, because the row pixels are
        // compared as width*3 bytes per row.
        ASSERT_TRUE(test::ReadFromMemory(TiffRead, c.file, whole, wp, &reason)) << reason;
        ASSERT_EQ(whole.PixelFormat(), img24RGB);
        TRowRead r;
        ReadByRows(c.file, r);
        ASSERT_EQ(r.Open, TImgRowReader::TOpen::Started) << r.Reason;
        ASSERT_TRUE(r.RowsOk) << r.Reason;
        ASSERT_EQ(r.Pixels.Width(), whole.Width());
        ASSERT_EQ(r.Pixels.Height(), whole.Height());
        // Counts differing rows instead of stopping at the first, so a failure shows how much of
        // the page is wrong.
        int differing = 0;
        for (int y = 0; y < whole.Height(); ++y)
            differing += std::memcmp(whole.ScanLine(y), r.Pixels.ScanLine(y),
                                     static_cast<size_t>(whole.Width()) * 3) != 0;
        EXPECT_EQ(differing, 0) << "rows differ";
        const TIOParams& rp = r.Params;
        EXPECT_EQ(rp.Width, wp.Width);
        EXPECT_EQ(rp.Height, wp.Height);
        EXPECT_EQ(rp.BitsPerSample, wp.BitsPerSample);
        EXPECT_EQ(rp.SamplesPerPixel, wp.SamplesPerPixel);
        EXPECT_EQ(rp.TiffCompression, wp.TiffCompression);
        EXPECT_EQ(rp.TiffPhotometric, wp.TiffPhotometric);
        EXPECT_EQ(rp.DpiX, wp.DpiX);
        EXPECT_EQ(rp.DpiY, wp.DpiY);
        EXPECT_EQ(rp.ImageCount, wp.ImageCount);
        EXPECT_TRUE(rp.IccProfile == wp.IccProfile);
        EXPECT_EQ(rp.ExifPresent, wp.ExifPresent);
        EXPECT_EQ(rp.TiffDescription, wp.TiffDescription);
    }
}

// Each of these layouts must make Open answer NeedsWholeImage, neither Failed nor Started, so
// callers fall back to the whole-page reader.
TEST(TiffRowReader, LeavesSpecialPagesToTheWholePageReader) {
    const char* files[] = {
        "image-tiff/seq/seq-4c-8b-rgba-50969cda.tiff",  // alpha
        "image-tiff/seq/seq-4c-8b-cmyk-352ac1da.tiff",  // CMYK
        "image-tiff/seq/seq-1c-16b-lzw-68f373a0.tiff",  // 16-bit grey
        "libtiff-pics/depth/flower-rgb-planar-08.tif",  // planar RGB
        "libtiff-pics/fax2d.tif",                       // black and white
        "pillow/g4_orientation_6.tif",                  // turned
        "libtiff-pics/ycbcr-cat.tif",                   // YCbCr blocks
        "pillow/lab.tif",                               // L*a*b*
        "libtiff-pics/zackthecat.tif",                  // old-style JPEG
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        TRowRead r;
        ReadByRows(Load(Data(f)), r);
        EXPECT_EQ(r.Open, TImgRowReader::TOpen::NeedsWholeImage) << r.Reason;
    }
    // A page other than the first.
    TMemoryStream s(Load(Data("image-tiff/seq/seq-1c-8b-multipage-adeefdcc.tiff")));
    TIOParams p;
    // Asking for the second page alone must be declined, even though the same file's first page
    // reads by rows above.
    p.SetImageIndex(1);
    TRun run;
    EXPECT_EQ(TiffOpenRows()->Open(s, p, run.rec), TImgRowReader::TOpen::NeedsWholeImage);
}

// Little-endian 32-bit value at P of File.
void Put32(Bytes& file, size_t at, uint32_t v) {
    // Using at() makes an offset outside the file throw, so a bad patch fails the test instead of
    // writing past the buffer.
    for (int k = 0; k < 4; ++k) file.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}

// Where the value of Tag of the first directory of our own file lies.
size_t ValueAt(const Bytes& file, uint16_t tag) {
    // Bytes 4 to 7 of a little-endian classic TIFF hold the first directory's offset; its first
    // two bytes are the entry count.
    const size_t dir = file[4] | file[5] << 8 | file[6] << 16 | size_t(file[7]) << 24;
    const size_t n = file[dir] | file[dir + 1] << 8;
    for (size_t i = 0; i < n; ++i) {
        // Entries are 12 bytes each: tag, type, count, then a 4-byte value field at +8. With the
        // directory at 8, entry 2's value sits at 8+2+24+8 = 42.
        const size_t e = dir + 2 + 12 * i;
        if ((file[e] | file[e + 1] << 8) == tag) return e + 8;
    }
    // ADD_FAILURE lets the test go on, and the 0 returned then points into the header.
    ADD_FAILURE() << "tag " << tag << " not found";
    return 0;
}

TEST(TiffRowReader, DamagedFilesFailWithAReason) {
    const Bytes good = OwnLzwFile(160, 400, 9);
    // With several strips, the StripOffsets value field holds the offset of a table of 32-bit
    // offsets, and strip i's entry lies 4*i bytes into it.
    auto strip = [&](int i) {  // offset of strip I's offset value
        const size_t at = ValueAt(good, kTagStripOffsets);
        const size_t table =
            good[at] | good[at + 1] << 8 | good[at + 2] << 16 | size_t(good[at + 3]) << 24;
        return table + 4 * static_cast<size_t>(i);
    };
    struct TCase {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"strip data cut off",
         [&](Bytes& f) {
             // The fifth strip's bytes replaced by a copy of its first half and zeros.
             const size_t at = strip(4);
             // Reads the fifth strip's start from the patched file, then sets the 1960 bytes from
             // 40 to 2000 past it to 0xFF.
             const size_t off = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | size_t(f[at + 3]) << 24;
             std::fill(f.begin() + static_cast<ptrdiff_t>(off) + 40,
                       f.begin() + static_cast<ptrdiff_t>(off) + 2000, uint8_t(0xFF));
         }},
        {"strip offset past the end", [&](Bytes& f) { Put32(f, strip(3), 0x7FFFFFF0u); }},
        {"huge size",
         [&](Bytes& f) {
             // Claims 1,000,000 by 1,000,000 pixels, a page far larger than the strips actually
             // hold.
             Put32(f, ValueAt(f, kTagWidth), 1000000);
             Put32(f, ValueAt(f, kTagLength), 1000000);
         }},
        {"strip byte count far too small",
         [&](Bytes& f) {
             const size_t at = ValueAt(f, kTagStripByteCounts);
             const size_t table =
                 f[at] | f[at + 1] << 8 | f[at + 2] << 16 | size_t(f[at + 3]) << 24;
             // Entry 6 of the byte-count table is the seventh strip, which is cut to 3 bytes.
             Put32(f, table + 4 * 6, 3);
         }},
        {"file cut short", [](Bytes& f) { f.resize(f.size() * 6 / 10); }},
        {"not a TIFF",
         [](Bytes& f) {
             // A valid little-endian header whose directory offset lies far past the end of this
             // 8-byte file.
             f.assign({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
         }},
        // One deflate or uncompressed strip, read a row at a time: damage found part way.
        {"deflate strip damaged",
         [&](Bytes& f) {
             f = OwnLzwFile(160, 400, 0, tcZip);
             std::fill(f.begin() + 2000, f.begin() + 2100, uint8_t(0xFF));
         }},
        {"deflate strip cut short",
         [&](Bytes& f) {
             f = OwnLzwFile(160, 400, 0, tcZip);
             Put32(f, ValueAt(f, kTagStripByteCounts), 5000);
         }},
        {"uncompressed strip cut short",
         [&](Bytes& f) {
             f = OwnLzwFile(160, 400, 1, tcNone);
             // 160*3*399 = 191520 bytes is exactly one 480-byte row short of the 192000 that 400
             // rows need.
             Put32(f, ValueAt(f, kTagStripByteCounts), 160 * 3 * 399);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = good;
        c.damage(f);
        TRowRead r;
        ReadByRows(f, r);
        // Failing either at Open or while reading rows counts as seeing the damage.
        EXPECT_FALSE(r.Open == TImgRowReader::TOpen::Started && r.RowsOk) << "damage not seen";
        // Damage must be reported as a failure, never mistaken for a layout the row reader leaves
        // to the whole-page reader.
        EXPECT_NE(r.Open, TImgRowReader::TOpen::NeedsWholeImage);
        EXPECT_FALSE(r.Reason.empty());
        // The whole-page reader refuses the file too.
        TImgBitmap whole;
        TIOParams wp;
        EXPECT_FALSE(test::ReadFromMemory(TiffRead, f, whole, wp));
    }
}

// A damaged JPEG strip may still decode (the JPEG coder fills what is missing): the row reader
// fails exactly when the whole-page reader fails, and gives its pixels otherwise.
TEST(TiffRowReader, DamagedJpegStripsReadAsTheWholePageReaderReadsThem) {
    // One JPEG strip, so the StripByteCounts value field holds the strip's byte count itself
    // rather than a table offset.
    const Bytes good = OwnLzwFile(160, 400, 0, tcJpeg);
    const size_t countAt = ValueAt(good, kTagStripByteCounts);
    const uint32_t count = good[countAt] | good[countAt + 1] << 8 | good[countAt + 2] << 16 |
                           uint32_t(good[countAt + 3]) << 24;
    struct TCase {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"strip cut to half", [&](Bytes& f) { Put32(f, countAt, count / 2); }},
        {"noise in the middle",
         [&](Bytes& f) { std::fill(f.begin() + 3000, f.begin() + 3040, uint8_t(0x5A)); }},
        {"end marker early",
         [&](Bytes& f) {
             // 0xFF 0xD9 is the JPEG end-of-image marker, planted inside the strip data.
             f[1600] = 0xFF;
             f[1601] = 0xD9;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = good;
        c.damage(f);
        TImgBitmap whole;
        TIOParams wp;
        const bool wholeOk = test::ReadFromMemory(TiffRead, f, whole, wp);
        TRowRead r;
        ReadByRows(f, r);
        // The damage lies only in the strip data, so Open must still start, and the outcome is
        // decided during the rows.
        ASSERT_EQ(r.Open, TImgRowReader::TOpen::Started) << r.Reason;
        EXPECT_EQ(r.RowsOk, wholeOk) << r.Reason;
        // RowsOk was already checked against wholeOk, so pixels are compared only when both reads
        // succeeded.
        if (!wholeOk || !r.RowsOk) continue;
        for (int y = 0; y < whole.Height(); ++y)
            ASSERT_EQ(std::memcmp(whole.ScanLine(y), r.Pixels.ScanLine(y),
                                  static_cast<size_t>(whole.Width()) * 3),
                      0)
                << "row " << y;
    }
}

}  // namespace
}  // namespace qm
