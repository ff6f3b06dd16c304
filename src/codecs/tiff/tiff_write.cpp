// TIFF writer: parameter normalisation, strip layout, every compression we write, the directory,
// and page insertion into an existing file.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "codecs/coders/ccitt.h"
#include "codecs/coders/exif_write.h"
#include "codecs/coders/lzw_tiff.h"
#include "codecs/coders/packbits.h"
#include "codecs/jpeg/jpeg_write.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_internal.h"
#include "image/quantizer.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "proc/colour_profile.h"

namespace qm {

int TiffRowsPerStrip(int compression, int height, int64_t rowBytes, int stripCount) {
    if (height <= 0) return 1;
    if (compression == kTiffCompressionJpeg || compression == kTiffCompressionOldJpeg ||
        compression == kTiffCompressionDeflate)
        return height;
    int64_t n =
        stripCount > 0 ? stripCount : std::max<int64_t>(int64_t(height) * rowBytes / 524288, 1);
    return static_cast<int>(std::max<int64_t>(height / n, 1));
}

namespace {

bool IsGreyImage(const TImgBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x)
            if (r[3 * x] != r[3 * x + 1] || r[3 * x] != r[3 * x + 2]) return false;
    }
    return true;
}

bool AlphaNotOpaque(const TImgBitmap& b) {
    const TImgBitmap* a = b.AlphaChannelOrNone();
    if (!a) return false;
    for (int y = 0; y < a->Height(); ++y) {
        const uint8_t* r = a->ScanLine(y);
        for (int x = 0; x < a->Width(); ++x)
            if (r[x] != 255) return true;
    }
    return false;
}

