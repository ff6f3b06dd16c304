// WebP reader: the RIFF chunks through the demuxer, still pictures through the incremental decoder
// (so that rows are reported as they arrive and a cancel stops the work), animations through the
// animation decoder, which composes each frame over the canvas left by the frames before it.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/webp/webp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"
#include "proc/rotate.h"

namespace qm {
namespace {

// A RIFF file's size field is 32 bits wide: nothing larger can be a WebP file.
constexpr int64_t kMaxFileBytes = int64_t(UINT32_MAX) + 8;
// Pixels decoded while composing an animation, summed over its frames: past this a file is
// refused rather than keeping the machine busy for minutes.
constexpr int64_t kComposeBudget = int64_t(1) << 32;
// Bytes handed to the incremental decoder at a time.
constexpr size_t kFeedBytes = size_t(1) << 16;

struct TDemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using TDemux = std::unique_ptr<WebPDemuxer, TDemuxDeleter>;
struct TAnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using TAnimDecoder = std::unique_ptr<WebPAnimDecoder, TAnimDeleter>;
struct TIdecDeleter {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
using TIdec = std::unique_ptr<WebPIDecoder, TIdecDeleter>;

// The whole file from the stream's position; false (abort flag set) when it cannot be a WebP file.
bool ReadFile(TImgStream& stream, std::vector<uint8_t>& data, TProgressRec& progress) {
    const int64_t size = stream.Remaining();
    if (size < 12) {
        progress.Abort("WEBP: not a WebP file (too short)");
        return false;
    }
    if (size > kMaxFileBytes) {
        progress.Abort("WEBP: file too large");
        return false;
    }
    data.resize(size_t(size));
    if (!stream.ReadExact(data.data(), size)) {
        progress.Abort("WEBP: cannot read the file");
        return false;
    }
    if (std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WEBP", 4) != 0) {
        progress.Abort("WEBP: not a WebP file (no RIFF WEBP header)");
        return false;
    }
    return true;
}

// What the container says about the file.
struct TWebpInfo {
    int Width = 0, Height = 0;  // canvas
    int Frames = 0;
    bool Animated = false;
    bool Alpha = false;
    bool Lossless = false;  // a still picture coded losslessly
};

bool Demux(const std::vector<uint8_t>& data, TDemux& dmux, TWebpInfo& info,
           TProgressRec& progress) {
    WebPData wd{data.data(), data.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    dmux.reset(WebPDemuxPartial(&wd, &state));
    if (!dmux || state != WEBP_DEMUX_DONE) {
        progress.Abort(state == WEBP_DEMUX_PARSE_ERROR || !dmux ? "WEBP: damaged file structure"
                                                                : "WEBP: truncated file");
        return false;
    }
    const uint32_t flags = WebPDemuxGetI(dmux.get(), WEBP_FF_FORMAT_FLAGS);
    const uint32_t w = WebPDemuxGetI(dmux.get(), WEBP_FF_CANVAS_WIDTH);
    const uint32_t h = WebPDemuxGetI(dmux.get(), WEBP_FF_CANVAS_HEIGHT);
    const uint32_t frames = WebPDemuxGetI(dmux.get(), WEBP_FF_FRAME_COUNT);
    if (w == 0 || h == 0 || frames == 0) {
        progress.Abort("WEBP: the file holds no picture");
        return false;
    }
    if (frames > uint32_t(kWebpMaxFrames)) {
        progress.Abort("WEBP: too many frames (" + std::to_string(frames) + ")");
        return false;
    }
    if (!ImgSizeWithinLimit(w, h)) {
        progress.Abort("WEBP: image too large (" + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels)");
        return false;
    }
    info.Width = int(w);
    info.Height = int(h);
    info.Frames = int(frames);
    info.Animated = (flags & ANIMATION_FLAG) != 0;
    info.Alpha = (flags & ALPHA_FLAG) != 0;
    if (!info.Animated) {
        // A simple file has no flags: the bitstream itself tells whether it has alpha.
        WebPIterator it;
        if (WebPDemuxGetFrame(dmux.get(), 1, &it)) {
            info.Alpha = info.Alpha || it.has_alpha;
            WebPBitstreamFeatures features;
            info.Lossless =
                WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features) == VP8_STATUS_OK &&
                features.format == 2;
            WebPDemuxReleaseIterator(&it);
        }
    }
    return true;
}

std::vector<uint8_t> ChunkOf(const WebPDemuxer* dmux, const char* fourcc) {
    std::vector<uint8_t> out;
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(dmux, fourcc, 1, &it)) {
        if (it.chunk.bytes && it.chunk.size > 0)
            out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return out;
}

void ReadMetadata(const WebPDemuxer* dmux, TIOParams& params) {
    params.ResetInfo(kResetExif | kResetIcc | kResetXmp);
    params.IccProfile = ChunkOf(dmux, "ICCP");
    if (!params.ReadMetadata) return;
    const std::vector<uint8_t> exif = ChunkOf(dmux, "EXIF");
    if (!exif.empty()) ExifParseBlock(exif.data(), exif.size(), params, true);
    const std::vector<uint8_t> xmp = ChunkOf(dmux, "XMP ");
    params.XmpText.assign(xmp.begin(), xmp.end());
}

void SetParams(const TWebpInfo& info, TIOParams& params) {
    params.SetImageCount(info.Frames);
    SetReadSize(params, info.Width, info.Height);
    SetReadResolution(params);
    params.BitsPerSample = 8;
    params.SamplesPerPixel = info.Alpha ? 4 : 3;
    params.WebpAnimated = info.Animated;
    params.WebpLossless = info.Lossless;
    params.WebpFrameDuration = 0;
}

// Moves Width x Height pixels of Bpp bytes (blue, green, red[, alpha]) into Bitmap, with an alpha
// plane only when some pixel is not opaque.
bool StorePixels(const uint8_t* src, int width, int height, size_t stride, int bpp,
                 TImgBitmap& bitmap, const std::vector<uint8_t>& icc, TProgressRec& progress) {
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(width, height, img24RGB)) {
        progress.Abort("WEBP: not enough memory for the image");
        return false;
    }
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * stride;
        uint8_t* d = bitmap.ScanLine(y);
        if (bpp == 3) {
            std::memcpy(d, s, size_t(width) * 3);
            continue;
        }
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            opaque = opaque && s[3] == 255;
        }
    }
    if (!opaque) {
        TImgBitmap& a = bitmap.AlphaChannel();
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = src + size_t(y) * stride + 3;
            uint8_t* d = a.ScanLine(y);
            for (int x = 0; x < width; ++x, s += 4) d[x] = *s;
        }
    }
    bitmap.IccProfile() = icc;
    return true;
}

