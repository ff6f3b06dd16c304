// Composition of animation frames: frame k of an animation is what a viewer shows at step k,
// frames 0..k drawn onto the logical screen with each frame's disposal method applied before the
// next one is drawn. The file is walked once; only the frames up to k are decoded.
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
#include "io/stream.h"

namespace qm {

namespace {

// Frame pixels decoded while composing one result, at most: bounds the work a file of many
// large frames with little data can cause.
constexpr int64_t kComposeBudget = int64_t(1) << 32;

struct TCanvas {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Bgr;    // 3 bytes per pixel
    std::vector<uint8_t> Alpha;  // 255 = opaque

    bool Grow(int w, int h, TRGB bg, TProgressRec& progress) {
        if (w <= Width && h <= Height) return true;
        w = std::max(w, Width);
        h = std::max(h, Height);
        if (int64_t(w) * h > ImgGlobalSettings().MaxPixels) {
            progress.Abort("GIF: logical screen too large");
            return false;
        }
        std::vector<uint8_t> bgr, alpha;
        try {
            bgr.resize(size_t(w) * size_t(h) * 3);
            alpha.assign(size_t(w) * size_t(h), 0);
        } catch (const std::bad_alloc&) {
            progress.Abort("GIF: not enough memory for the animation");
            return false;
        }
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            bgr[i * 3] = bg.b;
            bgr[i * 3 + 1] = bg.g;
            bgr[i * 3 + 2] = bg.r;
        }
        for (int y = 0; y < Height; ++y) {
            std::memcpy(&bgr[size_t(y) * size_t(w) * 3], &Bgr[size_t(y) * size_t(Width) * 3],
                        size_t(Width) * 3);
            std::memcpy(&alpha[size_t(y) * size_t(w)], &Alpha[size_t(y) * size_t(Width)],
                        size_t(Width));
        }
        Bgr.swap(bgr);
        Alpha.swap(alpha);
        Width = w;
        Height = h;
        return true;
    }

    // The part of a frame rectangle that lies on the canvas.
    TImgRect Clip(int left, int top, int w, int h) const {
        const int x0 = std::clamp(left, 0, Width), y0 = std::clamp(top, 0, Height);
        const int x1 = std::clamp(left + w, 0, Width), y1 = std::clamp(top + h, 0, Height);
        return TImgRect{x0, y0, x1 - x0, y1 - y0};
    }
};

// A copy of the canvas under one rectangle (restore-to-previous disposal).
struct TSaved {
    TImgRect Rect;
    std::vector<uint8_t> Bgr, Alpha;
    bool Valid = false;

    void Save(const TCanvas& c, TImgRect r) {
        Rect = r;
        Bgr.resize(size_t(r.width) * size_t(r.height) * 3);
        Alpha.resize(size_t(r.width) * size_t(r.height));
        for (int y = 0; y < r.height; ++y) {
            const size_t at = size_t(r.y + y) * size_t(c.Width) + size_t(r.x);
            std::memcpy(&Bgr[size_t(y) * size_t(r.width) * 3], &c.Bgr[at * 3], size_t(r.width) * 3);
            std::memcpy(&Alpha[size_t(y) * size_t(r.width)], &c.Alpha[at], size_t(r.width));
        }
        Valid = true;
    }
    void Restore(TCanvas& c) const {
        for (int y = 0; y < Rect.height; ++y) {
            const size_t at = size_t(Rect.y + y) * size_t(c.Width) + size_t(Rect.x);
            std::memcpy(&c.Bgr[at * 3], &Bgr[size_t(y) * size_t(Rect.width) * 3],
                        size_t(Rect.width) * 3);
            std::memcpy(&c.Alpha[at], &Alpha[size_t(y) * size_t(Rect.width)], size_t(Rect.width));
        }
    }
};

void DrawFrame(TCanvas& c, const TGifFrame& f, const TGifDecoded& dec,
               const std::vector<TRGB>& pal) {
    const TImgRect r = c.Clip(f.Left, f.Top, f.Width, f.Height);
    const bool complete = dec.Written >= int64_t(f.Width) * f.Height;
    const bool hasTrans = f.HasTransparency();
    const int palN = int(pal.size());
    for (int y = r.y; y < r.y + r.height; ++y) {
        const int fy = y - f.Top;
        const uint8_t* src = dec.Indexes.data() + int64_t(fy) * f.Width;
        const size_t at = size_t(y) * size_t(c.Width);
        for (int x = r.x; x < r.x + r.width; ++x) {
            const int fx = x - f.Left;
            const int idx = src[fx];
            if (hasTrans && idx == f.TransparentIndex) continue;
            if (!complete && !dec.Reached(fx, fy, f.Width)) continue;
            const TRGB col = idx < palN ? pal[size_t(idx)] : TRGB{};
            uint8_t* p = &c.Bgr[(at + size_t(x)) * 3];
            p[0] = col.b;
            p[1] = col.g;
            p[2] = col.r;
            c.Alpha[at + size_t(x)] = 255;
        }
    }
}

// The single frame Index alone, its alpha plane moved into the bitmap.
void ReadSingle(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                bool paramsOnly, int index) {
    std::unique_ptr<TImgBitmap> alpha;
    int count = 0;
    if (!GifReadFrame(stream, bitmap, count, false, alpha, paramsOnly, progress, params, index,
                      true))
        return;
    if (alpha && !paramsOnly) bitmap.AdoptAlphaChannel(std::move(alpha));
}

}  // namespace