// Converts a non-bilevel image to img1g: an image of exactly two colours maps the darker to black
// and the lighter to white; any other image goes through the bitmap's own conversion.
void ToBilevel(TImgBitmap& img) {
    if (img.PixelFormat() != img24RGB) img.SetPixelFormat(img24RGB);
    TRGB c[2];
    int n = 0;
    for (int y = 0; y < img.Height() && n <= 2; ++y)
        for (int x = 0; x < img.Width() && n <= 2; ++x) {
            const TRGB p = img.GetPixelRGB(x, y);
            bool known = false;
            for (int i = 0; i < n && i < 2; ++i)
                known = known || (c[i].r == p.r && c[i].g == p.g && c[i].b == p.b);
            if (!known) {
                if (n < 2) c[n] = p;
                ++n;
            }
        }
    if (n == 2) {
        const int g0 = ImgGrey(c[0].r, c[0].g, c[0].b), g1 = ImgGrey(c[1].r, c[1].g, c[1].b);
        const TRGB light = g0 >= g1 ? c[0] : c[1];
        TImgBitmap out;
        out.Allocate(img.Width(), img.Height(), img1g);
        for (int y = 0; y < img.Height(); ++y) {
            uint8_t* d = out.ScanLine(y);
            std::memset(d, 0, static_cast<size_t>(out.RowLen()));
            for (int x = 0; x < img.Width(); ++x) {
                const TRGB p = img.GetPixelRGB(x, y);
                if (p.r == light.r && p.g == light.g && p.b == light.b)
                    d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
        img.AssignImage(out);
        return;
    }
    img.SetPixelFormat(img1g);
}

void PutBitsValue(uint8_t* row, int x, int bits, uint32_t v) {
    if (bits == 8) {
        row[x] = static_cast<uint8_t>(v);
        return;
    }
    if (bits == 16) {
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    uint64_t bit = static_cast<uint64_t>(x) * bits;
    for (int k = bits - 1; k >= 0; --k, ++bit)
        if ((v >> k) & 1) row[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
}

// The page as prepared for writing: the image, the writer context and the rows' layout.
// The pixels come from a bitmap (Img), or, for a 24-bit picture without alpha written as its rows
// arrive, from Rows.
struct TPage {
    const TImgBitmap* Img = nullptr;
    std::unique_ptr<TImgBitmap> Copy;
    std::unique_ptr<TImgQuantizer> Quant;
    const TImgRowSource* Rows = nullptr;
    int Width = 0, Height = 0;
    int64_t RowLen = 0;  // bytes of a row of the picture as held (the strip layout depends on it)
    TTIFFWriterContext C;
    bool Invert = false;  // bilevel rows inverted (fax photometric 0)
};

// Stored samples of one 24-bit row (blue, green, red; Alpha may be null) in the page's layout.
void BuildRgbRow(const TPage& pg, const uint8_t* src, const uint8_t* alpha,
                 std::vector<uint8_t>& row) {
    const TTIFFWriterContext& c = pg.C;
    const int w = pg.Width;
    if (c.Photometric == kTiffPhotometricPalette) {
        for (int x = 0; x < w; ++x) {
            const uint32_t i = static_cast<uint32_t>(
                pg.Quant->ColorIndex(src[3 * x + 2], src[3 * x + 1], src[3 * x]));
            PutBitsValue(row.data(), x, c.Bits, c.Bits == 16 ? i * 257 : i);
        }
    } else if (c.Photometric == kTiffPhotometricBlackIsZero) {
        for (int x = 0; x < w; ++x) {
            const uint32_t g = src[3 * x];
            PutBitsValue(row.data(), x, c.Bits,
                         c.Bits == 16 ? g * 257
                         : c.Bits < 8 ? g >> (8 - c.Bits)
                                      : g);
        }
    } else if (c.Photometric == kTiffPhotometricSeparated) {
        const int s = c.Alpha ? 5 : 4;
        uint8_t cmyk[4];
        for (int x = 0; x < w; ++x) {
            ImgRgbToCmykPixels(src + 3 * x, cmyk, 1);
            for (int k = 0; k < 4; ++k)
                row[static_cast<size_t>(x) * s + k] = static_cast<uint8_t>(255 - cmyk[k]);
            if (alpha) row[static_cast<size_t>(x) * s + 4] = alpha[x];
        }
    } else {
        const int s = c.Alpha ? 4 : 3;
        for (int x = 0; x < w; ++x) {
            uint8_t* d = row.data() + static_cast<size_t>(x) * s;
            d[0] = src[3 * x + 2], d[1] = src[3 * x + 1], d[2] = src[3 * x];
            if (alpha) d[3] = alpha[x];
        }
        if (c.Predictor) TiffPredictorEncode(row.data(), w, s, 8);
    }
}

// Stored samples of row Y; false when a row source gives no row.
bool BuildRow(const TPage& pg, int y, std::vector<uint8_t>& row) {
    const TTIFFWriterContext& c = pg.C;
    std::fill(row.begin(), row.end(), 0);
    if (pg.Rows) {
        const uint8_t* src = (*pg.Rows)(y);
        if (!src) return false;
        BuildRgbRow(pg, src, nullptr, row);
        return true;
    }
    const TImgBitmap& b = *pg.Img;
    const int w = b.Width();
    const uint8_t* src = b.ScanLine(y);
    const uint8_t* alpha =
        c.Alpha && b.AlphaChannelOrNone() ? b.AlphaChannelOrNone()->ScanLine(y) : nullptr;
    switch (b.PixelFormat()) {
        case img1g: {
            const size_t n = (static_cast<size_t>(w) + 7) / 8;
            for (size_t i = 0; i < n; ++i)
                row[i] = pg.Invert ? static_cast<uint8_t>(~src[i]) : src[i];
            if (w & 7) row[n - 1] &= static_cast<uint8_t>(0xFF << (8 - (w & 7)));
            return true;
        }
        case img8p:
        case img8g:
            std::memcpy(row.data(), src, static_cast<size_t>(w));
            return true;
        case img16gray:
        case img32f:
        case imgRGB48:
        case imgCIELab:
            std::memcpy(row.data(), src, static_cast<size_t>(w) * b.BitCount() / 8);
            return true;
        case imgCMYK: {
            const int s = c.Alpha ? 5 : 4;
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < 4; ++k)
                    row[static_cast<size_t>(x) * s + k] =
                        static_cast<uint8_t>(255 - src[4 * x + k]);
                if (alpha) row[static_cast<size_t>(x) * s + 4] = alpha[x];
            }
            return true;
        }
        default:
            break;
    }
    BuildRgbRow(pg, src, alpha, row);  // img24RGB
    return true;
}

// The working copy of Bitmap in Format (imgUndefined: the same format), written instead of it.
void UseCopy(TImgBitmap& bitmap, TPage& pg, ImgPixelFormat format) {
    pg.Copy = std::make_unique<TImgBitmap>();
    pg.Copy->Assign(bitmap);
    if (format != imgUndefined) pg.Copy->SetPixelFormat(format);
    pg.Img = pg.Copy.get();
}

// Stored compression of a bilevel page for the parameters' choice.
int BilevelCompression(int comp, bool& t4TwoD) {
    switch (comp) {
        case tcCcitt1D:
            return kTiffCompressionCcittRle;
        case tcG3Fax1D:
            return kTiffCompressionCcittT4;
        case tcG3Fax2D:
            t4TwoD = true;
            return kTiffCompressionCcittT4;
        case tcG4Fax:
            return kTiffCompressionCcittT6;
        case tcLzw:
            return kTiffCompressionLzw;
        case tcPackBits:
            return kTiffCompressionPackBits;
        case tcZip:
        case tcDeflate:
            return kTiffCompressionDeflate;
        default:
            return kTiffCompressionNone;
    }
}

// Stored compression of a page of 8 or more bits for the parameters' choice. Palette pages take
// only the lossless byte coders; deflate's older tag value writes them uncompressed.
int ContinuousCompression(int comp, bool palette) {
    switch (comp) {
        case tcLzw:
            return kTiffCompressionLzw;
        case tcOldJpeg:
        case tcJpeg:
            return palette ? kTiffCompressionNone : kTiffCompressionJpeg;
        case tcPackBits:
            return kTiffCompressionPackBits;
        case tcZip:
            return kTiffCompressionDeflate;
        case tcDeflate:
            return palette ? kTiffCompressionNone : kTiffCompressionDeflate;
        default:
            return kTiffCompressionNone;
    }
}

// Alpha is stored only with the coders that keep every sample as it is.
bool CompressionKeepsAlpha(int compression) {
    return compression == kTiffCompressionNone || compression == kTiffCompressionLzw ||
           compression == kTiffCompressionPackBits;
}

// A black-and-white page: fax coders store white as zero.
void PrepareBilevel(TImgBitmap& bitmap, const TIOParams& params, TPage& pg) {
    TTIFFWriterContext& c = pg.C;
    if (bitmap.PixelFormat() != img1g) {
        UseCopy(bitmap, pg, imgUndefined);
        ToBilevel(*pg.Copy);
    }
    const int comp = params.TiffCompression;
    const bool fax = comp >= tcCcitt1D && comp <= tcG4Fax;
    c.Bits = 1, c.Samples = 1;
    c.Photometric = fax ? kTiffPhotometricWhiteIsZero : kTiffPhotometricBlackIsZero;
    pg.Invert = fax;
    c.Compression = BilevelCompression(comp, c.T4TwoD);
    c.FillOrder = params.TiffFillOrder == 2 ? 2 : 1;
}

// The layout of a JPEG page: 8-bit grey, YCbCr, CMYK or RGB as the parameters' colour space asks.
void JpegLayout(const TIOParams& params, TTIFFWriterContext& c) {
    c.Compression =
        params.TiffCompression == tcOldJpeg ? kTiffCompressionOldJpeg : kTiffCompressionJpeg;
    c.Bits = 8;
    c.JpegQuality = params.TiffJpegQuality;
    c.JpegColorSpace = params.TiffJpegColorSpace;
    switch (c.JpegColorSpace) {
        case kTiffJpegGrey:
            c.Photometric = kTiffPhotometricBlackIsZero, c.Samples = 1;
            break;
        case kTiffJpegYCbCr:
            c.Photometric = kTiffPhotometricYCbCr, c.Samples = 3;
            break;
        case kTiffJpegCmyk:
            c.Photometric = kTiffPhotometricSeparated, c.Samples = 4;
            break;
        default:
            c.Photometric = kTiffPhotometricRgb, c.Samples = 3, c.JpegColorSpace = kTiffJpegRgb;
    }
}

// A JPEG page: the coder takes 24-bit pixels, or grey ones for a grey JPEG.
void PrepareJpeg(TImgBitmap& bitmap, const TIOParams& params, TPage& pg) {
    const ImgPixelFormat f = pg.Img->PixelFormat();
    if (f != img24RGB && f != img8g) UseCopy(bitmap, pg, img24RGB);
    JpegLayout(params, pg.C);
    if (pg.Img->PixelFormat() == img8g && pg.C.JpegColorSpace != kTiffJpegGrey)
        UseCopy(bitmap, pg, img24RGB);
}

// Pixel formats stored as they are: the layout of each. False for the others.
bool PrepareNativeFormat(ImgPixelFormat f, int comp, bool alphaNeeded, TPage& pg) {
    TTIFFWriterContext& c = pg.C;
    switch (f) {
        case img8p:
            c.Photometric = kTiffPhotometricPalette, c.Samples = 1, c.Bits = 8;
            c.Palette = pg.Img->Palette();
            c.Compression = ContinuousCompression(comp, true);
            return true;
        case img8g:
            c.Photometric = kTiffPhotometricBlackIsZero, c.Samples = 1, c.Bits = 8;
            break;
        case img16gray:
            c.Photometric = kTiffPhotometricBlackIsZero, c.Samples = 1, c.Bits = 16;
            break;
        case img32f:
            c.Photometric = kTiffPhotometricBlackIsZero, c.Samples = 1, c.Bits = 32;
            break;
        case imgRGB48:
            c.Photometric = kTiffPhotometricRgb, c.Samples = 3, c.Bits = 16;
            break;
        case imgCMYK:
            c.Photometric = kTiffPhotometricSeparated, c.Samples = 4, c.Bits = 8;
            c.Compression = ContinuousCompression(comp, false);
            c.Alpha = alphaNeeded && CompressionKeepsAlpha(c.Compression);
            return true;
        default:
            return false;
    }
    c.Compression = ContinuousCompression(comp, false);
    return true;
}

// A 24-bit image written with one sample: grey levels when it is grey, else a quantised palette
// (a page that needs alpha becomes RGBA instead, uncompressed).
void PrepareOneSample(int bits, int comp, bool alphaNeeded, TPage& pg) {
    TTIFFWriterContext& c = pg.C;
    if (alphaNeeded && bits == 8) {
        c.Photometric = kTiffPhotometricRgb, c.Samples = 3, c.Bits = 8, c.Alpha = true;
        c.Compression = kTiffCompressionNone;
        return;
    }
    if (bits != 16 && bits > 8) bits = 8;
    c.Samples = 1;
    if (IsGreyImage(*pg.Img)) {
        c.Photometric = kTiffPhotometricBlackIsZero, c.Bits = bits;
        c.Compression = ContinuousCompression(comp, false);
        return;
    }
    c.Bits = bits == 16 ? 8 : bits;
    c.Photometric = kTiffPhotometricPalette;
    pg.Quant = std::make_unique<TImgQuantizer>(*pg.Img, std::min(1 << c.Bits, 256));
    c.Palette = pg.Quant->Palette();
    c.Compression = ContinuousCompression(comp, true);
}

// The layout of a page of 8-bit colour samples: RGB, or CMYK when the parameters ask for it.
void ColourLayout(const TIOParams& params, bool alphaNeeded, TTIFFWriterContext& c) {
    c.Bits = 8;
    c.Photometric = params.TiffPhotometric == kTiffPhotometricSeparated ? kTiffPhotometricSeparated
                                                                        : kTiffPhotometricRgb;
    c.Samples = c.Photometric == kTiffPhotometricSeparated ? 4 : 3;
    c.Compression = ContinuousCompression(params.TiffCompression, false);
    c.Alpha = alphaNeeded && CompressionKeepsAlpha(c.Compression);
    c.Predictor =
        c.Compression == kTiffCompressionLzw && c.Photometric == kTiffPhotometricRgb && !c.Alpha;
}

// Decides the stored layout and compression for Bitmap and Params.
bool PreparePage(TImgBitmap& bitmap, TIOParams& params, TPage& pg) {
    TTIFFWriterContext& c = pg.C;
    int bits = params.BitsPerSample, samples = params.SamplesPerPixel;
    const int comp = params.TiffCompression;
    const bool jpeg = comp == tcJpeg || comp == tcOldJpeg;
    const ImgPixelFormat f0 = bitmap.PixelFormat();
    pg.Img = &bitmap;
    pg.Width = bitmap.Width();
    pg.Height = bitmap.Height();
    if (jpeg) {
        bits = 8;
        if (samples != 1 && samples != 3) samples = 3;
    }
    if ((f0 == img1g || f0 == img24RGB) && samples == 1 && bits == 1) {
        PrepareBilevel(bitmap, params, pg);
        return true;
    }
    // Every other output starts from the image's own format; unusual ones become 24-bit.
    if (f0 == img1g || f0 == imgCIELab || f0 == img32BGRX || f0 == imgUndefined)
        UseCopy(bitmap, pg, img24RGB);
    const bool alphaNeeded = AlphaNotOpaque(*pg.Img);
    if (jpeg) {
        PrepareJpeg(bitmap, params, pg);
        return true;
    }
    if (PrepareNativeFormat(pg.Img->PixelFormat(), comp, alphaNeeded, pg)) return true;
    // img24RGB
    if (samples <= 2 && bits <= 16 && bits >= 1) {
        PrepareOneSample(bits, comp, alphaNeeded, pg);
        return true;
    }
    if (params.TiffPhotometric == kTiffParamsPhotometricLab) {  // L 0..255, a* and b* signed bytes
        UseCopy(bitmap, pg, imgCIELab);
        c.Bits = 8;
        c.Photometric = kTiffPhotometricCieLab, c.Samples = 3;
        c.Compression = ContinuousCompression(comp, false);
        return true;
    }
    ColourLayout(params, alphaNeeded, c);
    return true;
}

// Whether the stored layout of a 24-bit picture without alpha follows from Params alone, so that
// its rows can be written as they come; C then holds it. Black-and-white, grey and palette pages
// depend on the pixels, and L*a*b* and interchange JPEG pages need the whole picture.
bool RowLayout(const TIOParams& params, TTIFFWriterContext& c) {
    const int bits = params.BitsPerSample, samples = params.SamplesPerPixel;
    switch (params.TiffCompression) {
        case tcOldJpeg:
            return false;
        case tcJpeg:
            JpegLayout(params, c);
            return true;
        default:
            break;
    }
    // PreparePage's choices for an img24RGB page.
    if (samples <= 2 && bits <= 16 && bits >= 1) return false;
    if (params.TiffPhotometric == kTiffParamsPhotometricLab) return false;
    ColourLayout(params, false, c);
    return true;
}

// Offset of the first start-of-scan marker of a JPEG stream, walking its marker segments; 0 when
// there is none.
size_t JpegScanStart(const std::vector<uint8_t>& d) {
    size_t i = 2;  // after the start-of-image marker
    while (i + 4 <= d.size()) {
        if (d[i] != 0xFF) return 0;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xDA) return i;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
            i += 2;
            continue;
        }
        i += 2 + (size_t(d[i + 2]) << 8 | d[i + 3]);
    }
    return 0;
}