// A still picture, fed to the decoder piece by piece; progress counts decoded rows.
void DecodeStill(const std::vector<uint8_t>& data, TImgBitmap& bitmap, TIOParams& params,
                 const TWebpInfo& info, TProgressRec& progress) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        progress.Abort("WEBP: decoder version mismatch");
        return;
    }
    if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) {
        progress.Abort("WEBP: damaged bitstream header");
        return;
    }
    const int w = config.input.width, h = config.input.height;
    if (w != info.Width || h != info.Height) {
        progress.Abort("WEBP: the picture does not match the canvas size");
        return;
    }
    // Always with alpha: a lossless picture may make pixels transparent that its header calls
    // opaque, and the stored pixels hold what the file says.
    const int bpp = 4;
    std::vector<uint8_t> buf;
    buf.resize(size_t(w) * size_t(h) * size_t(bpp));
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = buf.data();
    config.output.u.RGBA.stride = w * bpp;
    config.output.u.RGBA.size = buf.size();
    config.options.use_threads = 0;

    TIdec idec(WebPIDecode(nullptr, 0, &config));
    if (!idec) {
        progress.Abort("WEBP: cannot start the decoder");
        return;
    }
    progress.SetTotal(int64_t(h) + 1);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t at = 0; at < data.size() && status == VP8_STATUS_SUSPENDED;) {
        const size_t n = std::min(kFeedBytes, data.size() - at);
        status = WebPIAppend(idec.get(), data.data() + at, n);
        at += n;
        int lastY = 0;
        if (WebPIDecGetRGB(idec.get(), &lastY, nullptr, nullptr, nullptr)) progress.Report(lastY);
        if (progress.Aborted()) return;
    }
    if (status != VP8_STATUS_OK) {
        progress.Abort(status == VP8_STATUS_SUSPENDED ? "WEBP: truncated picture data"
                                                      : "WEBP: damaged picture data");
        return;
    }
    idec.reset();
    if (!StorePixels(buf.data(), w, h, size_t(w) * size_t(bpp), bpp, bitmap, params.IccProfile,
                     progress))
        return;
    progress.Report(int64_t(h) + 1);
}

// Where an animation's decoding stopped, so that a later frame goes on from there.
struct TWebpAnimState final : TImgReaderState {
    std::vector<uint8_t> Data;  // the file: the decoder reads from it
    TAnimDecoder Decoder;
    int Index = -1;         // last frame composed
    int LastTimestamp = 0;  // end of that frame's display, in milliseconds
    int Duration = 0;       // its display time
    int64_t Work = 0;       // pixels decoded so far
};

