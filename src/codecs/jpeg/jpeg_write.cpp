#include "codecs/jpeg/jpeg_write.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_error.h"
#include "codecs/jpeg/jpeg_exif.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "image/arith.h"
#include "image/global_settings.h"
#include "proc/colour_profile.h"

#include <jerror.h>

namespace qm {

int JpegWrittenDensity(int dpi, int fallback) {
    return ClampTo(dpi > 0 ? dpi : fallback, 1, 65535);
}

namespace {

// The library's compressor with everything it points to; destroyed in every case.
struct TCompressor {
    jpeg_compress_struct cinfo{};
    jpeg::TErrorMgr err{};
    jpeg::TDestMgr dest{};
    std::vector<uint8_t> buffer;

    TCompressor() = default;
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;
    ~TCompressor() { jpeg_destroy_compress(&cinfo); }
};

// After a failed library call: "too few scanlines" and a short write (already recorded by the
// checked write) only set the abort flag; every other error also raises.
void LibraryFailed(TProgressRec& progress, const TCompressor& c) {
    if (c.err.tooFewScanlines || c.err.pub.msg_code == JERR_FILE_WRITE) {
        progress.Abort();
        return;
    }
    const std::string message = c.err.message;
    progress.Abort("JPEG: " + message);
    throw EImgJpegException(message);
}

// Pixel-format preparation of the writer: each row as blue, green, red bytes. An img24RGB
// bitmap's rows are used in place; 1-bit rows are expanded into a row buffer; any other format is
// first copied into a temporary img24RGB bitmap. An alpha plane is blended over white into the
// row buffer (c = 255 + floor((P - 255) * A / 256)), leaving the bitmap unchanged.
class TJpegRowSource {
  public:
    // False when the temporary copy cannot be made.
    bool Init(const TImgBitmap& bitmap) {
        width_ = bitmap.Width();
        pixels_ = &bitmap;
        const ImgPixelFormat f = bitmap.PixelFormat();
        if (f != img24RGB && f != img1g) {
            try {
                temp_ = std::make_unique<TImgBitmap>();
                temp_->AssignImage(bitmap);
                temp_->SetPixelFormat(img24RGB);
            } catch (const std::bad_alloc&) {
                return false;
            } catch (const EImgError&) {
                return false;
            }
            if (temp_->Width() != width_ || temp_->PixelFormat() != img24RGB) return false;
            pixels_ = temp_.get();
        }
        oneBit_ = f == img1g;
        alpha_ = bitmap.AlphaChannelOrNone();
        if (alpha_ != nullptr && (alpha_->PixelFormat() != img8g || alpha_->Width() != width_ ||
                                  alpha_->Height() != bitmap.Height())) {
            throw EImgError("Invalid Alpha channel");
        }
        if (oneBit_ || alpha_ != nullptr) row_.resize(size_t(width_) * 3);
        return true;
    }

    const uint8_t* Row(int y) {
        const uint8_t* src = pixels_->ScanLine(y);
        if (oneBit_) {
            for (int x = 0; x < width_; ++x) {
                const uint8_t v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                row_[size_t(x) * 3] = row_[size_t(x) * 3 + 1] = row_[size_t(x) * 3 + 2] = v;
            }
            src = row_.data();
        }
        if (alpha_ == nullptr) return src;
        const uint8_t* a = alpha_->ScanLine(y);
        uint8_t* out = row_.data();
        for (int x = 0; x < width_; ++x) {
            const int av = a[x];
            for (int c = 0; c < 3; ++c) {
                const int d = (static_cast<int>(src[x * 3 + c]) - 255) * av * 1024;
                out[x * 3 + c] = static_cast<uint8_t>(255 + (d >> 18));  // arithmetic shift floors
            }
        }
        return out;
    }