// Sampling factors of the first component of a JPEG stream's frame header (2, 2 when not found).
void JpegLumaSampling(const std::vector<uint8_t>& d, size_t scan, uint16_t& h, uint16_t& v) {
    h = v = 2;
    for (size_t i = 2; i + 12 <= scan;) {
        const uint8_t m = d[i + 1];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            h = static_cast<uint16_t>(d[i + 11] >> 4);
            v = static_cast<uint16_t>(d[i + 11] & 15);
            return;
        }
        i += 2 + (size_t(d[i + 2]) << 8 | d[i + 3]);
    }
}

// Where the strips of a page went, for the directory (added once the directory's form is known).
struct TStripTags {
    std::vector<uint64_t> Offsets, Counts;
    uint32_t RowsPerStrip = 0;
    // The JPEG interchange form: the stream's position and length, and its scan's offset in it.
    bool Interchange = false;
    uint64_t StreamPos = 0, StreamLength = 0, ScanStart = 0;
    uint16_t SubH = 0, SubV = 0;  // YCbCr subsampling found in the stream (0: none)
};

// Writes Data at the next even position of Stream; returns that position.
uint64_t WriteAligned(TImgStream& stream, const void* data, size_t size, TProgressRec& progress) {
    if (stream.Position() & 1) {
        const uint8_t z = 0;
        CheckedWrite(stream, &z, 1, progress);
    }
    const uint64_t pos = static_cast<uint64_t>(stream.Position());
    CheckedWrite(stream, data, static_cast<int64_t>(size), progress);
    return pos;
}