void DecodeAnimation(std::vector<uint8_t>& data, TImgBitmap& bitmap, TIOParams& params,
                     const TWebpInfo& info, TProgressRec& progress,
                     std::unique_ptr<TImgReaderState>* cache) {
    const int index = params.ImageIndex;
    std::unique_ptr<TWebpAnimState> st;
    if (cache && *cache) {
        // A state left by an earlier read of the same bytes, stopped before Index (the decoder
        // hands out each canvas once: a state standing at Index cannot give it again).
        if (auto* a = dynamic_cast<TWebpAnimState*>(cache->get());
            a && a->Index < index && a->Data == data) {
            st.reset(a);
            cache->release();
        }
        cache->reset();
    }
    if (!st) {
        st = std::make_unique<TWebpAnimState>();
        st->Data.swap(data);
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) {
            progress.Abort("WEBP: decoder version mismatch");
            return;
        }
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        const WebPData wd{st->Data.data(), st->Data.size()};
        st->Decoder.reset(WebPAnimDecoderNew(&wd, &options));
        if (!st->Decoder) {
            progress.Abort("WEBP: cannot decode the animation");
            return;
        }
    }
    WebPAnimInfo ai;
    if (!WebPAnimDecoderGetInfo(st->Decoder.get(), &ai) || int(ai.canvas_width) != info.Width ||
        int(ai.canvas_height) != info.Height) {
        progress.Abort("WEBP: damaged animation header");
        return;
    }
    const int64_t area = int64_t(info.Width) * info.Height;
    progress.SetTotal(int64_t(index - st->Index) + 1);
    uint8_t* canvas = nullptr;
    int done = 0;
    while (st->Index < index) {
        if (progress.Aborted()) return;
        st->Work += area;
        if (st->Work > kComposeBudget) {
            progress.Abort("WEBP: animation too large to compose");
            return;
        }
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(st->Decoder.get(), &canvas, &timestamp) || !canvas) {
            progress.Abort("WEBP: frame " + std::to_string(st->Index + 1) + " cannot be decoded");
            return;
        }
        ++st->Index;
        st->Duration = std::max(0, timestamp - st->LastTimestamp);
        st->LastTimestamp = timestamp;
        progress.Report(++done);
    }
    if (!canvas) {
        progress.Abort("WEBP: frame " + std::to_string(index) + " cannot be decoded");
        return;
    }
    params.WebpFrameDuration = st->Duration;
    if (!StorePixels(canvas, info.Width, info.Height, size_t(info.Width) * 4, 4, bitmap,
                     params.IccProfile, progress))
        return;
    progress.Report(done + 1);
    if (cache && !progress.Aborted()) *cache = std::move(st);
}

void ReadWebp(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool paramsOnly, std::unique_ptr<TImgReaderState>* cache) {
    std::vector<uint8_t> data;
    if (!ReadFile(stream, data, progress)) return;
    TDemux dmux;
    TWebpInfo info;
    if (!Demux(data, dmux, info, progress)) return;
    ReadMetadata(dmux.get(), params);
    const int index = params.ImageIndex;
    SetParams(info, params);
    params.ImageIndex = index;
    if (index < 0 || index >= info.Frames) {
        progress.Abort("WEBP: frame " + std::to_string(index) + " does not exist");
        return;
    }
    if (paramsOnly) return;
    dmux.reset();
    if (info.Animated) {
        DecodeAnimation(data, bitmap, params, info, progress, cache);
    } else {
        DecodeStill(data, bitmap, params, info, progress);
    }
    if (progress.Aborted()) return;
    if (params.AutoOrientation && params.ExifPresent) {
        const int o = params.ExifInfo.Orientation();
        if (o >= 2 && o <= 8) {
            OrientUpright(bitmap, o);
            params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
            SetReadSize(params, bitmap.Width(), bitmap.Height());
        }
    }
}

void Guarded(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly, std::unique_ptr<TImgReaderState>* cache) {
    try {
        ReadWebp(stream, bitmap, params, progress, paramsOnly, cache);
    } catch (const std::bad_alloc&) {
        progress.Abort("WEBP: not enough memory");
    } catch (const std::exception& ex) {
        progress.Abort(std::string("WEBP: ") + ex.what());
    }
}

}  // namespace

void WebpReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly) {
    Guarded(stream, bitmap, params, progress, paramsOnly, nullptr);
}

void WebpReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress, bool paramsOnly,
                       std::unique_ptr<TImgReaderState>& state) {
    Guarded(stream, bitmap, params, progress, paramsOnly, &state);
}

int WebpCountPages(TImgStream& stream) {
    try {
        bool aborted = false;
        TProgressRec quiet;
        quiet.Aborting = &aborted;
        std::vector<uint8_t> data;
        if (!ReadFile(stream, data, quiet)) return 0;
        TDemux dmux;
        TWebpInfo info;
        if (!Demux(data, dmux, info, quiet)) return 0;
        return info.Frames;
    } catch (...) {
        return 0;
    }
}

}  // namespace qm