  private:
    const TImgBitmap* pixels_ = nullptr;
    std::unique_ptr<TImgBitmap> temp_;
    const TImgBitmap* alpha_ = nullptr;
    std::vector<uint8_t> row_;
    int width_ = 0;
    bool oneBit_ = false;
};

J_DCT_METHOD DctMethod(int v) {
    switch (v) {
        case 1:
            return JDCT_IFAST;
        case 2:
            return JDCT_FLOAT;
        default:
            return JDCT_ISLOW;
    }
}

// The compressor run shared by whole images and row sources: Row(y) gives row y as blue,
// green, red bytes, asked for in order.
template <typename RowFn>
void WriteRows(TImgStream& stream, int width, int height, TIOParams& params, TProgressRec& progress,
               const std::vector<uint8_t>& icc, RowFn&& rowOf) {
    jpeg::TCompressSetup setup{};
    setup.width = width;
    setup.height = height;
    setup.inColorSpace = JCS_EXT_BGR;  // rows go to the library in blue, green, red order
    setup.inputComponents = 3;
    switch (params.JpegColorSpace) {
        case 1:
            setup.storedColorSpace = JCS_GRAYSCALE;
            break;
        case 2:
            setup.storedColorSpace = JCS_YCbCr;
            break;
        case 3:
            setup.storedColorSpace = JCS_CMYK;
            break;
        case 4:
            setup.storedColorSpace = JCS_YCCK;
            break;
        default:
            setup.storedColorSpace = JCS_RGB;
            break;
    }
    const bool cmykInput = setup.storedColorSpace == JCS_CMYK || setup.storedColorSpace == JCS_YCCK;
    if (cmykInput) {
        setup.inColorSpace = JCS_CMYK;
        setup.inputComponents = 4;
    }
    setup.quality = ClampTo(params.JpegQuality, 1, 100);
    setup.dctMethod = DctMethod(params.JpegDctMethod);
    setup.optimizeCoding = params.JpegOptimalHuffman;
    setup.smoothing = ClampTo(params.JpegSmoothing, 0, 100);
    switch (params.JpegSampling) {
        case 0:
            setup.lumaH = 2, setup.lumaV = 1;
            break;
        case 2:
            setup.lumaH = 1, setup.lumaV = 1;
            break;
        default:
            setup.lumaH = 2, setup.lumaV = 2;
            break;
    }
    setup.forceJfif = setup.storedColorSpace == JCS_CMYK;
    const TImgGlobalSettings& g = ImgGlobalSettings();
    setup.densityX = JpegWrittenDensity(params.DpiX, g.DefaultDpiX);
    setup.densityY = JpegWrittenDensity(params.DpiY, g.DefaultDpiY);
    setup.progressive = params.JpegProgressive;

    auto c = std::make_unique<TCompressor>();
    j_compress_ptr cinfo = &c->cinfo;
    jpeg::InitErrorMgr(reinterpret_cast<j_common_ptr>(cinfo), c->err);
    if (!jpeg::TryCreateCompress(cinfo)) return LibraryFailed(progress, *c);
    c->buffer.resize(jpeg::kBufferSize);
    jpeg::InitDest(cinfo, c->dest, stream, progress, c->buffer.data());
    if (!jpeg::TrySetupCompress(cinfo, &setup)) return LibraryFailed(progress, *c);
    if (!jpeg::TryStartCompress(cinfo)) return LibraryFailed(progress, *c);

    // The profile goes out as APP2 chunks in place of any APP2 markers carried over, provided it
    // describes the stored colour model (a grey profile never goes with colour data, nor the
    // reverse).
    const TIccModel stored = setup.storedColorSpace == JCS_GRAYSCALE ? TIccModel::Gray
                             : cmykInput                             ? TIccModel::Cmyk
                                                                     : TIccModel::Rgb;
    if (JpegIsValidIccProfile(icc) && IccModelOf(icc) == stored) {
        std::erase_if(params.JpegMarkers,
                      [](const TJpegMarker& m) { return m.Marker == kJpegApp2; });
        for (TJpegMarker& m : JpegMakeIccChunks(icc)) params.JpegMarkers.push_back(std::move(m));
    }
    JpegSortMarkers(params.JpegMarkers);
    for (const TJpegMarker& m : params.JpegMarkers) {
        // The library writes its own Adobe marker; a segment cannot hold more than 65533 bytes.
        if (m.Marker == kJpegApp14 || m.Data.size() > kJpegMaxMarkerData) continue;
        if (!jpeg::TryWriteMarker(cinfo, m.Marker, m.Data.data(),
                                  static_cast<unsigned>(m.Data.size())))
            return LibraryFailed(progress, *c);
    }

    progress.SetTotal(height);
    if (!cmykInput) {
        for (int y = 0; y < height && !progress.Aborted(); ++y) {
            JSAMPROW row = const_cast<JSAMPROW>(rowOf(y));
            if (!jpeg::TryWriteScanlines(cinfo, &row, 1)) return LibraryFailed(progress, *c);
            progress.Report(y + 1);
        }
    } else {
        // CMYK: a strip of rows at a time through the global RGB -> CMYK conversion.
        const int stripRows = std::clamp(262144 / width, 1, 256);
        std::vector<uint8_t> bgr(size_t(width) * 3 * stripRows);
        std::vector<uint8_t> cmyk(size_t(width) * 4 * stripRows);
        std::vector<JSAMPROW> rows(static_cast<size_t>(stripRows));
        for (int y = 0; y < height && !progress.Aborted();) {
            const int n = std::min(stripRows, height - y);
            for (int i = 0; i < n; ++i) {
                std::memcpy(bgr.data() + size_t(i) * width * 3, rowOf(y + i), size_t(width) * 3);
                rows[i] = cmyk.data() + size_t(i) * width * 4;
            }
            ImgRgbToCmykPixels(bgr.data(), cmyk.data(), int64_t(width) * n);
            if (!jpeg::TryWriteScanlines(cinfo, rows.data(), static_cast<JDIMENSION>(n)))
                return LibraryFailed(progress, *c);
            y += n;
            progress.Report(y);
        }
    }
    if (progress.Aborted()) return;  // cancelled: the compressor is abandoned unfinished
    if (!jpeg::TryFinishCompress(cinfo)) return LibraryFailed(progress, *c);
}

}  // namespace

void JpegWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
               TProgressRec& progress) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (bitmap.IsEmpty() || width <= 0 || height <= 0) {
        progress.Abort("JPEG: the image is empty");
        return;
    }
    TJpegRowSource source;
    if (!source.Init(bitmap)) {
        progress.Abort("JPEG: not enough memory to prepare the pixels");
        return;
    }
    WriteRows(stream, width, height, params, progress, params.IccProfile,
              [&](int y) { return source.Row(y); });
}

