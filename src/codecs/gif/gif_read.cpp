// GIF reader: the block structure, one frame per call, and the frame counter.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_internal.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {

// ---- block structure ----

bool TGifParser::ReadTable(int bits, std::vector<TRGB>& table) {
    // bits is the low three bits of a packed byte plus one, so n is 2 to 256 and n * 3 never
    // exceeds the 768-byte buffer; e.g. bits 5 reads 96 bytes into 32 entries.
    const int n = 1 << bits;
    uint8_t raw[256 * 3];
    if (!s_.ReadExact(raw, n * 3)) return false;
    table.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        table[size_t(i)] = MakeRGB(raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2]);
    return true;
}

// Reads the 13-byte logical screen descriptor, with little-endian width and height, and reads the
// global table when bit 7 of the packed byte is set. Only the first three signature bytes are
// checked, while all six are kept as Version. It fails when data is missing, or when nothing at
// all follows the header and table.
bool TGifParser::ReadHeader() {
    uint8_t h[13];
    if (!s_.ReadExact(h, 13) || std::memcmp(h, "GIF", 3) != 0) return false;
    screen_ = TGifScreen{};
    screen_.Version.assign(reinterpret_cast<const char*>(h), 6);
    screen_.Width = h[6] | (h[7] << 8);
    screen_.Height = h[8] | (h[9] << 8);
    screen_.Packed = h[10];
    screen_.BackgroundIndex = h[11];
    screen_.Aspect = h[12];
    screen_.HasGlobalTable = (h[10] & 0x80) != 0;
    if (screen_.HasGlobalTable && !ReadTable((h[10] & 7) + 1, screen_.GlobalTable)) return false;
    return s_.Remaining() > 0;
}

// Skips a chain of data sub-blocks, each a length byte followed by that many bytes, up to the
// zero-length terminator. It fails on a missing length byte or on a sub-block longer than what
// remains.
bool TGifParser::SkipSubBlocks() {
    for (;;) {
        uint8_t n = 0;
        if (!s_.ReadU8(n)) return false;
        if (n == 0) return true;
        if (s_.Remaining() < n) return false;
        s_.Skip(n);
    }
}

// Passes over one frame's LZW minimum code size byte and its data sub-blocks, which leaves the
// stream at the next block tag.
bool TGifParser::SkipImageData() {
    uint8_t minCodeSize = 0;
    return s_.ReadU8(minCodeSize) && SkipSubBlocks();
}

// Counts the payload bytes of the image data that follows, not counting length bytes, while a
// position guard holds the stream so that GifDecodeFrame can still decode from the same place. It
// returns -1 only when even the code size byte is missing; a truncated chain returns what is
// there. Example: sub-blocks of 255, 255 and 10 bytes and then a zero give 520; if only 100 bytes
// of the last block remain, the total is 355.
int64_t TGifParser::ImageDataSize() {
    TStreamPositionGuard guard(s_);
    uint8_t minCodeSize = 0;
    if (!s_.ReadU8(minCodeSize)) return -1;
    int64_t total = 0;
    for (;;) {
        uint8_t n = 0;
        if (!s_.ReadU8(n)) return total;  // no terminator: the decoder stops at the end
        if (n == 0) return total;
        const int64_t take = std::min<int64_t>(n, s_.Remaining());
        total += take;
        if (take < n) return total;
        s_.Skip(n);
    }
}

