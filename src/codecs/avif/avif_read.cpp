// AVIF reader: libavif parses the file and decodes the frame asked for (grids and sequences
// included) and converts it to RGB; this layer checks the limits, copies the rows into the
// bitmap, turns the picture as the file's rotation and mirroring say and hands on the metadata.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/avif/avif_codec.h"
#include "codecs/avif/avif_internal.h"
#include "codecs/coders/exif_read.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"
#include "proc/rotate.h"

namespace qm {

using namespace avif_detail;

namespace {

// The parsed file and its decoder between loads of frames of one file.
class TAvifReadState : public TImgReaderState {
  public:
    std::vector<uint8_t> Data;  // declared first: the decoder reads from it until it is destroyed
    TDecoderPtr Decoder;
    int Decoded = -1;  // the frame now in Decoder->image, -1 none
};

// The EXIF orientation (1..8) that does what the file's rotation (anticlockwise quarter turns)
// and then its mirroring do.
int OrientationOf(const avifImage& img) {
    static constexpr int kTable[4][3] = {
        // no mirror, top and bottom exchanged, left and right exchanged
        {1, 4, 2},
        {8, 5, 7},
        {3, 2, 4},
        {6, 7, 5},
    };
    const int turns = (img.transformFlags & AVIF_TRANSFORM_IROT) ? img.irot.angle & 3 : 0;
    int mirror = 0;
    if (img.transformFlags & AVIF_TRANSFORM_IMIR) mirror = img.imir.mode == 0 ? 1 : 2;
    return kTable[turns][mirror];
}

// The TIFF structure in the library's EXIF payload (which may still carry the offset word or
// the "Exif" prefix of the item).
bool FindTiffHeader(const avifRWData& exif, size_t& at) {
    const uint8_t* d = exif.data;
    const size_t n = exif.size;
    auto tiffAt = [&](size_t i) {
        return i + 8 <= n && ((d[i] == 'I' && d[i + 1] == 'I' && d[i + 2] == 42 && d[i + 3] == 0) ||
                              (d[i] == 'M' && d[i + 1] == 'M' && d[i + 2] == 0 && d[i + 3] == 42));
    };
    for (size_t i = 0; i < 64 && i + 8 <= n; ++i) {
        if (tiffAt(i)) {
            at = i;
            return true;
        }
    }
    return false;
}

void ReadExif(const avifImage& img, TIOParams& params) {
    size_t at = 0;
    if (!img.exif.data || img.exif.size == 0 || !FindTiffHeader(img.exif, at)) return;
    if (!ExifParseBlock(img.exif.data + at, img.exif.size - at, params, true)) return;
    // The pixels handed on are upright already.
    if (params.ExifInfo.Has(edMain, kExifTagOrientation))
        params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
}

// Size, depth, samples, resolution, frame count, profile and EXIF of the parsed file.
void SetParams(const avifDecoder& dec, int index, TIOParams& params) {
    const avifImage& img = *dec.image;
    int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    if (OrientationOf(img) >= 5) std::swap(w, h);
    SetReadSize(params, w, h);
    SetReadResolution(params);
    params.SetImageCount(dec.imageCount);
    params.ImageIndex = index;
    const bool alpha = dec.alphaPresent != AVIF_FALSE;
    params.SamplesPerPixel = alpha ? 4 : 3;
    params.BitsPerSample = img.depth > 8 && !alpha ? 16 : 8;
    params.IccProfile.assign(img.icc.data, img.icc.data + img.icc.size);
    if (params.ReadMetadata) ReadExif(img, params);
}

// Decodes frame Index with the decoder of State, going on from the frame decoded last where
// that is shorter.
bool DecodeFrame(TAvifReadState& st, int index, TProgressRec& progress) {
    avifDecoder* dec = st.Decoder.get();
    if (st.Decoded == index) return true;
    const int64_t pixels = int64_t(dec->image->width) * dec->image->height;
    const int key = static_cast<int>(avifDecoderNearestKeyframe(dec, static_cast<uint32_t>(index)));
    const int from = st.Decoded >= key && st.Decoded < index ? st.Decoded + 1 : key;
    if (pixels > 0 && int64_t(index - from + 1) > kAvifDecodeBudget / pixels) {
        progress.Abort("AVIF: frame " + std::to_string(index + 1) +
                       " needs too many frames decoded");
        return false;
    }
    const bool next = st.Decoded >= 0 && st.Decoded + 1 == index;
    st.Decoded = -1;
    const avifResult r =
        next ? avifDecoderNextImage(dec) : avifDecoderNthImage(dec, static_cast<uint32_t>(index));
    if (r != AVIF_RESULT_OK) {
        progress.Abort(ResultReason("cannot decode the image", r, &dec->diag));
        return false;
    }
    st.Decoded = index;
    return true;
}

// Converts the decoded frame to RGB and moves it into Bitmap, row by row.
bool ConvertFrame(const avifImage& img, TImgBitmap& bitmap, TProgressRec& progress) {
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    if (!ImgSizeWithinLimit(w, h)) {
        progress.Abort("AVIF: image of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels is larger than the pixel limit");
        return false;
    }
    const bool alpha = img.alphaPlane != nullptr && img.alphaRowBytes > 0;
    const bool deep = img.depth > 8 && !alpha;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &img);
    rgb.depth = deep ? 16 : 8;
    // Red, green, blue order as the format's own tools ask for it, so that the library takes the
    // same conversion path (its fast paths differ by layout); the copy below swaps to our order.
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    const size_t pixelSize = avifRGBImagePixelSize(&rgb);
    rgb.rowBytes = static_cast<uint32_t>(size_t(w) * pixelSize);
    std::vector<uint8_t> buf;
    try {
        buf.resize(size_t(rgb.rowBytes) * size_t(h));
    } catch (const std::exception&) {
        progress.Abort("AVIF: not enough memory for the image");
        return false;
    }
    rgb.pixels = buf.data();
    const avifResult r = avifImageYUVToRGB(&img, &rgb);
    if (r != AVIF_RESULT_OK) {
        progress.Abort(ResultReason("cannot convert the image to RGB", r, nullptr));
        return false;
    }
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(w, h, deep ? imgRGB48 : img24RGB)) {
        progress.Abort("AVIF: cannot allocate the image");
        return false;
    }
    TImgBitmap* plane = alpha ? &bitmap.AlphaChannel() : nullptr;
    progress.SetTotal(h);
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return false;
        const uint8_t* src = buf.data() + size_t(y) * rgb.rowBytes;
        uint8_t* dst = bitmap.ScanLine(y);
        uint8_t* a = plane ? plane->ScanLine(y) : nullptr;
        if (deep) {
            // Little-endian 16-bit red, green, blue words: the host's order.
            std::memcpy(dst, src, size_t(w) * pixelSize);
        } else {
            const int step = alpha ? 4 : 3;
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[step * x + 2];
                dst[3 * x + 1] = src[step * x + 1];
                dst[3 * x + 2] = src[step * x];
                if (a) a[x] = src[step * x + 3];
            }
        }
        progress.Report(y + 1);
    }
    return true;
}