// The JPEG interchange form: the page as one complete JPEG stream stored once. 513/514 give the
// whole stream (for readers that take it as a file), the single strip its entropy-coded part from
// the start-of-scan marker on (for readers that rebuild the stream from the tables).
void WriteJpegInterchange(TImgStream& stream, const TImgBitmap& b, const TTIFFWriterContext& c,
                          TStripTags& tags, TProgressRec& progress) {
    TIOParams jp;
    jp.JpegQuality = c.JpegQuality;
    jp.JpegColorSpace = c.JpegColorSpace;
    jp.DpiX = jp.DpiY = 0;
    TMemoryStream ms;
    JpegWrite(ms, b, jp, progress);
    if (progress.Aborted()) return;
    const std::vector<uint8_t>& d = ms.Data();
    const size_t k = JpegScanStart(d);
    if (k == 0) {
        progress.Abort("TIFF: the JPEG stream has no scan");
        return;
    }
    tags.Interchange = true;
    tags.StreamPos = WriteAligned(stream, d.data(), d.size(), progress);
    if (progress.Aborted()) return;
    progress.Report(b.Height());
    tags.StreamLength = d.size();
    tags.ScanStart = k;
    tags.RowsPerStrip = static_cast<uint32_t>(b.Height());
    if (c.Photometric == kTiffPhotometricYCbCr) JpegLumaSampling(d, k, tags.SubH, tags.SubV);
}

// Writes the strips of the page; their places go to Tags.
void WriteStrips(TImgStream& stream, TPage& pg, TStripTags& tags, TProgressRec& progress) {
    const TTIFFWriterContext& c = pg.C;
    const int w = pg.Width, h = pg.Height;
    std::vector<uint64_t>& offsets = tags.Offsets;
    std::vector<uint64_t>& counts = tags.Counts;
    progress.SetTotal(h);
    if (c.Compression == kTiffCompressionOldJpeg) {
        WriteJpegInterchange(stream, *pg.Img, c, tags, progress);
        return;
    }
    if (c.Compression == kTiffCompressionJpeg) {
        // One strip: a complete JPEG stream of the page.
        TIOParams jp;
        jp.JpegQuality = c.JpegQuality;
        jp.JpegColorSpace = c.JpegColorSpace;
        jp.DpiX = jp.DpiY = 0;
        const int64_t start = stream.Position();
        if (pg.Rows) {
            JpegWriteRows(stream, w, h, jp, progress, *pg.Rows);
        } else {
            TMemoryStream ms;
            JpegWrite(ms, *pg.Img, jp, progress);
            if (progress.Aborted()) return;
            CheckedWrite(stream, ms.Data().data(), static_cast<int64_t>(ms.Data().size()),
                         progress);
        }
        if (progress.Aborted()) return;
        offsets.push_back(static_cast<uint64_t>(start));
        counts.push_back(static_cast<uint64_t>(stream.Position() - start));
        progress.Report(h);
        tags.RowsPerStrip = static_cast<uint32_t>(h);
        return;
    }
    const int spp = c.Samples + (c.Alpha ? 1 : 0);
    const size_t outRow = (static_cast<size_t>(w) * spp * c.Bits + 7) / 8;
    std::vector<uint8_t> row(outRow), strip;
    const int64_t rowLen = pg.Img ? pg.Img->RowLen() : pg.RowLen;
    const int rps = TiffRowsPerStrip(c.Compression, h, rowLen, c.StripCount);
    TTiffLzwEncoder lzw;
    std::unique_ptr<TCcittEncoder> fax;
    if (IsFaxCompression(c.Compression))
        fax = std::make_unique<TCcittEncoder>(
            c.Compression == kTiffCompressionCcittRle  ? TCcittMode::ModifiedHuffman
            : c.Compression == kTiffCompressionCcittT6 ? TCcittMode::T6
            : c.T4TwoD                                 ? TCcittMode::T4TwoD
                                                       : TCcittMode::T4OneD,
            w, c.FillOrder == 2);
    z_stream z{};
    bool zOpen = false;
    auto flushStrip = [&]() {
        if (c.Compression == kTiffCompressionLzw)
            lzw.Finish(strip);
        else if (fax)
            fax->Finish(strip);
        offsets.push_back(static_cast<uint64_t>(stream.Position()));
        counts.push_back(static_cast<uint64_t>(strip.size()));
        CheckedWrite(stream, strip.data(), static_cast<int64_t>(strip.size()), progress);
        strip.clear();
    };
    // The page is one deflate strip, written as the coder makes it.
    const uint64_t zStart = static_cast<uint64_t>(stream.Position());
    if (c.Compression == kTiffCompressionDeflate) {
        const int level = pg.C.ZipLevel == 0 ? 1 : pg.C.ZipLevel == 2 ? 9 : Z_DEFAULT_COMPRESSION;
        if (deflateInit(&z, level) != Z_OK) {
            progress.Abort("TIFF: zlib failure");
            return;
        }
        zOpen = true;
    }
    std::vector<uint8_t> zbuf(1 << 16);
    auto deflateRun = [&](const uint8_t* data, size_t n, int flush) {
        z.next_in = const_cast<uint8_t*>(data);
        z.avail_in = static_cast<uInt>(n);
        int r;
        do {
            z.next_out = zbuf.data();
            z.avail_out = static_cast<uInt>(zbuf.size());
            r = deflate(&z, flush);
            CheckedWrite(stream, zbuf.data(), static_cast<int64_t>(zbuf.size() - z.avail_out),
                         progress);
        } while (z.avail_out == 0 ||
                 (flush == Z_FINISH && r != Z_STREAM_END && r != Z_STREAM_ERROR));
    };
    int inStrip = 0;
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) break;
        progress.Report(y);
        if (!BuildRow(pg, y, row)) {
            progress.Abort("TIFF: row " + std::to_string(y) + " is missing");
            break;
        }
        switch (c.Compression) {
            case kTiffCompressionCcittRle:
            case kTiffCompressionCcittT4:
            case kTiffCompressionCcittT6:
                fax->EncodeRow(row.data(), strip);
                break;
            case kTiffCompressionLzw:
                lzw.Encode(row.data(), row.size(), strip);
                break;
            case kTiffCompressionPackBits:
                PackBitsEncode(row.data(), row.size(), strip);
                break;
            case kTiffCompressionDeflate:
                deflateRun(row.data(), row.size(), Z_NO_FLUSH);
                break;
            default:
                strip.insert(strip.end(), row.begin(), row.end());
        }
        if (c.Compression != kTiffCompressionDeflate && (++inStrip == rps || y == h - 1)) {
            flushStrip();
            inStrip = 0;
        }
    }
    if (zOpen) {
        deflateRun(nullptr, 0, Z_FINISH);
        deflateEnd(&z);
        offsets.push_back(zStart);
        counts.push_back(static_cast<uint64_t>(stream.Position()) - zStart);
    }
    progress.Report(h);
    tags.RowsPerStrip = static_cast<uint32_t>(c.Compression == kTiffCompressionDeflate ? h : rps);
}

