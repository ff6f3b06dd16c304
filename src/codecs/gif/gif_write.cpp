// GIF writer: one frame with a global colour table of 2^bits entries, a graphic control extension,
// the LZW image data and a comment extension.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_internal.h"
#include "image/bitmap.h"
#include "image/quantizer.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

namespace {

// Returns the entry with the smallest squared RGB distance; ties keep the lower index, and an
// empty palette gives 0. Example: colour (10,10,10) against black and white gives distances 300
// and 180075, so index 0.
int NearestIndex(const std::vector<TRGB>& pal, TRGB c) {
    int best = 0;
    int bestD = 1 << 30;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int dr = int(pal[i].r) - c.r, dg = int(pal[i].g) - c.g, db = int(pal[i].b) - c.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

// Appends v little-endian, low byte first; e.g. 300 becomes 0x2C then 0x01.
void PutU16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

// The frame as indexes, with its palette and the rule that finds the index of a colour.
struct TIndexed {
    std::vector<uint8_t> Indexes;
    std::vector<TRGB> Palette;  // blue, green, red; at most 2^bits entries
    std::unique_ptr<TImgQuantizer> Quantizer;
    // Uses the quantizer's own mapping when the palette came from quantization, so that lookups
    // agree with how the pixels were indexed; otherwise it takes the nearest palette entry.
    int IndexOf(TRGB c) const {
        return Quantizer ? Quantizer->ColorIndex(c) : NearestIndex(Palette, c);
    }
};

// 1 bit: black is index 0, white index 1.
bool IndexBlackWhite(const TImgBitmap& bitmap, TIndexed& out) {
    const int w = bitmap.Width(), h = bitmap.Height();
    out.Palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    out.Indexes.resize(size_t(w) * size_t(h));
    // Reads one bit per pixel, most significant bit first, from a 1-bit bitmap into one index byte
    // per pixel.
    auto fromBits = [&](const TImgBitmap& b) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = b.ScanLine(y);
            uint8_t* d = out.Indexes.data() + int64_t(y) * w;
            for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        }
    };
    if (bitmap.PixelFormat() == img1g) {
        fromBits(bitmap);
        return true;
    }
    // A colour copy; transparent parts are shown over white, since two entries leave none to
    // spare for transparency.
    TImgBitmap rgb;
    rgb.Assign(bitmap);
    if (rgb.PixelFormat() != img24RGB) rgb.SetPixelFormat(img24RGB);
    if (rgb.IsEmpty()) return false;
    if (rgb.HasAlphaChannel()) rgb.RemoveAlphaChannel(true, TRGB{255, 255, 255});
    // Exactly two colours: the darker one becomes black.
    std::optional<TRGB> c0, c1;
    bool two = true;
    for (int y = 0; y < h && two; ++y) {
        const uint8_t* p = rgb.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const TRGB c{p[0], p[1], p[2]};
            // c0 takes the first colour met and c1 the second distinct one; a third colour stops
            // the scan.
            if (!c0 || *c0 == c) {
                c0 = c;
            } else if (!c1 || *c1 == c) {
                c1 = c;
            } else {
                two = false;
                break;
            }
        }
    }
    // An image of a single colour leaves c1 empty, so it goes through the 1-bit conversion below,
    // as images with three or more colours do.
    if (two && c1) {
        // When the grey values are equal, the first colour found is the dark one.
        const bool firstDarker = ImgGrey(c0->r, c0->g, c0->b) <= ImgGrey(c1->r, c1->g, c1->b);
        const TRGB dark = firstDarker ? *c0 : *c1;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = rgb.ScanLine(y);
            uint8_t* d = out.Indexes.data() + int64_t(y) * w;
            for (int x = 0; x < w; ++x, p += 3) d[x] = TRGB{p[0], p[1], p[2]} == dark ? 0 : 1;
        }
        return true;
    }
    rgb.SetPixelFormat(img1g);
    if (rgb.PixelFormat() != img1g || rgb.IsEmpty()) return false;
    fromBits(rgb);
    return true;
}