namespace {

// Where composing stopped: the canvas after frame Index, what the next frame needs of the ones
// before it, and where its block starts. Reading frame k + 1 after frame k goes on from here
// instead of decoding frames 0..k again.
struct TGifComposeState final : TImgReaderState {
    int Count = 0;     // frames of the file
    int Index = -1;    // last frame drawn
    int64_t Next = 0;  // position of the block after frame Index, from the file's start
    TCanvas Canvas;
    TSaved Saved;
    TImgRect PrevRect{};
    int PrevDisposal = 0;
    int64_t Work = 0;
    TGifFrame Last;                     // frame Index (its parameters)
    std::vector<std::string> Comments;  // comments before the block at Next
    // Every comment of the file, in order: what any frame's read reports.
    bool HaveAllComments = false;
    std::vector<std::string> AllComments;
};

}  // namespace

void GifComposeImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, bool paramsOnly,
                     std::unique_ptr<TImgReaderState>* cache) {
    params.GifComments.clear();
    const int index = params.ImageIndex;
    params.GifImageIndex = index;
    if (index < 0) {
        progress.Abort("GIF: frame " + std::to_string(index) + " does not exist");
        return;
    }
    const int64_t start = stream.Position();
    // A state left by an earlier read of this file, usable when it stopped at or before Index.
    std::unique_ptr<TGifComposeState> st;
    if (cache && *cache) {
        if (auto* g = dynamic_cast<TGifComposeState*>(cache->get()); g && g->Index <= index) {
            st.reset(g);
            cache->release();
        }
        cache->reset();
    }
    int count = 0;
    if (st) {
        count = st->Count;
    } else {
        TSubStream view(stream, start);
        count = GifCountFrames(view);
    }
    stream.Seek(start);
    if (params.GifSingleFrame || count <= 1) {
        ReadSingle(stream, bitmap, params, progress, paramsOnly, index);
        return;
    }
    if (index >= count) {
        progress.Abort("GIF: frame " + std::to_string(index) + " does not exist");
        params.SetImageCount(count);
        return;
    }

    TGifParser parser(stream);
    if (!parser.ReadHeader()) {
        progress.Abort("GIF: not a GIF file or truncated header");
        return;
    }
    const TGifScreen& screen = parser.Screen();
    SetScreenParams(screen, params);
    const TRGB bg = params.GifBackground;

    progress.SetTotal(count);
    if (!st || paramsOnly) {
        st = std::make_unique<TGifComposeState>();
        st->Count = count;
    } else {
        // Go on after the last frame drawn, with the parameters it left.
        params.GifComments = st->Comments;
        SetFrameParams(screen, st->Last, params);
        stream.Seek(start + st->Next);
    }
    TGifComposeState& c = *st;
    TCanvas& canvas = c.Canvas;
    TGifFrame frame;
    for (int i = c.Index + 1; i <= index; ++i) {
        if (progress.Aborted()) return;
        if (!parser.NextFrame(frame, &params.GifComments)) {
            progress.Abort("GIF: frame " + std::to_string(i) + " is missing");
            return;
        }
        SetFrameParams(screen, frame, params);
        const int cw = std::max(screen.Width, frame.Width),
                  ch = std::max(screen.Height, frame.Height);
        if (paramsOnly) {
            canvas.Width = std::max(canvas.Width, cw);
            canvas.Height = std::max(canvas.Height, ch);
            c.Last = frame;
            if (!parser.SkipImageData()) break;
            continue;
        }
        c.Work += int64_t(frame.Width) * frame.Height + 1;
        if (c.Work > kComposeBudget) {
            progress.Abort("GIF: animation too large to compose");
            return;
        }
        // The previous frame's disposal.
        if (i > 0) {
            if (c.PrevDisposal == 3) {
                if (c.Saved.Valid) c.Saved.Restore(canvas);
            } else if (c.PrevDisposal == 2) {
                for (int y = c.PrevRect.y; y < c.PrevRect.y + c.PrevRect.height; ++y) {
                    const size_t at = size_t(y) * size_t(canvas.Width);
                    for (int x = c.PrevRect.x; x < c.PrevRect.x + c.PrevRect.width; ++x) {
                        uint8_t* p = &canvas.Bgr[(at + size_t(x)) * 3];
                        p[0] = bg.b;
                        p[1] = bg.g;
                        p[2] = bg.r;
                        canvas.Alpha[at + size_t(x)] = 0;
                    }
                }
            }
        }
        if (!canvas.Grow(cw, ch, bg, progress)) return;
        const TImgRect rect = canvas.Clip(frame.Left, frame.Top, frame.Width, frame.Height);
        c.Saved.Valid = false;
        if (frame.Disposal() == 3) c.Saved.Save(canvas, rect);

        TGifDecoded dec;
        if (!GifDecodeFrame(stream, parser, frame, params, progress, dec)) return;
        DrawFrame(canvas, frame, dec, params.Palette);
        c.PrevRect = rect;
        c.PrevDisposal = frame.Disposal();
        c.Index = i;
        c.Last = frame;
        c.Next = stream.Position() - start;
        c.Comments = params.GifComments;
        progress.Report(i + 1);
    }
    const std::vector<TRGB>& pal = params.Palette;
    const bool lastBilevel =
        pal.size() == 2 && pal[0] == TRGB{0, 0, 0} && pal[1] == TRGB{255, 255, 255};
    // The rest of the file: its comments (the file's whole list, once known).
    if (c.HaveAllComments) {
        params.GifComments = c.AllComments;
    } else {
        for (int i = index + 1; i < count; ++i)
            if (!parser.NextFrame(frame, &params.GifComments) || !parser.SkipImageData()) break;
        parser.NextFrame(frame, &params.GifComments);  // comments after the last image block
        if (!paramsOnly) {
            c.AllComments = params.GifComments;
            c.HaveAllComments = true;
        }
    }

    params.SetImageCount(count);
    params.ImageIndex = index;
    params.Width = params.OriginalWidth = canvas.Width;
    params.Height = params.OriginalHeight = canvas.Height;
    params.GifDisposal = 2;
    params.GifLeft = params.GifTop = 0;
    if (paramsOnly) return;

    bool opaque = true, blackWhite = true;
    for (size_t p = 0; p < canvas.Alpha.size(); ++p) {
        if (canvas.Alpha[p] != 255) opaque = false;
        const uint8_t* px = &canvas.Bgr[p * 3];
        if (!((px[0] == 0 && px[1] == 0 && px[2] == 0) ||
              (px[0] == 255 && px[1] == 255 && px[2] == 255)))
            blackWhite = false;
    }
    if (!bitmap.Allocate(canvas.Width, canvas.Height, img24RGB)) {
        progress.Abort("GIF: not enough memory for the animation");
        return;
    }
    for (int y = 0; y < canvas.Height; ++y)
        std::memcpy(bitmap.ScanLine(y), &canvas.Bgr[size_t(y) * size_t(canvas.Width) * 3],
                    size_t(canvas.Width) * 3);
    if (!opaque) {
        TImgBitmap& a = bitmap.AlphaChannel();
        for (int y = 0; y < canvas.Height; ++y)
            std::memcpy(a.ScanLine(y), &canvas.Alpha[size_t(y) * size_t(canvas.Width)],
                        size_t(canvas.Width));
    }
    // A black-and-white animation stays 1-bit; any other result keeps its colours in 24 bits.
    if (lastBilevel && opaque && blackWhite) {
        bitmap.SetPixelFormat(img1g);
        params.BitsPerSample = 1;
    } else {
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
    }
    if (!progress.Aborted()) progress.Report(count);
    if (cache && !progress.Aborted()) *cache = std::move(st);
}

void GifReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    GifComposeImage(stream, bitmap, params, progress, paramsOnly, nullptr);
}

void GifReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool paramsOnly,
                      std::unique_ptr<TImgReaderState>& state) {
    GifComposeImage(stream, bitmap, params, progress, paramsOnly, &state);
}

}  // namespace qm