void AddStripTags(TImgTIFFIFDWriter& dir, const TStripTags& t) {
    if (t.Interchange) {
        dir.AddShort(kTagJpegProc, 1);
        dir.AddOffsets(kTagJpegIfOffset, {t.StreamPos});
        dir.AddLong(kTagJpegIfLength, static_cast<uint32_t>(t.StreamLength));
        dir.AddLong(kTagRowsPerStrip, t.RowsPerStrip);
        dir.AddOffsets(kTagStripOffsets, {t.StreamPos + t.ScanStart});
        dir.AddLong(kTagStripByteCounts, static_cast<uint32_t>(t.StreamLength - t.ScanStart));
        if (t.SubH) dir.AddShorts(kTagYCbCrSubsampling, {t.SubH, t.SubV});
        return;
    }
    dir.AddLong(kTagRowsPerStrip, t.RowsPerStrip);
    dir.AddOffsets(kTagStripOffsets, t.Offsets);
    dir.AddOffsets(kTagStripByteCounts, t.Counts);
}

// Bytes the directory and the tags of a page may still write after its strips, at most.
int64_t MetadataBound(const TIOParams& params) {
    int64_t n = 1 << 20;  // the directory, colour map, rationals and texts of our own
    n += int64_t(params.IptcInfo.size() + params.XmpText.size() + params.IccProfile.size() +
                 params.TiffPhotoshopData.size() + params.TiffImageSourceData.size() +
                 params.TiffDescription.size() + params.TiffDocumentName.size() +
                 params.TiffPageName.size());
    if (params.ExifPresent) {
        for (const auto& dirTags : params.ExifInfo.Dirs)
            for (const auto& t : dirTags) n += int64_t(t.Data.size()) + 32;
        n += kExifMaxMakerNote + 4 * int64_t(params.ExifInfo.UserComment.size()) + 64;
    }
    return n;
}

void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// One directory of a file as placed: its offset and the position of its next-directory field.
struct TDirPlace {
    uint64_t Offset = 0;
    int64_t NextField = 0;
};

// The directories of the main chain of the little-endian TIFF in Stream with their places.
bool ReadChainPlaces(TImgStream& stream, TTiffHeader& header, std::vector<TDirPlace>& places,
                     TProgressRec& progress) {
    std::string reason;
    stream.Seek(0);
    if (!TiffReadHeader(stream, header, reason) || !header.LittleEndian) {
        progress.Abort("TIFF: can only add pages to a little-endian TIFF file");
        return false;
    }
    places.clear();
    for (uint64_t off : TiffWalkChain(stream, header)) {
        uint8_t b[8] = {};
        stream.Seek(static_cast<int64_t>(off));
        if (!stream.ReadExact(b, header.Big ? 8 : 2)) {
            progress.Abort("TIFF: damaged directory chain");
            return false;
        }
        uint64_t count = 0;
        for (int k = 0; k < (header.Big ? 8 : 2); ++k) count |= uint64_t(b[k]) << (8 * k);
        places.push_back(
            {off, static_cast<int64_t>(off + (header.Big ? 8 + count * 20 : 2 + count * 12))});
    }
    return true;
}

// The link a page inserted at Index takes: the field that will point at it and what that field
// held (which the new page's directory points at in turn).
struct TLink {
    int64_t Pos = 4;
    uint64_t Old = 0;
};

TLink LinkFor(const std::vector<TDirPlace>& places, bool big, size_t index) {
    TLink l;
    if (index == 0 || places.empty()) {
        l.Pos = big ? 8 : 4;
        l.Old = index < places.size() ? places[index].Offset : 0;
        if (places.empty()) l.Old = 0;
        return l;
    }
    const size_t before = std::min(index, places.size()) - 1;
    l.Pos = places[before].NextField;
    l.Old = index < places.size() ? places[index].Offset : 0;
    return l;
}