// 2..8 bits: Colors palette entries at most (one fewer than 2^bits when the image has alpha).
bool IndexColors(const TImgBitmap& bitmap, int colors, TIndexed& out) {
    const int w = bitmap.Width(), h = bitmap.Height();
    out.Indexes.resize(size_t(w) * size_t(h));
    if (bitmap.PixelFormat() == img8p && bitmap.PaletteLength() <= colors) {
        // A palette image that fits keeps its own indexes.
        out.Palette = bitmap.Palette();
        const int n = int(out.Palette.size());
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            uint8_t* d = out.Indexes.data() + int64_t(y) * w;
            // Indexes at or beyond the palette length are written as 0.
            for (int x = 0; x < w; ++x) d[x] = s[x] < n ? s[x] : 0;
        }
        return true;
    }
    const TImgBitmap* src = &bitmap;
    TImgBitmap copy;
    // Other formats are converted to 24-bit on a local copy.
    if (bitmap.PixelFormat() != img24RGB) {
        copy.AssignImage(bitmap);
        copy.SetPixelFormat(img24RGB);
        if (copy.PixelFormat() != img24RGB || copy.IsEmpty()) return false;
        src = &copy;
    }
    // The quantizer builds its palette from the 24-bit pixels and then maps each row to indexes in
    // that palette.
    out.Quantizer = std::make_unique<TImgQuantizer>(*src, colors);
    out.Palette = out.Quantizer->Palette();
    for (int y = 0; y < h; ++y)
        out.Quantizer->MapRowToIndices(src->ScanLine(y), out.Indexes.data() + int64_t(y) * w, w);
    return true;
}

}  // namespace

