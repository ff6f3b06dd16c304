/*
 * Rotates and mirrors a TImgBitmap together with its alpha plane. An angle is split into whole
 * quarter turns and a remainder of at most 45 degrees either way. Quarter turns copy pixels
 * exactly into a new bitmap: byte formats go in 64-pixel tiles spread over the thread pool, and
 * 1-bit formats go bit by bit. The remainder is done by inverse mapping each result pixel into the
 * source, with bilinear or nearest sampling and a background pixel for the uncovered area. Each
 * rotation step swaps in its result with ReplaceImage only after every plane succeeded, while
 * mirroring works in place.
 */
#include "proc/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "image/arith.h"
#include "proc/replace_image.h"
#include "proc/thread_pool.h"

namespace qm {

namespace {

// Reads pixel X of a 1-bit row packed most significant bit first: pixel 10 is bit 5 of byte 1.
inline int Bit(const uint8_t* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
// Only ORs the bit in, so a row must be cleared beforehand for pixels that stay 0.
inline void SetBit(uint8_t* row, int x) {
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// Source position of result pixel (x', y') for Turns anticlockwise quarter turns (1, 2 or 3) of
// a W x H source:
//   1: (W - 1 - y', x')      2: (W - 1 - x', H - 1 - y')      3 (one clockwise): (y', H - 1 - x')
struct TQuarterMap {
    // W and H are the source size; any turns value other than 1 or 2 takes the three-turn mapping.
    int turns, w, h;
    // Example for a 4 x 2 source and one turn: result (0, 0) reads source (3, 0), so the top-right
    // corner becomes the top-left one.
    void Source(int xr, int yr, int& x, int& y) const {
        switch (turns) {
            case 1:
                x = w - 1 - yr, y = xr;
                break;
            case 2:
                x = w - 1 - xr, y = h - 1 - yr;
                break;
            default:
                x = yr, y = h - 1 - xr;
                break;
        }
    }
};

// Tile edge in result pixels; for a quarter turn one tile reads at most 64 source rows within a
// 64-pixel column band, keeping the column-wise reads close together in memory.
constexpr int kTile = 64;

// Copies one tile of result pixels for a quarter turn (Turns 1 or 3) or a half turn (2).
template <int B>
void TurnTile(const uint8_t* const* srcRows, TImgBitmap& dst, int turns, int w, int h, int x0,
              int x1, int y0, int y1) {
    // B is the bytes per pixel, fixed at compile time so each memcpy has a constant size. For a
    // quarter turn each result row walks down one source column; for a half turn it walks one
    // source row backwards.
    for (int yr = y0; yr < y1; ++yr) {
        uint8_t* o = dst.ScanLine(yr) + static_cast<size_t>(x0) * B;
        if (turns == 1) {
            // One turn: result row yr is source column w-1-yr read top to bottom, e.g. with W =
            // 100 result row 0 is source column 99.
            const size_t col = static_cast<size_t>(w - 1 - yr) * B;
            for (int xr = x0; xr < x1; ++xr, o += B) std::memcpy(o, srcRows[xr] + col, B);
        } else if (turns == 3) {
            // Three turns: result row yr is source column yr read from the bottom row up.
            const size_t col = static_cast<size_t>(yr) * B;
            for (int xr = x0; xr < x1; ++xr, o += B) std::memcpy(o, srcRows[h - 1 - xr] + col, B);
        } else {
            // Half turn: result row yr is source row h-1-yr taken right to left.
            const uint8_t* s = srcRows[h - 1 - yr];
            for (int xr = x0; xr < x1; ++xr, o += B)
                std::memcpy(o, s + static_cast<size_t>(w - 1 - xr) * B, B);
        }
    }
}

// Turns a plane of whole-byte pixels; Bytes picks the TurnTile instance (1, 2, 3, 4, and the
// remaining case copies 6-byte pixels). Result rows are cut into bands of 64, one ParallelChunks
// piece each, so every thread writes only its own result rows while all read the shared source.
void TurnBytes(const TImgBitmap& src, TImgBitmap& dst, int turns, int bytes) {
    const int w = src.Width(), h = src.Height();
    // Row pointers are gathered once so the tile loops index source rows directly instead of
    // calling ScanLine per pixel.
    std::vector<const uint8_t*> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = src.ScanLine(y);
    const int dw = dst.Width(), dh = dst.Height();
    // Bands rounded up: a 130-row result gives 3 bands, the last 2 rows high.
    const int tileRows = (dh + kTile - 1) / kTile;
    // Small results get one thread and run on the calling thread.
    const int threads = ProcThreadCount(int64_t(dw) * dh);
    ParallelChunks(tileRows, threads, 1, [&](int t0, int t1) {
        for (int ty = t0; ty < t1; ++ty) {
            const int y0 = ty * kTile, y1 = std::min(dh, y0 + kTile);
            for (int x0 = 0; x0 < dw; x0 += kTile) {
                const int x1 = std::min(dw, x0 + kTile);
                switch (bytes) {
                    case 1:
                        TurnTile<1>(rows.data(), dst, turns, w, h, x0, x1, y0, y1);
                        break;
                    case 2:
                        TurnTile<2>(rows.data(), dst, turns, w, h, x0, x1, y0, y1);
                        break;
                    case 3:
                        TurnTile<3>(rows.data(), dst, turns, w, h, x0, x1, y0, y1);
                        break;
                    case 4:
                        TurnTile<4>(rows.data(), dst, turns, w, h, x0, x1, y0, y1);
                        break;
                    default:
                        TurnTile<6>(rows.data(), dst, turns, w, h, x0, x1, y0, y1);
                        break;
                }
            }
        }
    });
}

// Turns a 1-bit plane pixel by pixel on the calling thread, looking up each result pixel's source
// through TQuarterMap.
void TurnBits(const TImgBitmap& src, TImgBitmap& dst, int turns) {
    const TQuarterMap m{turns, src.Width(), src.Height()};
    for (int yr = 0; yr < dst.Height(); ++yr) {
        uint8_t* o = dst.ScanLine(yr);
        // Clears the whole row, padding bits included, because SetBit can only set bits.
        std::memset(o, 0, static_cast<size_t>(dst.RowLen()));
        for (int xr = 0; xr < dst.Width(); ++xr) {
            int x, y;
            m.Source(xr, yr, x, y);
            if (Bit(src.ScanLine(y), x)) SetBit(o, xr);
        }
    }
}

// Turns one plane; Dst gets the turned size and the same format.
bool TurnPlane(const TImgBitmap& src, TImgBitmap& dst, int turns) {
    // Quarter turns swap width and height; the half turn keeps them.
    const bool swap = turns != 2;
    PrepareResult(src, dst);
    // A failed allocation returns false before any pixel is written.
    if (!dst.Allocate(swap ? src.Height() : src.Width(), swap ? src.Width() : src.Height(),
                      src.PixelFormat())) {
        return false;
    }
    // The palette is copied so palette indices keep their colours.
    dst.Palette() = src.Palette();
    // 1-bit pixels share bytes and need bit addressing; every other format is copied BitCount / 8
    // bytes per pixel.
    if (src.PixelFormat() == img1g) {
        TurnBits(src, dst, turns);
    } else {
        TurnBytes(src, dst, turns, src.BitCount() / 8);
    }
    return true;
}

bool QuarterTurn(TImgBitmap& bitmap, int turns) {
    // Brings any count into 0..3: -1 becomes 3, 5 becomes 1, -4 becomes 0.
    turns = ((turns % 4) + 4) % 4;
    if (turns == 0) return true;
    TImgBitmap result;
    // Bitmap is replaced only at the end, so a failure on either plane leaves it as it was.
    if (!TurnPlane(bitmap, result, turns)) return false;
    // An alpha plane is turned as a bitmap of its own by the same count and attached to the
    // result.
    if (const TImgBitmap* a = bitmap.AlphaChannelOrNone(); a && !a->IsEmpty()) {
        auto plane = std::make_unique<TImgBitmap>();
        if (!TurnPlane(*a, *plane, turns)) return false;
        result.AdoptAlphaChannel(std::move(plane));
    }
    ReplaceImage(bitmap, result);
    return true;
}

// ---- other angles ----

// The background colour as one pixel of Format (Palette: the closest entry).
std::vector<uint8_t> BackgroundPixel(const TImgBitmap& bitmap, TColor color) {
    const TRGB c = ColorToRGB(color);
    const ImgPixelFormat f = bitmap.PixelFormat();
    // 1-bit: 1 when the grey value of the colour is 128 or more, else 0.
    if (f == img1g) return {static_cast<uint8_t>(ImgGrey(c.r, c.g, c.b) >= 128 ? 1 : 0)};
    if (f == img8p) {
        // Palette: the entry with the least squared RGB distance wins, ties keep the lower index
        // and an empty palette gives 0; e.g. colour (200, 0, 0) against entry (255, 0, 0) scores
        // 55 squared = 3025.
        int best = 0;
        int64_t bestDist = INT64_MAX;
        for (int i = 0; i < bitmap.PaletteLength(); ++i) {
            const TRGB p = bitmap.GetPaletteEntry(i);
            const int64_t d = int64_t(p.r - c.r) * (p.r - c.r) + int64_t(p.g - c.g) * (p.g - c.g) +
                              int64_t(p.b - c.b) * (p.b - c.b);
            if (d < bestDist) bestDist = d, best = i;
        }
        return {static_cast<uint8_t>(best)};
    }
    // Other formats: the colour is written into a 1 x 1 24-bit bitmap, converted to the target
    // format, and that pixel's BitCount / 8 bytes are returned in the same layout as a pixel of
    // Bitmap.
    TImgBitmap one;
    one.Allocate(1, 1, img24RGB);
    one.SetPixelRGB(0, 0, c);
    one.SetPixelFormat(f);
    const uint8_t* p = one.ScanLine(0);
    return std::vector<uint8_t>(p, p + one.BitCount() / 8);
}

// Bilinear inverse mapping for pixels of Ch channels of type T. Each result pixel's offset from
// the result centre is rotated and added to the source centre, giving a fractional source
// position. The four surrounding source pixels are blended by area weights, and neighbours outside
// the source contribute the background value. Result rows are split into ParallelRanges runs.
template <typename T>
void RotateInterpolated(const TImgBitmap& src, TImgBitmap& dst, int ch, double cosA, double sinA,
                        const std::vector<uint8_t>& bgBytes) {
    // BgBytes is read as up to 4 T values; only as many bytes as both sides hold are copied, the
    // rest stay 0.
    T bg[4] = {};
    std::memcpy(bg, bgBytes.data(), std::min(sizeof(bg), bgBytes.size()));
    const int w = src.Width(), h = src.Height();
    // Centres in pixel coordinates: a 5-pixel-wide source has cx = 2 and a 7-pixel-wide result ox
    // = 3, so result column 3 on the centre row reads source column 2.
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double ox = (dst.Width() - 1) / 2.0, oy = (dst.Height() - 1) / 2.0;
    const int threads = ProcThreadCount(int64_t(dst.Width()) * dst.Height());
    ParallelRanges(dst.Height(), threads, [&](int r0, int r1) {
        for (int yr = r0; yr < r1; ++yr) {
            T* o = reinterpret_cast<T*>(dst.ScanLine(yr));
            const double dy = yr - oy;
            for (int xr = 0; xr < dst.Width(); ++xr) {
                const double dx = xr - ox;
                // With cos 0 and sin 1 (90 degrees) result offset (1, 0) reads source offset (0,
                // 1).
                const double sx = dx * cosA - dy * sinA + cx;
                const double sy = dx * sinA + dy * cosA + cy;
                // Floor, not truncation, so a position of -0.25 gives x0 = -1 with fx = 0.75.
                const double fx0 = std::floor(sx), fy0 = std::floor(sy);
                const double fx = sx - fx0, fy = sy - fy0;
                const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
                for (int c = 0; c < ch; ++c) {
                    double v = 0;
                    // Bit 0 of k steps to x0+1 and bit 1 to y0+1; sx = 2.25, sy = 5.5 weights
                    // (2,5), (3,5), (2,6), (3,6) by 0.375, 0.125, 0.375, 0.125.
                    for (int k = 0; k < 4; ++k) {
                        const int64_t x = x0 + (k & 1), y = y0 + (k >> 1);
                        const double wgt = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                        // A zero weight adds nothing, so that neighbour is not read at all.
                        if (wgt == 0) continue;
                        const double s = (x >= 0 && x < w && y >= 0 && y < h)
                                             ? reinterpret_cast<const T*>(
                                                   src.ScanLine(static_cast<int>(y)))[x * ch + c]
                                             : bg[c];
                        v += wgt * s;
                    }
                    // The weights sum to 1, so the rounded blend stays within the range of T.
                    o[xr * ch + c] = static_cast<T>(std::nearbyint(v));
                }
            }
        }
    });
}

// Nearest-pixel inverse mapping with the same centre and angle arithmetic, rounding the source
// position to whole pixels; runs on the calling thread for every format, 1-bit included. Positions
// outside the source take Bg, which must hold one whole pixel of the format.
void RotateNearest(const TImgBitmap& src, TImgBitmap& dst, double cosA, double sinA,
                   const std::vector<uint8_t>& bg) {
    const int w = src.Width(), h = src.Height();
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double ox = (dst.Width() - 1) / 2.0, oy = (dst.Height() - 1) / 2.0;
    const bool bits = src.PixelFormat() == img1g;
    const int bytes = src.BitCount() / 8;
    for (int yr = 0; yr < dst.Height(); ++yr) {
        uint8_t* o = dst.ScanLine(yr);
        if (bits) std::memset(o, 0, static_cast<size_t>(dst.RowLen()));
        const double dy = yr - oy;
        for (int xr = 0; xr < dst.Width(); ++xr) {
            const double dx = xr - ox;
            const double sx = std::nearbyint(dx * cosA - dy * sinA + cx);
            const double sy = std::nearbyint(dx * sinA + dy * cosA + cy);
            // Tested after rounding, so -0.4 becomes 0 and is inside while -0.6 becomes -1 and is
            // outside.
            const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
            if (bits) {
                // Outside the source the bit is the background's single 0 or 1 value.
                if (inside ? Bit(src.ScanLine(static_cast<int>(sy)), static_cast<int>(sx)) : bg[0])
                    SetBit(o, xr);
            } else {
                const uint8_t* s =
                    inside ? src.ScanLine(static_cast<int>(sy)) + static_cast<size_t>(sx) * bytes
                           : bg.data();
                std::memcpy(o + static_cast<size_t>(xr) * bytes, s, static_cast<size_t>(bytes));
            }
        }
    }
}

// Allocates Dst at Nw x Nh with the source format and palette and fills it with the chosen
// sampler. Mode 0, or any format other than 8-bit grey, 24-bit RGB, 32-bit BGRX, 16-bit grey and
// 48-bit RGB, gives nearest pixel, since palette indices and packed bits cannot be blended.
bool RotatePlane(const TImgBitmap& src, TImgBitmap& dst, int nw, int nh, double cosA, double sinA,
                 int mode, const std::vector<uint8_t>& bg) {
    PrepareResult(src, dst);
    if (!dst.Allocate(nw, nh, src.PixelFormat())) return false;
    dst.Palette() = src.Palette();
    const ImgPixelFormat f = src.PixelFormat();
    if (mode != 0 && (f == img8g || f == img24RGB || f == img32BGRX)) {
        RotateInterpolated<uint8_t>(src, dst, f == img8g ? 1 : (f == img24RGB ? 3 : 4), cosA, sinA,
                                    bg);
    } else if (mode != 0 && (f == img16gray || f == imgRGB48)) {
        RotateInterpolated<uint16_t>(src, dst, f == img16gray ? 1 : 3, cosA, sinA, bg);
    } else {
        RotateNearest(src, dst, cosA, sinA, bg);
    }
    return true;
}

// Rotates by a free angle in degrees into the bounding box of the turned rectangle, the image and
// its alpha plane through RotatePlane with one size and angle.
bool RotateFree(TImgBitmap& bitmap, double angle, int mode, TColor background) {
    const double rad = angle * std::numbers::pi / 180.0;
    const double cosA = std::cos(rad), sinA = std::sin(rad);
    const double w = bitmap.Width(), h = bitmap.Height();
    // 100 x 50 at 30 degrees gives 86.6 + 25 = 111.6 by 50 + 43.3 = 93.3, so a 112 x 94 result.
    const double bw = std::fabs(w * cosA) + std::fabs(h * sinA);
    const double bh = std::fabs(w * sinA) + std::fabs(h * cosA);
    // The small subtraction keeps rounding error from adding a column, e.g. 100.0000000001 stays
    // 100; each side is at least 1 pixel.
    const int nw = std::max(1, static_cast<int>(std::ceil(bw - 1e-6)));
    const int nh = std::max(1, static_cast<int>(std::ceil(bh - 1e-6)));
    TImgBitmap result;
    if (!RotatePlane(bitmap, result, nw, nh, cosA, sinA, mode, BackgroundPixel(bitmap, background)))
        return false;
    if (const TImgBitmap* a = bitmap.AlphaChannelOrNone(); a && !a->IsEmpty()) {
        auto plane = std::make_unique<TImgBitmap>();
        // The filled corners are opaque, like the background colour that fills them.
        if (!RotatePlane(*a, *plane, nw, nh, cosA, sinA, mode, {255})) return false;
        result.AdoptAlphaChannel(std::move(plane));
    }
    ReplaceImage(bitmap, result);
    return true;
}

}  // namespace

void Rotate(TImgBitmap& bitmap, double angle, int antialiasMode, TColor background) {
    // Zero, an empty image and NaN or infinite angles leave the bitmap untouched.
    if (angle == 0 || bitmap.IsEmpty() || !std::isfinite(angle)) return;
    // Thousandths of a degree, the remainder taking the sign of the angle.
    const double scaled = std::trunc(angle * 1000.0);
    // E.g. 450.0009 becomes 450000 thousandths, then 90000, so exactly 90 degrees.
    angle = std::fmod(scaled, 360000.0) / 1000.0;
    int turns = 0;  // anticlockwise quarter turns
    // Reduces the angle into [-45, 45] while counting quarter turns: 100 gives 1 turn and 10
    // degrees, -200 gives -2 turns and -20 degrees; exactly 45 stays a free angle.
    while (angle > 45) {
        angle -= 90;
        ++turns;
    }
    while (angle < -45) {
        angle += 90;
        --turns;
    }
    // Exact turns run first; if they fail, the free rotation is skipped.
    if (!QuarterTurn(bitmap, turns)) return;
    if (angle != 0) RotateFree(bitmap, angle, antialiasMode, background);
}

void Flip(TImgBitmap& bitmap, int direction) {
    // Other direction values, fdNone included, and empty images do nothing.
    if (bitmap.IsEmpty() || (direction != fdHorizontal && direction != fdVertical)) return;
    auto flipPlane = [direction](TImgBitmap& b) {
        const int w = b.Width(), h = b.Height();
        const size_t rowLen = static_cast<size_t>(b.RowLen());
        // Vertical: rows are swapped pairwise through a one-row buffer; an odd middle row stays.
        if (direction == fdVertical) {
            std::vector<uint8_t> tmp(rowLen);
            for (int y = 0; y < h / 2; ++y) {
                uint8_t* a = b.ScanLine(y);
                uint8_t* c = b.ScanLine(h - 1 - y);
                std::memcpy(tmp.data(), a, rowLen);
                std::memcpy(a, c, rowLen);
                std::memcpy(c, tmp.data(), rowLen);
            }
            return;
        }
        if (b.PixelFormat() == img1g) {
            // Bytes in reverse order, each byte's bits reversed, then the row shifted left so
            // that the first pixel is again in the top bit of the first byte.
            const int nb = (w + 7) / 8;
            // Width 10 uses 2 bytes with 6 padding bits, which after the reversal sit in front of
            // pixel 9 and are shifted out.
            const int shift = (w % 8) ? 8 - w % 8 : 0;
            std::vector<uint8_t> tmp(static_cast<size_t>(nb) + 1, 0);
            for (int y = 0; y < h; ++y) {
                uint8_t* row = b.ScanLine(y);
                for (int k = 0; k < nb; ++k) {
                    uint8_t v = row[nb - 1 - k];
                    // Swapping nibbles, then bit pairs, then single bits reverses a byte: 10110000
                    // becomes 00001101.
                    v = static_cast<uint8_t>(((v & 0xF0) >> 4) | ((v & 0x0F) << 4));
                    v = static_cast<uint8_t>(((v & 0xCC) >> 2) | ((v & 0x33) << 2));
                    v = static_cast<uint8_t>(((v & 0xAA) >> 1) | ((v & 0x55) << 1));
                    tmp[static_cast<size_t>(k)] = v;
                }
                // The extra zero byte feeds the low bits of the last byte, so the padding comes
                // out zero.
                tmp[static_cast<size_t>(nb)] = 0;
                for (int k = 0; k < nb; ++k) {
                    row[k] =
                        shift
                            ? static_cast<uint8_t>((tmp[static_cast<size_t>(k)] << shift) |
                                                   (tmp[static_cast<size_t>(k) + 1] >> (8 - shift)))
                            : tmp[static_cast<size_t>(k)];
                }
            }
            return;
        }
        // Byte formats: pixels are swapped across the row centre through t, which holds up to 8
        // bytes; an odd middle pixel stays.
        const int bytes = b.BitCount() / 8;
        uint8_t t[8];
        for (int y = 0; y < h; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < w / 2; ++x) {
                uint8_t* p = row + static_cast<size_t>(x) * bytes;
                uint8_t* q = row + static_cast<size_t>(w - 1 - x) * bytes;
                std::memcpy(t, p, static_cast<size_t>(bytes));
                std::memcpy(p, q, static_cast<size_t>(bytes));
                std::memcpy(q, t, static_cast<size_t>(bytes));
            }
        }
    };
    flipPlane(bitmap);
    if (TImgBitmap* a = bitmap.AlphaChannelOrNone(); a && !a->IsEmpty()) flipPlane(*a);
}

void OrientUpright(TImgBitmap& bitmap, int orientation) {
    // Angles 90, -90 and 180 are whole quarter turns, so the mode and background arguments are
    // never used; cases 5 and 7 mirror first and then turn anticlockwise or clockwise.
    switch (orientation) {
        case 2:
            Flip(bitmap, fdHorizontal);
            break;
        case 3:
            Rotate(bitmap, 180, 0, 0);
            break;
        case 4:
            Flip(bitmap, fdVertical);
            break;
        case 5:
            Flip(bitmap, fdHorizontal);
            Rotate(bitmap, 90, 0, 0);
            break;
        case 6:
            Rotate(bitmap, -90, 0, 0);
            break;
        case 7:
            Flip(bitmap, fdHorizontal);
            Rotate(bitmap, -90, 0, 0);
            break;
        case 8:
            Rotate(bitmap, 90, 0, 0);
            break;
        default:
            break;
    }
}

void OrientStored(TImgBitmap& bitmap, int orientation) {
    // Mirrors, the half turn, the transposition and the transversal are their own inverses.
    if (orientation == 6)
        orientation = 8;
    else if (orientation == 8)
        orientation = 6;
    // 6 and 8 are a clockwise and an anticlockwise quarter turn, so each undoes the other.
    OrientUpright(bitmap, orientation);
}

}  // namespace qm