// The page's data and directory at the stream's position. The directory points on to Next, read
// when it is written. Big: the form of the file; a classic file whose data would pass 4 GiB calls
// Promote, which turns the file into BigTIFF (Big then true) or fails. Returns the directory's
// place (Offset 0 on failure).
TDirPlace WritePreparedPage(TImgStream& stream, TPage& pg, const std::vector<uint8_t>& icc,
                            TIOParams& params, TProgressRec& progress, bool& big,
                            const uint64_t& next, const std::function<bool()>& promote) {
    const TTIFFWriterContext& c = pg.C;
    TImgTIFFIFDWriter dir(stream, progress, big);

    dir.AddText(kTagDescription, params.TiffDescription);
    dir.AddRational(kTagXResolution, params.DpiX > 0 ? params.DpiX : 300);
    dir.AddRational(kTagYResolution, params.DpiY > 0 ? params.DpiY : 300);
    dir.AddShort(kTagResolutionUnit, 2);
    dir.AddLong(kTagWidth, static_cast<uint32_t>(pg.Width));
    dir.AddLong(kTagLength, static_cast<uint32_t>(pg.Height));
    const int spp = c.Samples + (c.Alpha ? 1 : 0);
    dir.AddShorts(kTagBits,
                  std::vector<uint16_t>(static_cast<size_t>(spp), static_cast<uint16_t>(c.Bits)));
    if (c.Bits == 32) dir.AddShort(kTagSampleFormat, 3);
    dir.AddShort(kTagCompression, static_cast<uint16_t>(c.Compression));
    dir.AddShort(kTagPhotometric, static_cast<uint16_t>(c.Photometric));
    dir.AddText(kTagDocumentName, params.TiffDocumentName);
    if (IsFaxCompression(c.Compression)) {
        dir.AddShort(kTagFillOrder, static_cast<uint16_t>(c.FillOrder));
        dir.AddShort(kTagPlanar, 1);
        dir.AddShort(kTagCleanFaxData, 0);
    }
    TStripTags strips;
    WriteStrips(stream, pg, strips, progress);
    if (progress.Aborted()) return {};
    // Past this point every offset must fit the file's form: a classic file that would pass
    // 4 GiB becomes BigTIFF first.
    if (!big && stream.Position() + MetadataBound(params) > int64_t(0xFFFFFFFFu)) {
        if (!promote || !promote()) {
            if (!progress.Aborted()) progress.Abort("TIFF: the file would pass 4 GiB");
            return {};
        }
        dir.SetBig(true);
    }
    AddStripTags(dir, strips);
    dir.AddShort(kTagSamples, static_cast<uint16_t>(spp));
    if (c.Alpha) dir.AddShort(kTagExtraSamples, 2);
    if (c.Predictor) dir.AddShort(kTagPredictor, 2);
    if (c.Photometric == kTiffPhotometricYCbCr && !dir.HasTag(kTagYCbCrSubsampling))
        dir.AddShorts(kTagYCbCrSubsampling, {2, 2});
    dir.AddText(kTagPageName, params.TiffPageName);
    if (params.TiffLeft != 0)
        dir.AddRational(kTagXPosition, double(params.TiffLeft) / std::max(params.DpiX, 1));
    if (params.TiffTop != 0)
        dir.AddRational(kTagYPosition, double(params.TiffTop) / std::max(params.DpiY, 1));
    if (c.Compression == kTiffCompressionCcittT4) dir.AddLong(kTagT4Options, c.T4TwoD ? 1 : 0);
    if (c.Compression == kTiffCompressionCcittT6) dir.AddLong(kTagT4Options, 0);
    if (c.Compression == kTiffCompressionCcittT4 || c.Compression == kTiffCompressionCcittT6)
        dir.AddLong(kTagT6Options, 0);
    dir.AddLong(kTagNewSubfileType, static_cast<uint32_t>(params.TiffSubfileType));
    if (params.TiffPageNumber >= 0 || params.TiffPageTotal >= 0)
        dir.AddShorts(kTagPageNumber, {static_cast<uint16_t>(std::max(params.TiffPageNumber, 0)),
                                       static_cast<uint16_t>(std::max(params.TiffPageTotal, 0))});
    dir.AddBytes(kTagIptc, 4, params.IptcInfo);
    dir.AddBytes(kTagXmp, 1, std::vector<uint8_t>(params.XmpText.begin(), params.XmpText.end()));
    {
        // The page's profile, written only over samples of the colour model it describes.
        const TIccModel model = c.Photometric <= kTiffPhotometricBlackIsZero ? TIccModel::Gray
                                : c.Photometric == kTiffPhotometricSeparated ? TIccModel::Cmyk
                                : c.Photometric == kTiffPhotometricCieLab    ? TIccModel::Other
                                                                             : TIccModel::Rgb;
        if (model != TIccModel::Other && IccModelOf(icc) == model) dir.AddBytes(kTagIcc, 7, icc);
    }
    dir.AddBytes(kTagPhotoshop, 1, params.TiffPhotoshopData);
    dir.AddBytes(kTagImageSourceData, 7, params.TiffImageSourceData);
    if (c.Photometric == kTiffPhotometricPalette) {
        const size_t n = static_cast<size_t>(std::min(1 << c.Bits, 256));
        std::vector<uint16_t> map(3 * n, 0);
        for (size_t i = 0; i < n && i < c.Palette.size(); ++i) {
            map[i] = static_cast<uint16_t>(c.Palette[i].r * 257);
            map[n + i] = static_cast<uint16_t>(c.Palette[i].g * 257);
            map[2 * n + i] = static_cast<uint16_t>(c.Palette[i].b * 257);
        }
        dir.AddShorts(kTagColorMap, map);
    }
    if (params.ExifPresent) ExifWriteTags(dir, stream, params, progress, pg.Width, pg.Height);
    if (progress.Aborted()) return {};
    const size_t entries = dir.EntryCount();
    const uint64_t dirPos = dir.WriteDirectory(next);
    if (progress.Aborted() || dirPos == 0) return {};
    return {dirPos, static_cast<int64_t>(dirPos + (big ? 8 + entries * 20 : 2 + entries * 12))};
}

// WritePreparedPage for Bitmap: its layout decided by PreparePage, its profile the parameters'
// one when set, else the bitmap's.
TDirPlace WritePage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress, bool& big, const uint64_t& next,
                    const std::function<bool()>& promote) {
    TPage pg;
    pg.C.ZipLevel = params.TiffZipLevel;
    pg.C.StripCount = params.TiffStripCount;
    if (!PreparePage(bitmap, params, pg)) return {};
    const std::vector<uint8_t>& icc =
        !params.IccProfile.empty() ? params.IccProfile : bitmap.IccProfile();
    return WritePreparedPage(stream, pg, icc, params, progress, big, next, promote);
}