// Writes bitmap as a single GIF frame at GifLeft, GifTop, on a logical screen just large enough to
// hold it. Depth, delay, disposal, interlace, transparency and comments come from params. Failures
// abort progress.
void GifWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    auto report = [&](int pct) {
        if (!progress.Aborted() && progress.OnProgress && pct != progress.LastPercent) {
            progress.LastPercent = pct;
            progress.OnProgress(pct);
        }
    };
    report(0);
    if (bitmap.IsEmpty()) {
        progress.Abort("GIF: no image to write");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    // Negative offsets are clamped to 0, and the screen size, left + w by top + h, must fit the
    // 16-bit fields.
    const int left = std::max(0, params.GifLeft), top = std::max(0, params.GifTop);
    if (int64_t(left) + w > 65535 || int64_t(top) + h > 65535) {
        progress.Abort("GIF: image larger than 65535 pixels");
        return;
    }
    int bits = params.BitsPerSample;
    // Any depth outside 1..8 becomes 8, so entries is always 2 to 256.
    if (bits > 8 || bits < 1) bits = 8;
    const int entries = 1 << bits;

    TIndexed ix;
    bool withAlpha = false;
    try {
        if (bits == 1) {
            if (!IndexBlackWhite(bitmap, ix)) {
                progress.Abort("GIF: cannot convert the image to black and white");
                return;
            }
        } else {
            // Alpha is honoured only above 1 bit. The quantizer then gets one entry fewer, so the
            // last index stays free for transparency; e.g. bits 4 leaves 15 colours and index 15.
            withAlpha = bitmap.HasAlphaChannel();
            if (!IndexColors(bitmap, withAlpha ? entries - 1 : entries, ix)) {
                progress.Abort("GIF: cannot convert the image to colours");
                return;
            }
            if (withAlpha) {
                // Index 2^bits - 1 marks every pixel that is not fully opaque.
                const TImgBitmap* alpha = bitmap.AlphaChannelOrNone();
                const uint8_t t = uint8_t(entries - 1);
                for (int y = 0; y < h; ++y) {
                    const uint8_t* a = alpha->ScanLine(y);
                    uint8_t* d = ix.Indexes.data() + int64_t(y) * w;
                    for (int x = 0; x < w; ++x)
                        if (a[x] != 255) d[x] = t;
                }
                // This is the only place the flag is set; without alpha, the caller's
                // GifHasTransparency is written as it stands.
                params.GifHasTransparency = true;
            }
        }
    } catch (const std::bad_alloc&) {
        progress.Abort("GIF: out of memory");
        return;
    }
    report(30);
    if (progress.Aborted()) return;

    std::vector<uint8_t> head;
    head.reserve(64 + size_t(entries) * 3);
    // The signature read from a file may be anything after "GIF"; only the two real versions are
    // written (readers refuse others), "GIF89a" for any other text.
    const std::string asked =
        params.GifVersion.substr(0, std::min<size_t>(params.GifVersion.size(), 6));
    const std::string version = asked == "GIF87a" ? asked : "GIF89a";
    head.insert(head.end(), version.begin(), version.end());
    PutU16(head, left + w);
    PutU16(head, top + h);
    // Packed screen byte: bit 7 marks a global table, bits 4 to 6 hold bits - 1 as the colour
    // resolution, and bits 0 to 2 hold bits - 1 as the table size. For bits 8 this gives 0x80 +
    // 0x70 + 7 = 0xF7.
    head.push_back(uint8_t(0x80 + (bits - 1) * 16 + (bits - 1)));
    // The background index is the palette entry nearest GifBackground, clamped to the table; the
    // aspect byte that follows is 0.
    head.push_back(uint8_t(std::clamp(ix.IndexOf(params.GifBackground), 0, entries - 1)));
    head.push_back(0);
    // All 2^bits entries are written in red, green, blue order; slots past the palette and the
    // reserved transparent slot are default TRGB.
    for (int i = 0; i < entries; ++i) {
        TRGB c{};
        if (i < int(ix.Palette.size()) && !(withAlpha && i == entries - 1))
            c = ix.Palette[size_t(i)];
        head.push_back(c.r);
        head.push_back(c.g);
        head.push_back(c.b);
    }
    // Without alpha, the transparent index is the entry nearest GifTransparentColor; it has an
    // effect only when the transparency flag is set.
    const int transIndex = withAlpha
                               ? entries - 1
                               : std::clamp(ix.IndexOf(params.GifTransparentColor), 0, entries - 1);
    // Graphic control extension: a 4-byte sub-block holding disposal in bits 2 to 4 and the
    // transparency flag in bit 0, then the little-endian delay, the index and a zero terminator.
    head.insert(head.end(), {0x21, 0xF9, 0x04});
    head.push_back(uint8_t(((params.GifDisposal & 7) << 2) | (params.GifHasTransparency ? 1 : 0)));
    PutU16(head, params.GifDelay);
    head.push_back(uint8_t(transIndex));
    head.push_back(0);
    // Image descriptor with no local table; bit 6 marks interlaced data, and the encoder receives
    // the same flag.
    head.push_back(0x2C);
    PutU16(head, left);
    PutU16(head, top);
    PutU16(head, w);
    PutU16(head, h);
    head.push_back(params.GifInterlaced ? 0x40 : 0);
    if (!CheckedWrite(stream, head.data(), int64_t(head.size()), progress)) return;
    report(70);

    // An encoder set in params takes precedence over the default one.
    TGifLzwEncodeProc encode = params.GifLzwEncoder ? params.GifLzwEncoder : GifDefaultLzwEncoder();
    if (!encode) {
        progress.Abort("GIF: no LZW encoder");
        return;
    }
    if (!encode(stream, h, w, bits, ix.Indexes.data(), params.GifInterlaced)) {
        progress.Abort("GIF: short write");
        return;
    }
    // The indexes and the quantizer are released before the trailing blocks are built.
    ix = TIndexed{};

    // The comment extension is written even when there are no comments, as 0x21 0xFE followed by
    // only the zero terminator.
    std::vector<uint8_t> tail{0x21, 0xFE};
    for (const std::string& line : params.GifComments) {
        if (line.empty()) continue;  // a zero length would end the extension
        // Each line becomes one sub-block, so longer lines are cut to 255 bytes.
        const size_t n = std::min<size_t>(line.size(), 255);
        tail.push_back(uint8_t(n));
        tail.insert(tail.end(), line.begin(), line.begin() + int64_t(n));
    }
    tail.push_back(0);
    // 0x3B is the trailer that ends the file.
    tail.push_back(0x3B);
    if (!CheckedWrite(stream, tail.data(), int64_t(tail.size()), progress)) return;
    report(100);
}

}  // namespace qm