// Walks the blocks up to the next image descriptor and returns it with the fields of the last
// graphic control extension seen during this call. Comment text is appended to comments when that
// pointer is given, and the stream is left at the frame's image data. It returns false at the
// trailer, at the end of the stream, or on any short read.
bool TGifParser::NextFrame(TGifFrame& frame, std::vector<std::string>* comments) {
    uint8_t control[4] = {0, 0, 0, 0};
    for (;;) {
        uint8_t tag = 0;
        if (!s_.ReadU8(tag)) return false;  // the end of the stream counts as the trailer
        if (tag == 0x3B) return false;
        if (tag == 0x21) {
            uint8_t label = 0;
            if (!s_.ReadU8(label)) return false;
            if (label == 0xF9) {
                // Graphic control: one sub-block of 4 bytes (other sizes are taken as far as
                // they go), then the rest of the sub-blocks.
                uint8_t n = 0;
                if (!s_.ReadU8(n)) return false;
                uint8_t body[255];
                if (!s_.ReadExact(body, n)) return false;
                // Zeroing first means a shorter sub-block leaves the missing fields at 0, and a
                // later control extension entirely replaces an earlier one.
                std::memset(control, 0, sizeof control);
                std::memcpy(control, body, std::min<size_t>(n, 4));
                // When n is zero, that length byte was itself the terminator, so no chain is left
                // to skip.
                if (n != 0 && !SkipSubBlocks()) return false;
            } else if (label == 0xFE) {
                for (;;) {
                    uint8_t n = 0;
                    if (!s_.ReadU8(n)) return false;
                    if (n == 0) break;
                    char text[256];
                    if (!s_.ReadExact(text, n)) return false;
                    // n is at most 255, so the terminating zero always fits in the 256-byte
                    // buffer.
                    text[n] = 0;
                    const size_t len = std::strlen(text);  // up to the first zero byte
                    // Each sub-block becomes its own entry; pieces that are empty or begin with a
                    // zero byte are dropped.
                    if (comments && len > 0) comments->emplace_back(text, len);
                }
            } else if (!SkipSubBlocks()) {
                return false;
            }
            continue;
        }
        if (tag != 0x2C) continue;  // stray bytes between blocks are passed over
        uint8_t d[9];
        if (!s_.ReadExact(d, 9)) return false;
        // The descriptor holds little-endian left, top, width and height, then a packed byte: bit
        // 7 marks a local table, bit 6 interlace, and the low three bits give the table size.
        frame = TGifFrame{};
        frame.Left = d[0] | (d[1] << 8);
        frame.Top = d[2] | (d[3] << 8);
        frame.Width = d[4] | (d[5] << 8);
        frame.Height = d[6] | (d[7] << 8);
        frame.Packed = d[8];
        frame.HasLocalTable = (d[8] & 0x80) != 0;
        frame.Interlaced = (d[8] & 0x40) != 0;
        if (frame.HasLocalTable && !ReadTable((d[8] & 7) + 1, frame.LocalTable)) return false;
        // Control byte 0 is the packed field, bytes 1 and 2 the little-endian delay, and byte 3
        // the transparent index; if no control extension came in this call, all of them are zero.
        frame.ControlPacked = control[0];
        frame.Delay = control[1] | (control[2] << 8);
        frame.TransparentIndex = control[3];
        return true;
    }
}

// ---- frame decoding ----

bool TGifDecoded::Reached(int x, int y, int width) const {
    // StoredRowOf gives the position of display row y in the decoder's output order, so the
    // pixel's offset in that order is compared with the count written. Example: with width 10 and
    // Written 25, a row stored at position 2 covers offsets 20 to 29, so only x 0 to 4 are
    // reached.
    const int64_t stored = int64_t(StoredRowOf[size_t(y)]) * width + x;
    return stored < Written;
}