// Rewrites one classic directory (and the EXIF, GPS and interoperability directories it points
// at) in BigTIFF form at the stream's end; returns its offset, 0 on failure. Data of more than
// 8 bytes stays where it is.
uint64_t PromoteDirectory(TImgStream& stream, const TTiffHeader& classic, uint64_t offset,
                          uint64_t next, TProgressRec& progress, int depth, size_t& entries) {
    TImgTIFFIFDReader ifd(stream, classic);
    if (depth > 3 || !ifd.Load(offset)) {
        progress.Abort("TIFF: damaged directory at " + std::to_string(offset));
        return 0;
    }
    // Data inside the 8 bytes after the classic header would be overwritten by the BigTIFF one.
    auto clashes = [](uint64_t at, uint64_t size) { return size > 0 && at < 16 && at + size > 8; };
    const std::vector<TTiffEntry> list = ifd.Entries();
    std::vector<std::pair<uint16_t, uint64_t>> subs;  // sub-directory tag -> new offset
    for (const TTiffEntry& e : list) {
        if (e.Tag == kTagSubIfds) {
            progress.Abort("TIFF: a file with sub-images cannot grow past 4 GiB");
            return 0;
        }
        const uint64_t size = e.Count * uint64_t(TiffTypeSize(e.Type));
        if (!e.IsInline && clashes(e.Offset, size)) {
            progress.Abort("TIFF: the file would pass 4 GiB and has no room for a BigTIFF header");
            return 0;
        }
        if (e.Tag == kTagExifIfd || e.Tag == kTagGpsIfd || e.Tag == 40965) {
            size_t n = 0;
            const uint64_t at =
                PromoteDirectory(stream, classic, ifd.Int(e.Tag, 0), 0, progress, depth + 1, n);
            if (at == 0) return 0;
            subs.emplace_back(e.Tag, at);
        }
    }
    static constexpr uint16_t kDataTags[3][2] = {{kTagStripOffsets, kTagStripByteCounts},
                                                 {kTagTileOffsets, kTagTileByteCounts},
                                                 {kTagJpegIfOffset, kTagJpegIfLength}};
    for (const auto& [offTag, countTag] : kDataTags) {
        std::vector<uint64_t> offs, counts;
        ifd.Ints(offTag, offs);
        ifd.Ints(countTag, counts);
        for (size_t i = 0; i < offs.size(); ++i)
            if (clashes(offs[i], i < counts.size() ? counts[i] : 1)) {
                progress.Abort(
                    "TIFF: the file would pass 4 GiB and has no room for a BigTIFF header");
                return 0;
            }
    }
    // The values of up to 8 bytes go inline: read them all before writing anything.
    struct TMoved {
        const TTiffEntry* Entry;
        std::vector<uint8_t> Bytes;  // inline data (size <= 8), else empty
    };
    std::vector<TMoved> moved;
    for (const TTiffEntry& e : list) {
        const int unit = TiffTypeSize(e.Type);
        if (unit == 0) continue;  // a value of unknown type cannot be moved
        TMoved m{&e, {}};
        const uint64_t size = e.Count * uint64_t(unit);
        if (size <= 8 && (!ifd.Raw(e, m.Bytes, 8) || m.Bytes.size() < size)) {
            progress.Abort("TIFF: damaged value of tag " + std::to_string(e.Tag));
            return 0;
        }
        moved.push_back(std::move(m));
    }
    stream.Seek(stream.Size());
    TImgTIFFIFDWriter dir(stream, progress, true);
    for (const TMoved& m : moved) {
        const TTiffEntry& e = *m.Entry;
        const auto sub =
            std::find_if(subs.begin(), subs.end(), [&](auto& p) { return p.first == e.Tag; });
        if (sub != subs.end()) {
            dir.AddIfdPointer(e.Tag, sub->second);
        } else if (e.Count * uint64_t(TiffTypeSize(e.Type)) <= 8) {
            dir.AddData(e.Tag, e.Type, e.Count, m.Bytes.data(), m.Bytes.size());
        } else {
            dir.AddEntry(e.Tag, e.Type, static_cast<uint32_t>(e.Count), e.Offset);
        }
    }
    entries = dir.EntryCount();
    return dir.WriteDirectory(next);
}

// Turns the classic little-endian TIFF in Stream into BigTIFF: its directories are written again
// in BigTIFF form at the end, then the header changes (the file stays readable throughout).
// Places receives the new directories of the main chain.
bool PromoteToBig(TImgStream& stream, std::vector<TDirPlace>& places, TProgressRec& progress) {
    TTiffHeader header;
    std::vector<TDirPlace> old;
    if (!ReadChainPlaces(stream, header, old, progress)) return false;
    if (header.Big) {
        places = old;
        return true;
    }
    uint8_t gap[8];
    stream.Seek(8);
    if (header.FirstIfd < 16 || !stream.ReadExact(gap, 8)) {
        progress.Abort("TIFF: the file would pass 4 GiB and has no room for a BigTIFF header");
        return false;
    }
    places.assign(old.size(), {});
    uint64_t next = 0;
    for (size_t i = old.size(); i-- > 0;) {
        size_t entries = 0;
        const uint64_t at =
            PromoteDirectory(stream, header, old[i].Offset, next, progress, 0, entries);
        if (at == 0 || progress.Aborted()) return false;
        places[i] = {at, static_cast<int64_t>(at + 8 + entries * 20)};
        next = at;
    }
    const int64_t end = stream.Position();
    uint8_t h[16] = {'I', 'I', 43, 0, 8, 0, 0, 0};
    PutLE(h + 8, next, 8);
    stream.Seek(0);
    CheckedWrite(stream, h, 16, progress);
    stream.Seek(end);
    return !progress.Aborted();
}

// Writes a new single-page file at the start of Stream: the header, then the page that
// WritePage(Big, Promote) writes with its directory last, then the header's directory offset.
// Returns 1, or 0 on failure.
int WriteNewFile(
    TImgStream& stream, TProgressRec& progress,
    const std::function<TDirPlace(bool& big, const std::function<bool()>& promote)>& writePage) {
    // The classic header is followed by 8 unused bytes: room for the BigTIFF header, should the
    // file grow past 4 GiB as pages are added.
    const uint8_t zero[16] = {};
    if (!CheckedWrite(stream, zero, 16, progress)) return 0;
    bool big = false;
    const TDirPlace d = writePage(big, [&] { return big = true; });
    if (d.Offset == 0) return 0;
    const int64_t end = stream.Position();
    uint8_t h[16] = {'I', 'I', uint8_t(big ? 43 : 42), 0};
    if (big) {
        h[4] = 8;
        PutLE(h + 8, d.Offset, 8);
    } else {
        PutLE(h + 4, d.Offset, 4);
    }
    stream.Seek(0);
    CheckedWrite(stream, h, big ? 16 : 8, progress);
    stream.Seek(end);
    return progress.Aborted() ? 0 : 1;
}

}  // namespace

