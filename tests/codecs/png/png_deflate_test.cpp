// PNG image data built in parallel bands: the filtered rows must be exactly what the PNG library
// itself writes for the same rows and filter setting, the joined stream must be one valid zlib
// stream whatever the number of threads, and files must not grow against zlib at the same level.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_deflate.h"
#include "codecs/png/png_fixtures.h"
#include "io/image_io.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace pngtest;
using namespace png_detail;

// The progress record's abort flag and reason point at locals. A failure is reported as a test
// failure with its reason, but the bytes are returned anyway.
std::vector<uint8_t> WritePng(const TImgBitmap& bmp, TIOParams& params,
                              const TImgMask& mask = TImgMask()) {
    TMemoryStream stream;
    bool aborted = false;
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborted;
    progress.AbortReason = &reason;
    PngWrite(stream, bmp, params, mask, progress);
    EXPECT_FALSE(aborted) << reason;
    return stream.Data();
}

// ---- the library's own writer, as the reference ----

struct TMemReader {
    // Reading starts at byte 8 because ReadInfo tells the library that the 8 signature bytes were
    // already consumed.
    const std::vector<uint8_t>* bytes;
    size_t pos = 8;
};

void ReadCb(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<TMemReader*>(png_get_io_ptr(png));
    // png_error jumps back to the setjmp of the read step in progress, so data running out becomes
    // a false return instead of a crash.
    if (r->pos + n > r->bytes->size()) png_error(png, "short");
    std::memcpy(out, r->bytes->data() + r->pos, n);
    r->pos += n;
}