// Decodes one frame's LZW data into out.Indexes, one byte per pixel, and records how many pixels
// the decoder produced. The stream must be at the frame's code size byte, where NextFrame leaves
// it. BuildFrameBitmap later reads the indexes by display row.
bool GifDecodeFrame(TImgStream& stream, TGifParser& parser, const TGifFrame& frame,
                    const TIOParams& params, TProgressRec& progress, TGifDecoded& out) {
    const int64_t pixels = int64_t(frame.Width) * frame.Height;
    if (pixels > ImgGlobalSettings().MaxPixels) {
        progress.Abort("GIF: frame too large");
        return false;
    }
    // A code stream can only expand so far: a large frame whose data could not fill even a
    // fraction of it is damaged, and is refused before anything of its size is allocated.
    const int64_t dataSize = parser.ImageDataSize();
    // The code size byte is peeked under a guard so the decoder still reads it; the value 2 stays
    // if the read fails.
    uint8_t minCodeSize = 2;
    {
        TStreamPositionGuard guard(stream);
        stream.ReadU8(minCodeSize);
    }
    // The data check applies only above 2^20 (1,048,576) pixels, so small frames with short data
    // still decode as far as the data goes.
    if (pixels > (int64_t(1) << 20) && pixels > GifLzwMaxPixels(dataSize, minCodeSize)) {
        progress.Abort("GIF: image data too short for a " + std::to_string(frame.Width) + " x " +
                       std::to_string(frame.Height) + " frame");
        return false;
    }
    try {
        // Zero-filled, so pixels the decoder never writes hold index 0 until BuildFrameBitmap
        // replaces them.
        out.Indexes.assign(size_t(pixels), 0);
    } catch (const std::bad_alloc&) {
        progress.Abort("GIF: not enough memory for the frame");
        return false;
    }
    out.RowOrder = GifRowOrder(frame.Height, frame.Interlaced);
    // StoredRowOf inverts RowOrder: RowOrder[k] is the display row decoded k-th, and StoredRowOf
    // of that row is k.
    out.StoredRowOf.assign(size_t(frame.Height), 0);
    for (size_t k = 0; k < out.RowOrder.size(); ++k)
        out.StoredRowOf[size_t(out.RowOrder[k])] = int(k);

    // A decoder set in params takes precedence over the default one.
    TGifLzwDecodeProc decode = params.GifLzwDecoder ? params.GifLzwDecoder : GifDefaultLzwDecoder();
    if (!decode) {
        progress.Abort("GIF: no LZW decoder");
        return false;
    }
    const int64_t start = stream.Position();
    const int64_t written =
        decode(stream, frame.Height, frame.Width, out.Indexes.data(), frame.Interlaced);
    // A decoder that reports success without consuming any byte is also treated as failing.
    if (written < 0 || stream.Position() == start) {
        progress.Abort("GIF: undecodable image data");
        return false;
    }
    out.Written = written;
    return true;
}

// ---- one frame ----

void SetFrameParams(const TGifScreen& screen, const TGifFrame& frame, TIOParams& params) {
    // Copies the frame's placement, timing, disposal and flags into params and builds a palette of
    // exactly 2^bits entries. The transparent colour falls back to a default TRGB when its index
    // lies outside the table.
    const std::vector<TRGB>& table = frame.Table(screen);
    params.GifTransparentColor =
        frame.TransparentIndex < table.size() ? table[frame.TransparentIndex] : TRGB{};
    params.GifLeft = frame.Left;
    params.GifTop = frame.Top;
    SetReadSize(params, frame.Width, frame.Height);
    params.GifDelay = frame.Delay;
    params.GifHasTransparency = frame.HasTransparency();
    params.GifInterlaced = frame.Interlaced;
    params.GifDisposal = uint8_t(frame.Disposal());
    // bits comes from the local table's size field, else from the global one, else it is 1 when
    // neither table exists. For example, packed low bits of 3 give bits 4 and 16 entries, and a
    // shorter table leaves the remaining entries at default TRGB.
    const int bits = frame.HasLocalTable     ? (frame.Packed & 7) + 1
                     : screen.HasGlobalTable ? (screen.Packed & 7) + 1
                                             : 1;
    params.BitsPerSample = bits;
    params.PaletteCount = 1 << bits;
    params.Palette.assign(size_t(params.PaletteCount), TRGB{});
    std::copy_n(table.begin(), std::min(table.size(), params.Palette.size()),
                params.Palette.begin());
}

// Copies the logical screen fields into params; the background colour is taken from the global
// table only when the index lies inside it.
void SetScreenParams(const TGifScreen& screen, TIOParams& params) {
    params.GifVersion = screen.Version;
    params.GifScreenWidth = screen.Width;
    params.GifScreenHeight = screen.Height;
    params.GifAspect = screen.Aspect;
    SetReadResolution(params);
    params.SamplesPerPixel = 1;
    params.GifBackground = screen.BackgroundIndex < screen.GlobalTable.size()
                               ? screen.GlobalTable[screen.BackgroundIndex]
                               : TRGB{};
}