int TiffWrite(TImgStream& stream, bool insert, TImgBitmap& bitmap, TProgressRec& progress,
              TIOParams& params) {
    if (bitmap.IsEmpty()) {
        progress.Abort("TIFF: no image to write");
        return 0;
    }
    if (!insert && stream.Position() != 0) {
        // A new file inside a larger stream: its header and offsets count from where it starts.
        const int64_t start = stream.Position();
        TSubStream file(stream, start);
        const int result = TiffWrite(file, false, bitmap, progress, params);
        stream.Seek(start + file.Position());
        return result;
    }
    if (!insert) {
        return WriteNewFile(stream, progress, [&](bool& big, const std::function<bool()>& promote) {
            return WritePage(stream, bitmap, params, progress, big, 0, promote);
        });
    }

    TTiffHeader header;
    std::vector<TDirPlace> places;
    if (!ReadChainPlaces(stream, header, places, progress)) return 0;
    bool big = header.Big;
    const size_t index = static_cast<size_t>(std::max(params.ImageIndex, 0));
    TLink link = LinkFor(places, big, index);
    const int pages = static_cast<int>(places.size()) + 1;
    stream.Seek(stream.Size());
    auto promote = [&] {
        if (!PromoteToBig(stream, places, progress)) return false;
        big = true;
        link = LinkFor(places, true, index);
        return true;
    };
    const TDirPlace d = WritePage(stream, bitmap, params, progress, big, link.Old, promote);
    if (d.Offset == 0) return 0;
    const int64_t end = stream.Position();
    uint8_t b[8];
    PutLE(b, d.Offset, 8);
    stream.Seek(link.Pos);
    CheckedWrite(stream, b, big ? 8 : 4, progress);
    stream.Seek(end);
    return progress.Aborted() ? 0 : pages;
}

void TiffWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
    try {
        const int64_t start = stream.Position();
        TSubStream file(stream, start);
        TiffWrite(file, false, bitmap, progress, params);
        stream.Seek(start + file.Position());
    } catch (const std::bad_alloc&) {
        progress.Abort("TIFF: out of memory");
    }
}

void TiffAppendImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
    try {
        TiffWrite(stream, true, bitmap, progress, params);
    } catch (const std::bad_alloc&) {
        progress.Abort("TIFF: out of memory");
    }
}

bool TiffWritesRows(const TIOParams& params) {
    TTIFFWriterContext c;
    return RowLayout(params, c);
}

void TiffWriteRows(TImgStream& stream, int width, int height, TIOParams& params,
                   TProgressRec& progress, const TImgRowSource& rowOf) {
    if (width <= 0 || height <= 0) {
        progress.Abort("TIFF: no image to write");
        return;
    }
    try {
        TPage pg;
        pg.C.ZipLevel = params.TiffZipLevel;
        pg.C.StripCount = params.TiffStripCount;
        if (!RowLayout(params, pg.C)) {
            progress.Abort("TIFF: these settings need the whole picture");
            return;
        }
        pg.Rows = &rowOf;
        pg.Width = width;
        pg.Height = height;
        pg.RowLen = ImgRowLen(width, ImgBitCount(img24RGB));
        const int64_t start = stream.Position();
        TSubStream file(stream, start);
        WriteNewFile(file, progress, [&](bool& big, const std::function<bool()>& promote) {
            return WritePreparedPage(file, pg, params.IccProfile, params, progress, big, 0,
                                     promote);
        });
        stream.Seek(start + file.Position());
    } catch (const std::bad_alloc&) {
        progress.Abort("TIFF: out of memory");
    }
}

namespace {

// A TIFF file open for pages added at its end: the next-directory field of the last page is
// kept, so a page costs its own data only. The file is complete after every page; a page that
// fails is cut off again.
class TTiffPageAppender final : public TImgPageAppender {
  public:
    explicit TTiffPageAppender(TImgStream& stream) : s_(stream) {}

    bool Open(TProgressRec& progress) {
        if (s_.Size() == 0) return true;  // a new file: the first page writes the header
        TTiffHeader header;
        std::vector<TDirPlace> places;
        if (!ReadChainPlaces(s_, header, places, progress)) return false;
        big_ = header.Big;
        pages_ = static_cast<int>(places.size());
        link_ = LinkFor(places, big_, places.size()).Pos;
        return true;
    }

    void AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
        if (bitmap.IsEmpty()) {
            progress.Abort("TIFF: no image to write");
            return;
        }
        const int64_t oldSize = s_.Size();
        if (oldSize == 0) {
            s_.Seek(0);
            if (TiffWrite(s_, false, bitmap, progress, params) == 1)
                Open(progress);
            else
                s_.Truncate(0);
            return;
        }
        int64_t keep = oldSize;  // what a failure leaves of the file
        s_.Seek(oldSize);
        const uint64_t next = 0;
        int64_t link = link_;
        auto promote = [&] {
            std::vector<TDirPlace> places;
            if (!PromoteToBig(s_, places, progress)) return false;
            big_ = true;
            keep = s_.Size();
            link = LinkFor(places, true, places.size()).Pos;
            return true;
        };
        const TDirPlace d = WritePage(s_, bitmap, params, progress, big_, next, promote);
        if (d.Offset != 0) {
            uint8_t b[8];
            PutLE(b, d.Offset, 8);
            s_.Seek(link);
            if (CheckedWrite(s_, b, big_ ? 8 : 4, progress)) {
                link_ = d.NextField;
                ++pages_;
                s_.Seek(s_.Size());
                return;
            }
        }
        if (link != link_) link_ = link;  // the file became BigTIFF: its last page moved
        s_.Truncate(keep);
        s_.Seek(keep);
    }

    int PageCount() const override { return pages_; }

  private:
    TImgStream& s_;
    bool big_ = false;
    int pages_ = 0;
    int64_t link_ = 4;
};

}  // namespace

std::unique_ptr<TImgPageAppender> TiffOpenPages(TImgStream& stream, TProgressRec& progress) {
    try {
        auto a = std::make_unique<TTiffPageAppender>(stream);
        if (!a->Open(progress)) return nullptr;
        return a;
    } catch (const std::bad_alloc&) {
        progress.Abort("TIFF: out of memory");
        return nullptr;
    }
}

}  // namespace qm