void ReadAvif(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool paramsOnly, std::unique_ptr<TImgReaderState>* kept) {
    std::unique_ptr<TAvifReadState> st;
    if (kept && *kept) {
        auto* old = dynamic_cast<TAvifReadState*>(kept->get());
        if (old && int64_t(old->Data.size()) == stream.Remaining() &&
            old->Decoder->ignoreExif == (params.ReadMetadata ? AVIF_FALSE : AVIF_TRUE)) {
            kept->release();
            st.reset(old);
        } else {
            kept->reset();
        }
    }
    if (!st) {
        st = std::make_unique<TAvifReadState>();
        std::string reason;
        if (!ReadAll(stream, st->Data, reason)) {
            progress.Abort(reason);
            return;
        }
        FixOpenEndedBox(st->Data);
        st->Decoder = OpenDecoder(st->Data, params.ReadMetadata, reason);
        if (!st->Decoder) {
            progress.Abort(reason);
            return;
        }
    }
    const avifDecoder& dec = *st->Decoder;
    const int index = params.ImageIndex;
    if (index < 0 || index >= dec.imageCount) {
        progress.Abort("AVIF: image " + std::to_string(index + 1) + " asked of a file of " +
                       std::to_string(dec.imageCount));
        return;
    }
    SetParams(dec, index, params);
    if (!paramsOnly) {
        if (!ImgSizeWithinLimit(dec.image->width, dec.image->height)) {
            progress.Abort("AVIF: image of " + std::to_string(dec.image->width) + " x " +
                           std::to_string(dec.image->height) +
                           " pixels is larger than the pixel limit");
            return;
        }
        if (!DecodeFrame(*st, index, progress)) return;
        const avifImage& img = *dec.image;
        if (!ConvertFrame(img, bitmap, progress)) return;
        OrientUpright(bitmap, OrientationOf(img));
        bitmap.IccProfile() = params.IccProfile;
        // The decoded frame may differ from what the container said (a grid, the coded size).
        SetReadSize(params, bitmap.Width(), bitmap.Height());
    }
    if (kept && !progress.Aborted()) *kept = std::move(st);
}

}  // namespace

void AvifReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly) {
    ReadAvif(stream, bitmap, params, progress, paramsOnly, nullptr);
}

void AvifReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress, bool paramsOnly,
                       std::unique_ptr<TImgReaderState>& state) {
    ReadAvif(stream, bitmap, params, progress, paramsOnly, &state);
}

int AvifCountPages(TImgStream& stream) {
    std::vector<uint8_t> data;
    std::string reason;
    if (!ReadAll(stream, data, reason)) return 0;
    FixOpenEndedBox(data);
    const TDecoderPtr dec = OpenDecoder(data, false, reason);
    return dec ? dec->imageCount : 0;
}

}  // namespace qm