void JpegWriteRows(TImgStream& stream, int width, int height, TIOParams& params,
                   TProgressRec& progress, const std::function<const uint8_t*(int y)>& rowOf) {
    if (width <= 0 || height <= 0) {
        progress.Abort("JPEG: the image is empty");
        return;
    }
    try {
        JpegPrepareMarkers(params);
        WriteRows(stream, width, height, params, progress, params.IccProfile, rowOf);
    } catch (const EImgJpegException&) {
        // The abort flag and the library's message are already recorded.
    } catch (const EImgError& e) {
        progress.Abort(std::string("JPEG: ") + e.what());
    }
}

void JpegPrepareMarkers(TIOParams& params) {
    const TImgGlobalSettings& g = ImgGlobalSettings();
    std::vector<TJpegMarker>& markers = params.JpegMarkers;
    JpegUpdatePhotoshopResolution(markers, JpegWrittenDensity(params.DpiX, g.DefaultDpiX),
                                  JpegWrittenDensity(params.DpiY, g.DefaultDpiY));
    if (params.ExifPresent) {
        std::vector<uint8_t> block = JpegBuildExifBlock(params);
        auto old = std::find_if(markers.begin(), markers.end(), JpegIsExifMarker);
        if (old != markers.end()) markers.erase(old);
        if (!block.empty() && block.size() <= kJpegMaxMarkerData) {
            markers.push_back(TJpegMarker{kJpegApp1, std::move(block)});
        }
    }
    auto xmp = std::find_if(markers.begin(), markers.end(), JpegIsXmpMarker);
    if (xmp != markers.end()) markers.erase(xmp);
    if (!params.XmpText.empty() &&
        kJpegXmpHeaderSize + params.XmpText.size() <= kJpegMaxMarkerData) {
        TJpegMarker m{kJpegApp1, {}};
        m.Data.assign(kJpegXmpHeader, kJpegXmpHeader + kJpegXmpHeaderSize);
        m.Data.insert(m.Data.end(), params.XmpText.begin(), params.XmpText.end());
        markers.push_back(std::move(m));
    }
}

void JpegWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
    try {
        // The pixels arrive prepared: the descriptor asks the dispatcher for img24RGB or img1g.
        if (params.ExifPresent && !bitmap.IsEmpty()) {  // EXIF states the written pixel size
            params.ExifInfo.SetLong(edExif, kExifTagPixelXDimension,
                                    static_cast<uint32_t>(bitmap.Width()));
            params.ExifInfo.SetLong(edExif, kExifTagPixelYDimension,
                                    static_cast<uint32_t>(bitmap.Height()));
        }
        JpegPrepareMarkers(params);
        // A file takes the profile of its pixels unless the parameters name one.
        const bool borrowed = params.IccProfile.empty() && !bitmap.IccProfile().empty();
        if (borrowed) params.IccProfile = bitmap.IccProfile();
        JpegWrite(stream, bitmap, params, progress);
        if (borrowed) params.IccProfile.clear();
    } catch (const EImgJpegException&) {
        // The abort flag and the library's message are already recorded.
    } catch (const EImgError& e) {
        progress.Abort(std::string("JPEG: ") + e.what());
    }
}

}  // namespace qm