// Rows of the file in its own layout, no transformation. C-style frame for setjmp.
bool ReadRawRows(png_structp png, png_bytepp rows) {
    // No transformations are set, so rows arrive as stored: packed bits for 1-bit images and
    // big-endian 16-bit samples.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

bool ReadInfo(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    return true;
}

// A negative mask leaves the filter choice to the library. The info, the image and the end must be
// written in this order.
bool WriteRows(png_structp png, png_infop info, png_bytepp rows, int mask, int level) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (mask >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, mask);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Our file rewritten by the library: same header chunks, the library's filters and zlib.
std::vector<uint8_t> RewriteWithLibrary(const std::vector<uint8_t>& ours, int mask, int level) {
    std::vector<uint8_t> out;
    png_structp rd = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop rinfo = png_create_info_struct(rd);
    TMemReader reader{&ours};
    png_set_read_fn(rd, &reader, ReadCb);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> rowPtrs;
    bool ok = ReadInfo(rd, rinfo);
    if (ok) {
        rows.assign(png_get_image_height(rd, rinfo),
                    std::vector<uint8_t>(png_get_rowbytes(rd, rinfo)));
        for (auto& r : rows) rowPtrs.push_back(r.data());
        ok = ReadRawRows(rd, rowPtrs.data());
    }
    if (ok) {
        png_structp wr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop winfo = png_create_info_struct(wr);
        // The codec's own write callbacks are used, with out as the I/O pointer.
        png_set_write_fn(wr, &out, detail::WriteCb, detail::FlushCb);
        // Same header chunks: copy what the reader found.
        png_uint_32 w, h;
        int depth, colorType, interlace, compression, filter;
        png_get_IHDR(rd, rinfo, &w, &h, &depth, &colorType, &interlace, &compression, &filter);
        png_set_IHDR(wr, winfo, w, h, depth, colorType, interlace, compression, filter);
        png_colorp plte;
        int n;
        if (png_get_PLTE(rd, rinfo, &plte, &n)) png_set_PLTE(wr, winfo, plte, n);
        png_bytep trns;
        png_color_16p trnsColor;
        if (png_get_tRNS(rd, rinfo, &trns, &n, &trnsColor))
            png_set_tRNS(wr, winfo, trns, n, trnsColor);
        png_uint_32 px, py;
        int unit;
        if (png_get_pHYs(rd, rinfo, &px, &py, &unit)) png_set_pHYs(wr, winfo, px, py, unit);
        png_color_16p bkgd;
        if (png_get_bKGD(rd, rinfo, &bkgd)) png_set_bKGD(wr, winfo, bkgd);
        png_textp texts;
        if (png_get_text(rd, rinfo, &texts, &n) > 0) png_set_text(wr, winfo, texts, n);
        ok = WriteRows(wr, winfo, rowPtrs.data(), mask, level);
        png_destroy_write_struct(&wr, &winfo);
    }
    png_destroy_read_struct(&rd, &rinfo, nullptr);
    if (!ok) out.clear();
    return out;
}

// Chunk types and contents, IDAT left out.
std::vector<std::string> ChunksBesideIdat(const std::vector<uint8_t>& png) {
    std::vector<std::string> out;
    for (const TChunk& c : Chunks(png))
        if (c.type != "IDAT") out.push_back(c.type + std::string(c.data.begin(), c.data.end()));
    return out;
}

// Maps the codec's PngFilter numbers to library masks. 2 is Paeth, 3 is Up and 4 is Average, not
// the PNG filter type order; any other number, 6 here, gives -1 and the library's default.
int LibraryMask(int pngFilter) {
    switch (pngFilter) {
        case 0:
            return PNG_FILTER_NONE;
        case 1:
            return PNG_FILTER_SUB;
        case 2:
            return PNG_FILTER_PAETH;
        case 3:
            return PNG_FILTER_UP;
        case 4:
            return PNG_FILTER_AVG;
        case 5:
            return PNG_ALL_FILTERS;
        default:
            return -1;  // the library's default choice
    }
}

// A picture with smooth areas, edges and noise, so that every filter wins somewhere.
void FillMixed(TImgBitmap& bmp, int w, int h) {
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A fixed linear congruential sequence supplies 4 bits of noise per pixel, the same on
            // every run.
            s = s * 1103515245u + 12345u;
            const uint8_t noise = uint8_t((s >> 16) & 15);
            // Blocks 7 pixels wide and 5 high fall on diagonal bands where their index sum is a
            // multiple of 4. There red is raised by 90, with uint8_t wrap-around, to make hard
            // edges.
            const bool edge = ((x / 7) + (y / 5)) % 4 == 0;
            bmp.SetPixelRGB(x, y,
                            MakeRGB(uint8_t(x * 3 + y + (edge ? 90 : 0)), uint8_t(y * 2 + noise),
                                    uint8_t(x ^ (y * 5))));
        }
}

// Each picture is written under every filter setting, 0 to 6. The comparison uses the inflated
// IDAT bytes, that is the filtered rows, because the compressed bytes may legitimately differ from
// the library's.
TEST(PngDeflate, RowsAndChunksEqualTheLibrarysOwnWriter) {
    struct TPicture {
        const char* name;
        int w, h;
        int samples, bits;
        bool alpha;
    } pictures[] = {
        {"rgb", 67, 41, 3, 8, false},    {"rgba", 33, 20, 3, 8, true},
        {"grey16", 40, 9, 1, 16, false}, {"palette", 50, 12, 1, 8, false},
        {"bw", 45, 13, 1, 1, false},     {"one column", 1, 30, 3, 8, false},
        {"one row", 70, 1, 3, 8, false},
    };
    for (const TPicture& p : pictures) {
        TImgBitmap bmp;
        FillMixed(bmp, p.w, p.h);
        // Only the grey16 case changes the pixel format; the others choose their output layout
        // through SamplesPerPixel and BitsPerSample.
        if (std::string(p.name) == "grey16") bmp.SetPixelFormat(img16gray);
        if (p.alpha) {
            TImgBitmap& a = bmp.AlphaChannel();
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) a.ScanLine(y)[x] = uint8_t(x * 7 + y);
        }
        // The mask comes from the alpha plane, so only the rgba case is written with transparency.
        const TImgMask mask = TImgMask::FromAlphaPlane(bmp);
        for (int filter = 0; filter <= 6; ++filter) {
            SCOPED_TRACE(std::string(p.name) + " filter " + std::to_string(filter));
            TIOParams params;
            params.SamplesPerPixel = p.samples;
            params.BitsPerSample = p.bits;
            params.PngFilter = filter;
            params.DpiX = params.DpiY = 300;
            params.PngTextKeys = {"Title"};
            params.PngTextValues = {"bands"};
            const std::vector<uint8_t> ours = WritePng(bmp, params, mask);
            const std::vector<uint8_t> theirs =
                RewriteWithLibrary(ours, LibraryMask(filter), params.PngCompressionLevel);
            ASSERT_FALSE(theirs.empty());
            EXPECT_EQ(ChunksBesideIdat(ours), ChunksBesideIdat(theirs));
            EXPECT_EQ(InflateIdat(ours), InflateIdat(theirs));
        }
    }
}

