// WebP writer: one picture through the encoder, merged pages through the animation encoder; the
// ICC profile, EXIF and XMP chunks are added by the muxer (which then writes the extended header).
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/coders/exif_write.h"
#include "codecs/webp/webp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "proc/colour_profile.h"

namespace qm {
namespace {

// Takes the encoder's percentages and tells it to stop once the run is cancelled.
int ProgressHook(int percent, const WebPPicture* picture) {
    // The encoder passes back the picture it is working on, whose user_data holds the TProgressRec
    // set by the caller. Returning 0 makes libwebp stop with VP8_ENC_ERROR_USER_ABORT. The second
    // test catches a cancel raised while Report ran.
    auto* progress = static_cast<TProgressRec*>(picture->user_data);
    if (progress->Aborted()) return 0;
    progress->Report(percent);
    return progress->Aborted() ? 0 : 1;
}

// The picture's pixels as packed A, R, G, B words (alpha 255 without an alpha channel), Width
// words per row, placed at the top-left of a Stride-wide area.
bool ToArgb(const TImgBitmap& source, uint32_t* out, int stride, TProgressRec& progress) {
    // Only a copy is converted to 24-bit RGB, so the caller's bitmap keeps its format. The alpha
    // plane is still taken from the source.
    const TImgBitmap* src = &source;
    TImgBitmap converted;
    if (source.PixelFormat() != img24RGB) {
        converted.AssignImage(source);
        converted.SetPixelFormat(img24RGB);
        if (converted.PixelFormat() != img24RGB || converted.IsEmpty()) {
            progress.Abort("WEBP: cannot convert the image to colour");
            return false;
        }
        src = &converted;
    }
    const TImgBitmap* alpha = source.AlphaChannelOrNone();
    // A fully opaque alpha plane is dropped, so every word gets alpha 255 without reading it.
    if (alpha && alpha->AlphaFull()) alpha = nullptr;
    for (int y = 0; y < src->Height(); ++y) {
        const uint8_t* s = src->ScanLine(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        uint32_t* d = out + size_t(y) * size_t(stride);
        // Scanlines hold blue, green, red in that order. For example, blue 10, green 20, red 30
        // with alpha 128 packs to 0x801E140A. Only the image's own width and height are written,
        // so any wider or taller part of the area keeps what the caller put there.
        for (int x = 0; x < src->Width(); ++x, s += 3) {
            const uint32_t av = a ? a[x] : 255u;
            d[x] = (av << 24) | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
        }
    }
    return true;
}

// Owns a WebPPicture: initialised on construction and freed on destruction. Copying is deleted
// because two copies would free the same pixel buffer twice.
struct TPicture {
    WebPPicture Pic;
    TPicture() { WebPPictureInit(&Pic); }
    ~TPicture() { WebPPictureFree(&Pic); }
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
};

// Collects the encoded bytes in memory. They stay valid until this object is destroyed, which is
// after Finish has copied or written them.
struct TMemoryWriter {
    WebPMemoryWriter W;
    TMemoryWriter() { WebPMemoryWriterInit(&W); }
    ~TMemoryWriter() { WebPMemoryWriterClear(&W); }
    TMemoryWriter(const TMemoryWriter&) = delete;
    TMemoryWriter& operator=(const TMemoryWriter&) = delete;
};

struct TMuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};
struct TAnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// Owns the bytes returned by WebPMuxAssemble or WebPAnimEncoderAssemble and releases them on
// destruction.
struct TWebpData {
    WebPData D;
    TWebpData() { WebPDataInit(&D); }
    ~TWebpData() { WebPDataClear(&D); }
    TWebpData(const TWebpData&) = delete;
    TWebpData& operator=(const TWebpData&) = delete;
};

// VP8_ENC_ERROR_USER_ABORT is the code the encoder reports after ProgressHook returns 0.
const char* EncoderError(WebPEncodingError e) {
    switch (e) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "WEBP: not enough memory to encode";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "WEBP: image size not supported";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "WEBP: image too complex for a lossy file at this quality";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "WEBP: file would be larger than 4 GB";
        case VP8_ENC_ERROR_USER_ABORT:
            return "WEBP: cancelled";
        default:
            return "WEBP: the encoder failed";
    }
}

// Encoder settings from Params: lossless (exact, so the colour under transparent pixels stays)
// or lossy at WebpQuality, method 4.
bool MakeConfig(const TIOParams& params, WebPConfig& config, TProgressRec& progress) {
    if (!WebPConfigInit(&config)) {
        progress.Abort("WEBP: encoder version mismatch");
        return false;
    }
    // Method 4 sits in the middle of libwebp's 0..6 range, which trades encoding time against
    // size. In lossless mode, quality sets compression effort rather than fidelity.
    config.method = 4;
    if (params.WebpLossless) {
        config.lossless = 1;
        config.exact = 1;
        config.quality = 75;
    } else {
        // Out-of-range settings are pulled into 1..100: 0 becomes 1, 150 becomes 100.
        config.quality = float(std::clamp(params.WebpQuality, 1, 100));
    }
    config.thread_level = 0;
    if (!WebPValidateConfig(&config)) {
        progress.Abort("WEBP: invalid encoder settings");
        return false;
    }
    return true;
}

// Returns true and aborts the run when a side exceeds kWebpMaxSide. The message names the larger
// side, so 20000 x 100 reports "a side of 20000 pixels".
bool SideTooLarge(int width, int height, TProgressRec& progress) {
    if (width > kWebpMaxSide || height > kWebpMaxSide) {
        progress.Abort("WEBP: a side of " + std::to_string(std::max(width, height)) +
                       " pixels is more than a WebP file can hold (" +
                       std::to_string(kWebpMaxSide) + ")");
        return true;
    }
    return false;
}

// The metadata chunks of a file.
struct TChunks {
    std::vector<uint8_t> Icc, Exif;
    std::string Xmp;
    bool Empty() const { return Icc.empty() && Exif.empty() && Xmp.empty(); }
};

// A profile in the parameters takes precedence over the bitmap's. Building the EXIF block writes
// the pixel size into the caller's Params.ExifInfo. WithIcc is false for animations, whose profile
// is chosen by SharedProfile.
TChunks ChunksOf(const TImgBitmap& bitmap, TIOParams& params, bool withIcc) {
    TChunks c;
    if (withIcc) c.Icc = !params.IccProfile.empty() ? params.IccProfile : bitmap.IccProfile();
    if (params.ExifPresent) {
        // The EXIF block states the pixel size written.
        params.ExifInfo.SetLong(edExif, kExifTagPixelXDimension, uint32_t(bitmap.Width()));
        params.ExifInfo.SetLong(edExif, kExifTagPixelYDimension, uint32_t(bitmap.Height()));
        c.Exif = ExifBuildBlock(params, false);
    }
    c.Xmp = params.XmpText;
    return c;
}

// Writes File with the chunks of Chunks added.
void Finish(TImgStream& stream, const uint8_t* file, size_t size, const TChunks& chunks,
            TProgressRec& progress) {
    // With no metadata, the encoder's output is written as it is and no muxer is created.
    if (chunks.Empty()) {
        CheckedWrite(stream, file, int64_t(size), progress);
        return;
    }
    const WebPData in{file, size};
    // The final 1 makes the muxer copy the bytes, so it does not depend on the input buffer
    // staying alive.
    std::unique_ptr<WebPMux, TMuxDeleter> mux(WebPMuxCreate(&in, 1));
    if (!mux) {
        progress.Abort("WEBP: cannot add the metadata chunks");
        return;
    }
    auto set = [&](const char* fourcc, const void* data, size_t n) {
        // Absent metadata adds no empty chunk.
        if (n == 0) return true;
        const WebPData chunk{static_cast<const uint8_t*>(data), n};
        return WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
    };
    if (!set("ICCP", chunks.Icc.data(), chunks.Icc.size()) ||
        !set("EXIF", chunks.Exif.data(), chunks.Exif.size()) ||
        !set("XMP ", chunks.Xmp.data(), chunks.Xmp.size())) {
        progress.Abort("WEBP: cannot add the metadata chunks");
        return;
    }
    TWebpData out;
    // Assembling with extra chunks makes the muxer write the extended header that announces them.
    if (WebPMuxAssemble(mux.get(), &out.D) != WEBP_MUX_OK) {
        progress.Abort("WEBP: cannot assemble the file");
        return;
    }
    CheckedWrite(stream, out.D.bytes, int64_t(out.D.size), progress);
}

// Validates size and settings first, then fills a picture, encodes it into memory, and adds the
// metadata chunks afterwards. This order is needed because the encoder output carries no chunks of
// its own.
void WriteOne(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("WEBP: no image to write");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    if (SideTooLarge(w, h, progress)) return;
    WebPConfig config;
    if (!MakeConfig(params, config, progress)) return;

    TPicture pic;
    pic.Pic.width = w;
    pic.Pic.height = h;
    // ARGB input. The lossy encoder converts it to YUV internally.
    pic.Pic.use_argb = 1;
    if (!WebPPictureAlloc(&pic.Pic)) {
        progress.Abort("WEBP: not enough memory for the picture");
        return;
    }
    if (!ToArgb(bitmap, pic.Pic.argb, pic.Pic.argb_stride, progress)) return;
    TMemoryWriter writer;
    pic.Pic.writer = WebPMemoryWrite;
    pic.Pic.custom_ptr = &writer.W;
    pic.Pic.progress_hook = ProgressHook;
    pic.Pic.user_data = &progress;
    progress.SetTotal(100);
    if (!WebPEncode(&config, &pic.Pic)) {
        progress.Abort(EncoderError(pic.Pic.error_code));
        return;
    }
    // A cancel raised during the last report may leave the run aborted even though encoding
    // succeeded; nothing is written then.
    if (progress.Aborted()) return;
    Finish(stream, writer.W.mem, writer.W.size, ChunksOf(bitmap, params, true), progress);
}

// The profile every image carries (the bitmap's, or the parameters' when they name one); when
// the images differ, each is converted to sRGB and none is stored.
std::vector<uint8_t> SharedProfile(std::vector<TImgMultiImage>& images) {
    auto profileOf = [](const TImgMultiImage& m) -> const std::vector<uint8_t>& {
        return !m.Params->IccProfile.empty() ? m.Params->IccProfile : m.Bitmap->IccProfile();
    };
    // Needs at least one image; WriteAnimation checks this before calling.
    const std::vector<uint8_t>& first = profileOf(images[0]);
    bool same = true;
    // For example, one image with a profile and one without counts as different: both are
    // converted and no profile is stored.
    for (const TImgMultiImage& m : images) same = same && profileOf(m) == first;
    if (same) return first;
    for (TImgMultiImage& m : images) {
        // The parameters' profile is copied into the bitmap so the conversion starts from the
        // profile the image is said to have.
        if (m.Bitmap->IccProfile().empty() && !m.Params->IccProfile.empty())
            m.Bitmap->IccProfile() = m.Params->IccProfile;
        MatchProfileToOutput(*m.Bitmap, TProfileTarget{});
        m.Params->IccProfile.clear();
    }
    return {};
}

void WriteAnimation(TImgStream& stream, std::vector<TImgMultiImage>& images,
                    TProgressRec& progress) {
    if (images.empty()) {
        progress.Abort("WEBP: no image to write");
        return;
    }
    // Width and height are maximised separately: pages of 100 x 50 and 60 x 80 give a 100 x 80
    // canvas.
    int cw = 0, ch = 0;
    for (const TImgMultiImage& m : images) {
        if (!m.Bitmap || !m.Params || m.Bitmap->IsEmpty()) {
            progress.Abort("WEBP: no image to write");
            return;
        }
        cw = std::max(cw, m.Bitmap->Width());
        ch = std::max(ch, m.Bitmap->Height());
    }
    if (SideTooLarge(cw, ch, progress)) return;
    TIOParams& first = *images[0].Params;
    WebPConfig config;
    if (!MakeConfig(first, config, progress)) return;
    // SharedProfile may convert the bitmaps, so it runs only after every image and the settings
    // have been accepted.
    const std::vector<uint8_t> icc = SharedProfile(images);

    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) {
        progress.Abort("WEBP: encoder version mismatch");
        return;
    }
    // A loop count of 0 makes the animation repeat forever.
    options.anim_params.loop_count = 0;
    options.anim_params.bgcolor = 0;  // transparent, as the canvas outside smaller pages
    std::unique_ptr<WebPAnimEncoder, TAnimEncoderDeleter> enc(WebPAnimEncoderNew(cw, ch, &options));
    if (!enc) {
        progress.Abort("WEBP: not enough memory for the animation encoder");
        return;
    }
    // Each page's encoding reports 0..100 within its share of the run.
    const int n = int(images.size());
    // Each page has 100 steps of the total, so three pages run from 0 to 300.
    progress.SetTotal(int64_t(n) * 100);
    int timestamp = 0;
    for (int k = 0; k < n; ++k) {
        if (progress.Aborted()) return;
        const TImgBitmap& b = *images[size_t(k)].Bitmap;
        TPicture pic;
        pic.Pic.width = cw;
        pic.Pic.height = ch;
        pic.Pic.use_argb = 1;
        if (!WebPPictureAlloc(&pic.Pic)) {
            progress.Abort("WEBP: not enough memory for the picture");
            return;
        }
        // The canvas is cleared to transparent black first, because ToArgb writes only the page's
        // own area. A smaller page then leaves the rest transparent.
        for (int y = 0; y < ch; ++y)
            std::fill_n(pic.Pic.argb + size_t(y) * size_t(pic.Pic.argb_stride), size_t(cw), 0u);
        if (!ToArgb(b, pic.Pic.argb, pic.Pic.argb_stride, progress)) return;
        // A per-page copy of the progress record. Its 0..100 reports map onto page k's share of
        // the run: for example, the second page (k = 1) at 40% reports 140.
        TProgressRec frameProgress = progress;
        frameProgress.OnProgress = [&progress, k](int percent) {
            progress.Report(int64_t(k) * 100 + percent);
        };
        frameProgress.SetTotal(100);
        frameProgress.LastPercent = -1;
        pic.Pic.progress_hook = ProgressHook;
        pic.Pic.user_data = &frameProgress;
        // The timestamp passed in is when the frame starts, in milliseconds since the first frame.
        if (!WebPAnimEncoderAdd(enc.get(), &pic.Pic, timestamp, &config)) {
            // After a cancel, the existing abort message is kept; otherwise the encoder's own
            // error text is added when it gives one.
            if (!progress.Aborted()) {
                const char* why = WebPAnimEncoderGetError(enc.get());
                progress.Abort(std::string("WEBP: page ") + std::to_string(k + 1) +
                               " cannot be encoded" + (why && *why ? std::string(": ") + why : ""));
            }
            return;
        }
        const int ms = images[size_t(k)].Params->WebpFrameDuration;
        // For example, durations 0 and 200 give frame starts of 0 and 500, and an end time of 700.
        timestamp += ms > 0 ? ms : kWebpDefaultFrameMs;
    }
    if (progress.Aborted()) return;
    TWebpData out;
    // Adding a null frame sets the end time, which gives the last frame its display time before
    // the animation is assembled.
    if (!WebPAnimEncoderAdd(enc.get(), nullptr, timestamp, nullptr) ||
        !WebPAnimEncoderAssemble(enc.get(), &out.D)) {
        progress.Abort("WEBP: cannot assemble the animation");
        return;
    }
    // ChunksOf has already built EXIF from the first bitmap's size. It is rebuilt here with the
    // canvas size, and the shared profile replaces the ICC chunk.
    TChunks chunks = ChunksOf(*images[0].Bitmap, first, false);
    chunks.Icc = icc;
    if (first.ExifPresent) {
        // The EXIF block states the canvas size.
        first.ExifInfo.SetLong(edExif, kExifTagPixelXDimension, uint32_t(cw));
        first.ExifInfo.SetLong(edExif, kExifTagPixelYDimension, uint32_t(ch));
        chunks.Exif = ExifBuildBlock(first, false);
    }
    Finish(stream, out.D.bytes, out.D.size, chunks, progress);
}

}  // namespace

void WebpWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
    // Allocation failures and other standard exceptions become abort messages, so no exception
    // reaches the caller.
    try {
        WriteOne(stream, bitmap, params, progress);
    } catch (const std::bad_alloc&) {
        progress.Abort("WEBP: not enough memory");
    } catch (const std::exception& ex) {
        progress.Abort(std::string("WEBP: ") + ex.what());
    }
}

void WebpWriteImages(TImgStream& stream, std::vector<TImgMultiImage>& images,
                     TProgressRec& progress) {
    // Same exception handling as the single-picture writer.
    try {
        WriteAnimation(stream, images, progress);
    } catch (const std::bad_alloc&) {
        progress.Abort("WEBP: not enough memory");
    } catch (const std::exception& ex) {
        progress.Abort(std::string("WEBP: ") + ex.what());
    }
}

}  // namespace qm
