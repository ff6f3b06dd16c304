// AVIF writer: the picture becomes 8-bit RGB(A) rows, libavif turns them into YUV and encodes
// them with the AV1 encoder it was built with, and the finished file is written in one piece.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "codecs/avif/avif_codec.h"
#include "codecs/avif/avif_internal.h"
#include "codecs/coders/exif_write.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

using namespace avif_detail;

namespace {

// The quantizer (0 best .. 63 worst) of Quality 1..100.
int QuantizerOf(int quality) {
    return ((100 - quality) * 63 + 50) / 100;
}

// The orientation the writer is asked to keep: the TIFF field where a TIFF source set one,
// otherwise the EXIF one.
int StoredOrientation(const TIOParams& params) {
    if (params.TiffOrientation >= 2 && params.TiffOrientation <= 8) return params.TiffOrientation;
    if (params.ExifPresent) {
        const int o = params.ExifInfo.Orientation();
        if (o >= 2 && o <= 8) return o;
    }
    return 1;
}

// Rotation (anticlockwise quarter turns, applied first) and mirroring (-1 none, 0 top and bottom
// exchanged, 1 left and right exchanged) that show stored pixels as EXIF orientation O says.
void SetTransforms(avifImage& img, int o) {
    static constexpr int kTurns[9] = {0, 0, 0, 2, 0, 1, 3, 3, 1};
    static constexpr int kMirror[9] = {-1, -1, 1, -1, 0, 0, -1, 0, -1};
    if (o < 2 || o > 8) return;
    if (kTurns[o] != 0) {
        img.transformFlags |= AVIF_TRANSFORM_IROT;
        img.irot.angle = static_cast<uint8_t>(kTurns[o]);
    }
    if (kMirror[o] >= 0) {
        img.transformFlags |= AVIF_TRANSFORM_IMIR;
        img.imir.mode = static_cast<uint8_t>(kMirror[o]);
    }
}

// The EXIF block of Params as the TIFF structure alone, with orientation 1 (the orientation
// travels as the file's rotation and mirroring instead).
std::vector<uint8_t> ExifPayload(const TIOParams& params) {
    if (!params.ExifPresent) return {};
    TIOParams copy(params);
    if (copy.ExifInfo.Has(edMain, kExifTagOrientation))
        copy.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
    return ExifBuildBlock(copy, false);
}

// 8-bit red, green, blue (and alpha) rows of Pixels (img24RGB) and Alpha into Rgb's pixels.
bool FillRows(const TImgBitmap& pixels, const TImgBitmap* alpha, avifRGBImage& rgb,
              TProgressRec& progress) {
    const int w = pixels.Width(), h = pixels.Height();
    const int step = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return false;
        uint8_t* dst = rgb.pixels + size_t(y) * rgb.rowBytes;
        const uint8_t* src = pixels.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            dst[step * x] = src[3 * x + 2];
            dst[step * x + 1] = src[3 * x + 1];
            dst[step * x + 2] = src[3 * x];
        }
        if (alpha) {
            const uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x) dst[4 * x + 3] = a[x];
        }
        progress.Report(y + 1);
    }
    return true;
}

}  // namespace

void AvifWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
    const int w = bitmap.Width(), h = bitmap.Height();
    if (bitmap.IsEmpty() || w <= 0 || h <= 0) {
        progress.Abort("AVIF: no image to write");
        return;
    }
    if (w > kAvifFormat.MaxSide || h > kAvifFormat.MaxSide) {
        progress.Abort("AVIF: image of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels is too large for the format");
        return;
    }
    const int quality = std::clamp(params.AvifQuality, 1, 100);
    const bool lossless = quality == 100;
    const TImgBitmap* plane = bitmap.AlphaChannelOrNone();
    const bool alpha = plane != nullptr && !plane->AlphaFull();

    TImagePtr img(avifImageCreate(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8,
                                  lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
    if (!img) {
        progress.Abort("AVIF: cannot create the image");
        return;
    }
    img->yuvRange = AVIF_RANGE_FULL;
    // Lossless keeps the RGB samples as they are (identity matrix); lossy uses the usual YCbCr.
    img->matrixCoefficients =
        lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    const std::vector<uint8_t>& icc = bitmap.IccProfile();
    if (!icc.empty()) {
        avifImageSetProfileICC(img.get(), icc.data(), icc.size());
    } else {
        img->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
        img->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    }

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, img.get());
    rgb.depth = 8;
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.rowBytes = static_cast<uint32_t>(size_t(w) * avifRGBImagePixelSize(&rgb));
    std::vector<uint8_t> buf;
    try {
        buf.resize(size_t(rgb.rowBytes) * size_t(h));
    } catch (const std::exception&) {
        progress.Abort("AVIF: not enough memory for the image");
        return;
    }
    rgb.pixels = buf.data();
    progress.SetTotal(int64_t(h) + 2);
    // Other pixel formats (grey, palettes, black and white, 16 bits) are read as 24-bit rows.
    TImgBitmap converted;
    const TImgBitmap* pixels = &bitmap;
    if (bitmap.PixelFormat() != img24RGB) {
        try {
            converted.Assign(bitmap);
            converted.SetPixelFormat(img24RGB);
        } catch (const std::exception&) {
            progress.Abort("AVIF: not enough memory for the image");
            return;
        }
        pixels = &converted;
    }
    if (!FillRows(*pixels, alpha ? plane : nullptr, rgb, progress)) return;
    avifResult r = avifImageRGBToYUV(img.get(), &rgb);
    if (r != AVIF_RESULT_OK) {
        progress.Abort(ResultReason("cannot convert the image", r, nullptr));
        return;
    }
    buf = {};

    const std::vector<uint8_t> exif = ExifPayload(params);
    if (!exif.empty()) avifImageSetMetadataExif(img.get(), exif.data(), exif.size());
    if (!params.XmpText.empty())
        avifImageSetMetadataXMP(img.get(), reinterpret_cast<const uint8_t*>(params.XmpText.data()),
                                params.XmpText.size());
    img->transformFlags &= ~avifTransformFlags(AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR);
    SetTransforms(*img, StoredOrientation(params));

    TEncoderPtr enc(avifEncoderCreate());
    if (!enc) {
        progress.Abort("AVIF: cannot create the encoder");
        return;
    }
    enc->maxThreads = 2;
    enc->speed = std::clamp(params.AvifSpeed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
    enc->minQuantizer = enc->maxQuantizer = QuantizerOf(quality);
    enc->minQuantizerAlpha = enc->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    if (progress.Aborted()) return;
    TRWData out;
    r = avifEncoderWrite(enc.get(), img.get(), &out.Data);
    if (r != AVIF_RESULT_OK) {
        progress.Abort(ResultReason("cannot encode the image", r, &enc->diag));
        return;
    }
    progress.Report(int64_t(h) + 1);
    if (progress.Aborted()) return;
    if (!CheckedWrite(stream, out.Data.data, static_cast<int64_t>(out.Data.size), progress)) return;
    progress.Report(int64_t(h) + 2);
}

}  // namespace qm