// Rows whose bands (about 1 MB each) end in the middle of the picture, with smooth and noisy parts.
std::vector<uint8_t> BandRows(size_t rowBytes, uint32_t rows) {
    std::vector<uint8_t> v(rowBytes * rows);
    uint32_t s = 3;
    for (size_t i = 0; i < v.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const size_t x = i % rowBytes, y = i / rowBytes;
        v[i] = uint8_t((x / 3 + y) / 4 + ((y / 64) % 2 ? (s >> 24) & 31 : 0));
    }
    return v;
}

// Feeds the rows one at a time through the encoder's row buffer, with 3 bytes per pixel for
// filtering, and collects every piece the sink is given. After Finish, z holds the complete zlib
// stream.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& rows, size_t rowBytes, int mask, int level,
                            int threads) {
    std::vector<uint8_t> z;
    const uint32_t h = static_cast<uint32_t>(rows.size() / rowBytes);
    TPngIdatEncoder e(
        rowBytes, 3, mask, level, h,
        [&](const uint8_t* d, size_t n) {
            z.insert(z.end(), d, d + n);
            return true;
        },
        threads);
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(e.RowBuffer(), rows.data() + size_t(y) * rowBytes, rowBytes);
        EXPECT_TRUE(e.AddRow());
    }
    EXPECT_TRUE(e.Finish());
    return z;
}

TEST(PngDeflate, BandsJoinIntoOneZlibStreamWhateverTheThreads) {
    const size_t rowBytes = 6000;
    const uint32_t h = 700;  // four bands and a short one
    // 700 rows of 6000 bytes must span more than three bands, so that joining across band
    // boundaries is exercised.
    ASSERT_GT(h, RowsPerBand(rowBytes) * 3);
    const std::vector<uint8_t> mixed = BandRows(rowBytes, h);
    const std::vector<uint8_t> flat(rowBytes * h, 40);  // compresses to blocks with the fixed code
    for (const std::vector<uint8_t>* picture : {&mixed, &flat})
        for (int mask : {kPngMaskPaeth, kPngMaskAll}) {
            const std::vector<uint8_t>& rows = *picture;
            // The filtered rows, one after another, as the stream must hold them.
            std::vector<uint8_t> filtered((rowBytes + 1) * h);
            const std::vector<uint8_t> zeros(rowBytes, 0);
            for (uint32_t y = 0; y < h; ++y)
                FilterRow(mask, 3, rowBytes, rows.data() + y * rowBytes,
                          y ? rows.data() + (y - 1) * rowBytes : zeros.data(),
                          filtered.data() + y * (rowBytes + 1));
            for (int level : {0, 5}) {
                SCOPED_TRACE("mask " + std::to_string(mask) + " level " + std::to_string(level));
                // The single-thread stream is the reference; two and three threads must give
                // byte-identical output. Level 0 covers stored blocks.
                const std::vector<uint8_t> one = Encode(rows, rowBytes, mask, level, 1);
                EXPECT_EQ(Encode(rows, rowBytes, mask, level, 2), one);
                EXPECT_EQ(Encode(rows, rowBytes, mask, level, 3), one);
                // One spare byte lets a longer inflated result show up as a size mismatch in the
                // comparison below.
                std::vector<uint8_t> back(filtered.size() + 1);
                uLongf n = back.size();
                ASSERT_EQ(uncompress(back.data(), &n, one.data(), one.size()),
                          Z_OK);  // checks the sum too
                back.resize(n);
                EXPECT_TRUE(back == filtered);
            }
        }
}