// Fills Bitmap (and the alpha plane) from a decoded frame. Pixels the code stream never reached
// are transparent when an alpha plane is kept, and otherwise show the background index.
bool BuildFrameBitmap(const TGifScreen& screen, const TGifFrame& frame, const TGifDecoded& dec,
                      const TIOParams& params, bool ignoreAlpha, TImgBitmap& bitmap,
                      std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress) {
    const int w = frame.Width, h = frame.Height;
    const std::vector<TRGB>& pal = params.Palette;
    // A 1-bit palette of exactly black then white is stored as a 1-bit grey bitmap. Otherwise
    // NativePixelFormat keeps palette indexes, and without it everything is expanded to 24-bit
    // colour.
    const bool bilevel = params.BitsPerSample == 1 && pal.size() == 2 && pal[0] == TRGB{0, 0, 0} &&
                         pal[1] == TRGB{255, 255, 255};
    const ImgPixelFormat fmt = bilevel ? img1g : params.NativePixelFormat ? img8p : img24RGB;
    if (!bitmap.Allocate(w, h, fmt)) {
        progress.Abort("GIF: not enough memory for the frame");
        return false;
    }
    const bool complete = dec.Written >= int64_t(w) * h;
    const bool hasTrans = frame.HasTransparency();
    // An alpha plane is wanted when the frame has a transparent index or the decoder stopped
    // short, unless ignoreAlpha is set.
    const bool wantAlpha = !ignoreAlpha && (hasTrans || !complete);
    if (wantAlpha) {
        // The caller's plane is reused only when its size and format already match; otherwise a
        // fresh bitmap replaces it.
        if (!alphaPlane || alphaPlane->Width() != w || alphaPlane->Height() != h ||
            alphaPlane->PixelFormat() != img8g)
            alphaPlane = std::make_unique<TImgBitmap>();
        if (!alphaPlane->Allocate(w, h, img8g)) {
            progress.Abort("GIF: not enough memory for the alpha channel");
            alphaPlane.reset();
            return false;
        }
    } else {
        alphaPlane.reset();
    }
    // Unreached pixels take the transparent index if the frame has one, and the screen background
    // index otherwise.
    const uint8_t fillIndex = hasTrans ? frame.TransparentIndex : screen.BackgroundIndex;
    const int palN = int(pal.size());
    bool anyTransparent = false;
    std::vector<uint8_t> row(static_cast<size_t>(w), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = dec.Indexes.data() + int64_t(y) * w;
        uint8_t* a = wantAlpha ? alphaPlane->ScanLine(y) : nullptr;
        // A row is whole when its stored position k satisfies (k+1)*w <= Written. E.g. w 10 and
        // Written 25 make stored rows 0 and 1 whole, so only partial or missing rows test their
        // pixels one by one.
        const bool rowComplete =
            complete || int64_t(dec.StoredRowOf[size_t(y)] + 1) * w <= dec.Written;
        for (int x = 0; x < w; ++x) {
            uint8_t idx = src[x];
            bool transparent = hasTrans && idx == frame.TransparentIndex;
            if (!rowComplete && !dec.Reached(x, y, w)) {
                idx = fillIndex;
                transparent = true;
            }
            row[size_t(x)] = idx;
            if (a) {
                a[x] = transparent ? 0 : 255;
                anyTransparent |= transparent;
            }
        }
        uint8_t* dst = bitmap.ScanLine(y);
        if (fmt == img1g) {
            // The row is cleared first because the low bit of each index is only OR-ed in, most
            // significant bit first.
            std::memset(dst, 0, size_t((w + 7) / 8));
            for (int x = 0; x < w; ++x)
                if (row[size_t(x)] & 1) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (fmt == img8p) {
            std::memcpy(dst, row.data(), size_t(w));
        } else {
            for (int x = 0; x < w; ++x) {
                const int i = row[size_t(x)];
                const TRGB c = i < palN ? pal[size_t(i)] : TRGB{};
                // Written blue, green, red for each pixel; an index past the palette gives a
                // default TRGB.
                dst[x * 3] = c.b;
                dst[x * 3 + 1] = c.g;
                dst[x * 3 + 2] = c.r;
            }
        }
        // Abort is polled after each row, so a cancelled read stops part way through the bitmap.
        if (progress.Aborted()) return false;
    }
    if (fmt == img8p) {
        // The bitmap palette always has 256 entries, padded with default TRGB past the frame's
        // palette.
        bitmap.Palette().assign(256, TRGB{});
        std::copy_n(pal.begin(), std::min<size_t>(pal.size(), 256), bitmap.Palette().begin());
    }
    // A plane in which no pixel turned out transparent is dropped.
    if (alphaPlane && !anyTransparent) alphaPlane.reset();
    return true;
}

// Shared by GifRead and the compositor: reads frame Index alone.
bool GifReadFrame(TImgStream& stream, TImgBitmap& bitmap, int& frameCount, bool ignoreAlpha,
                  std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress,
                  TIOParams& params, int index, bool reportProgress) {
    frameCount = 0;
    // Reports a percentage only when reporting is enabled, progress is not aborted, a callback is
    // set, and the value differs from the last one sent.
    auto report = [&](int pct) {
        if (reportProgress && !progress.Aborted() && progress.OnProgress &&
            pct != progress.LastPercent) {
            progress.LastPercent = pct;
            progress.OnProgress(pct);
        }
    };
    report(0);
    TGifParser parser(stream);
    if (!parser.ReadHeader()) {
        progress.Abort("GIF: not a GIF file or truncated header");
        return false;
    }
    const TGifScreen& screen = parser.Screen();
    SetScreenParams(screen, params);
    bool found = false;
    int counter = 0;
    TGifFrame frame;
    // Scanning goes on past the wanted frame to count frames up to kGifMaxFrames, so comments from
    // every frame visited collect in params.GifComments.
    while (!progress.Aborted() && counter < kGifMaxFrames &&
           parser.NextFrame(frame, &params.GifComments)) {
        if (counter == index) {
            report(30);
            SetFrameParams(screen, frame, params);
            // paramsOnly fills params without decoding; the frame counts as found even if its data
            // is cut short.
            if (paramsOnly) {
                found = true;
                if (!parser.SkipImageData()) {
                    ++counter;
                    break;
                }
            } else {
                TGifDecoded dec;
                // On failure GifDecodeFrame has already aborted progress, so this break leads to a
                // false return.
                if (!GifDecodeFrame(stream, parser, frame, params, progress, dec)) break;
                report(70);
                if (frame.Width == 0 || frame.Height == 0) {
                    progress.Abort("GIF: frame has no pixels");
                    break;
                }
                // A frame too large for its data was refused by GifDecodeFrame, which compares its
                // pixels with the most the code stream can stand for.
                if (!BuildFrameBitmap(screen, frame, dec, params, ignoreAlpha, bitmap, alphaPlane,
                                      progress))
                    break;
            }
            found = true;
        } else if (!parser.SkipImageData()) {
            ++counter;  // the last frame's data runs past the end
            break;
        }
        ++counter;
    }
    // counter is the number of frames seen, including a last frame whose data ends early; index
    // must be below it for the frame to be found.
    frameCount = counter;
    params.SetImageCount(counter);
    if (progress.Aborted()) return false;
    if (!found) {
        progress.Abort("GIF: frame " + std::to_string(index) + " does not exist");
        return false;
    }
    report(100);
    return true;
}

// Reads the frame chosen by params.ImageIndex with progress reporting on; the outcome is carried
// by progress and params, not by a return value.
void GifRead(TImgStream& stream, TImgBitmap& bitmap, int& frameCount, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress,
             TIOParams& params) {
    GifReadFrame(stream, bitmap, frameCount, ignoreAlpha, alphaPlane, paramsOnly, progress, params,
                 params.ImageIndex, true);
}

// Counts image descriptors up to kGifMaxFrames without decoding. A frame whose data is truncated
// is still counted. A bad header gives 0, and so does any exception thrown while parsing.
int GifCountFrames(TImgStream& stream) {
    try {
        TGifParser parser(stream);
        if (!parser.ReadHeader()) return 0;
        TGifFrame frame;
        int n = 0;
        while (n < kGifMaxFrames && parser.NextFrame(frame, nullptr)) {
            ++n;
            if (!parser.SkipImageData()) break;
        }
        return n;
    } catch (...) {
        return 0;
    }
}

}  // namespace qm