TEST(PngDeflate, LargePictureReadsBackEverywhere) {
    TImgBitmap bmp;
    // 1500 x 700 x 3 bytes is 3,150,000 bytes of rows. Filter 5 lets every filter be chosen per
    // row.
    FillMixed(bmp, 1500, 700);  // 3 MB of rows: several bands
    TIOParams params;
    params.PngFilter = 5;
    const std::vector<uint8_t> bytes = WritePng(bmp, params);
    TImgBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(test::ReadFromMemory(PngReadImage, bytes, back, readParams));
    EXPECT_TRUE(test::SamePixels(back, bmp));
    test::TScratchDir scratch;
    const fs::path p = scratch.Path() / "large.png";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const test::TToolResult check =
        test::RunTool({"pngcheck", "-q", p.string()}, test::MergedOutput());
    EXPECT_TRUE(check.Ok()) << test::Describe(check);
    // ImageMagick decodes the file on its own into 8-bit RGBA, which must equal the bitmap
    // converted the same way.
    const test::TToolResult im =
        test::RunTool({"convert", "png:" + p.string(), "-depth", "8", "rgba:-"});
    ASSERT_TRUE(im.Ok()) << test::Describe(im);
    EXPECT_TRUE(im.OutBytes() == ToRgba(bmp));
}

// zlib's size for the same filtered rows at Level, with the strategy the PNG library uses.
size_t ZlibSize(const std::vector<uint8_t>& filtered, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED);
    std::vector<uint8_t> out(deflateBound(&z, uLong(filtered.size())));
    z.next_in = const_cast<Bytef*>(filtered.data());
    z.avail_in = uInt(filtered.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// Adds up the IDAT payloads alone, without chunk lengths, types or CRCs, so that it measures the
// same zlib stream that ZlibSize produces.
size_t IdatSize(const std::vector<uint8_t>& png) {
    size_t n = 0;
    for (const TChunk& c : Chunks(png))
        if (c.type == "IDAT") n += c.data.size();
    return n;
}

TEST(PngDeflate, NoLargerThanZlibAtTheSameLevel) {
    TImgBitmap photo;
    {
        TImageIO io(&photo);
        ASSERT_TRUE(io.LoadImage(QM_SOURCE_DIR
                                 "/tests/data/exif/exif-samples/jpg/exif-org/fujifilm-mx1700.jpg"));
        // The decoded photo is converted to 24-bit RGB so that both pictures go through the same
        // RGB path.
        photo.SetPixelFormat(img24RGB);
    }
    TImgBitmap drawing;
    FillMixed(drawing, 600, 400);
    for (const TImgBitmap* bmp : {&photo, &drawing}) {
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE((bmp == &photo ? "photo level " : "drawing level ") +
                         std::to_string(level));
            TIOParams params;
            params.PngFilter = 2;
            params.PngCompressionLevel = level;
            const std::vector<uint8_t> bytes = WritePng(*bmp, params);
            // zlib compresses the very filtered rows that the file holds, so only the compression
            // of those rows is compared.
            EXPECT_LE(IdatSize(bytes), ZlibSize(InflateIdat(bytes), level));
        }
    }
}

}  // namespace
}  // namespace qm
