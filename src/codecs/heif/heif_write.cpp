// HEIF writing: the bitmap is copied into an interleaved RGB(A) image of the library, coded with
// its HEVC encoder and the finished file handed to the stream in one piece.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/coders/exif_write.h"
#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_lib.h"
#include "proc/colour_profile.h"

namespace qm {
namespace {

using heif::TEncoder;
using heif::TImage;

struct TWriteTarget {
    TImgStream* Stream = nullptr;
    TProgressRec* Progress = nullptr;
};

heif_error WriteOut(heif_context* /*ctx*/, const void* data, size_t size, void* user) {
    auto* t = static_cast<TWriteTarget*>(user);
    if (size > static_cast<uint64_t>(INT64_MAX) ||
        !CheckedWrite(*t->Stream, data, static_cast<int64_t>(size), *t->Progress)) {
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "short write"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Where one sample of the image to code goes: plane, row stride and step between pixels.
struct TTarget {
    uint8_t* Base = nullptr;
    int Stride = 0;
    int Step = 1;
};

// The image to code: interleaved RGB(A) for lossy coding, which the library turns into YCbCr;
// for lossless coding the samples themselves as 4:4:4 planes in the order of the identity matrix
// (green, blue, red), so that no colour conversion can round them. Targets get red, green, blue
// and alpha (the last only with Alpha).
TImage CreateImage(int w, int h, bool lossless, bool alpha, TTarget (&t)[4],
                   TProgressRec& progress) {
    heif_image* raw = nullptr;
    const heif_error e =
        lossless ? heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_444, &raw)
                 : heif_image_create(
                       w, h, heif_colorspace_RGB,
                       alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw);
    TImage img(raw);
    if (e.code != heif_error_Ok || !img) {
        progress.Abort(heif::Reason("cannot create the image", e));
        return nullptr;
    }
    auto add = [&](heif_channel c, TTarget& out, int step) {
        if (heif_image_add_plane(img.get(), c, w, h, 8).code != heif_error_Ok) return false;
        out.Base = heif_image_get_plane(img.get(), c, &out.Stride);
        out.Step = step;
        return out.Base != nullptr && out.Stride >= w * step;
    };
    bool ok;
    if (lossless) {
        ok = add(heif_channel_Cr, t[0], 1) && add(heif_channel_Y, t[1], 1) &&
             add(heif_channel_Cb, t[2], 1) && (!alpha || add(heif_channel_Alpha, t[3], 1));
    } else {
        const int step = alpha ? 4 : 3;
        ok = add(heif_channel_interleaved, t[0], step);
        for (int c = 1; ok && c < step; ++c) t[c] = {t[0].Base + c, t[0].Stride, step};
    }
    if (!ok) {
        progress.Abort("HEIF: cannot set up the image to code");
        return nullptr;
    }
    return img;
}

// Copies the bitmap (img24RGB or img1g) and its alpha plane into the targets; progress one unit
// per row.
bool FillImage(const TTarget (&t)[4], const TImgBitmap& bitmap, const TImgBitmap* alpha,
               TProgressRec& progress) {
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool bw = bitmap.PixelFormat() == img1g;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* r = t[0].Base + int64_t(y) * t[0].Stride;
        uint8_t* g = t[1].Base + int64_t(y) * t[1].Stride;
        uint8_t* b = t[2].Base + int64_t(y) * t[2].Stride;
        uint8_t* a = arow ? t[3].Base + int64_t(y) * t[3].Stride : nullptr;
        for (int x = 0; x < w; ++x) {
            if (bw) {
                r[x * t[0].Step] = g[x * t[1].Step] = b[x * t[2].Step] =
                    (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            } else {
                r[x * t[0].Step] = row[3 * x + 2];
                g[x * t[1].Step] = row[3 * x + 1];
                b[x * t[2].Step] = row[3 * x];
            }
            if (a) a[x * t[3].Step] = arow[x];
        }
        progress.Report(y + 1);
        if (progress.Aborted()) return false;
    }
    return true;
}

bool Check(const heif_error& e, const char* what, TProgressRec& progress) {
    if (e.code == heif_error_Ok) return true;
    progress.Abort(heif::Reason(what, e));  // a short write's reason, recorded first, stays
    return false;
}

void Write(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    const ImgPixelFormat format = bitmap.PixelFormat();
    if (bitmap.IsEmpty() || (format != img24RGB && format != img1g)) {
        return progress.Abort("HEIF: the writer takes a 24-bit RGB or black-and-white image");
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    const TImgBitmap* plane = bitmap.AlphaChannelOrNone();
    const TImgBitmap* alpha = plane && !plane->AlphaFull() ? plane : nullptr;
    progress.SetTotal(int64_t(h) + 2);

    heif::EnsureInit();
    TTarget targets[4];
    TImage img = CreateImage(w, h, params.HeifLossless, alpha != nullptr, targets, progress);
    if (!img || !FillImage(targets, bitmap, alpha, progress)) return;

    heif::TNclx nclx(heif_nclx_color_profile_alloc());
    if (!nclx) return progress.Abort("HEIF: cannot set up the encoder");
    // The colour description of the coded samples (sRGB primaries and transfer, full range): BT.601
    // YCbCr, or for lossless coding the samples kept as RGB (identity matrix), which also needs
    // the encoder's lossless mode and no chroma subsampling. It is stored next to an ICC profile,
    // or decoders would take RGB-coded samples as YCbCr.
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = params.HeifLossless ? heif_matrix_coefficients_RGB_GBR
                                                    : heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    if (params.HeifLossless && !Check(heif_image_set_nclx_color_profile(img.get(), nclx.get()),
                                      "cannot describe the colours", progress))
        return;
    // The profile of the parameters, else the pixels' own; only an RGB profile describes them.
    const std::vector<uint8_t>& icc =
        !params.IccProfile.empty() ? params.IccProfile : bitmap.IccProfile();
    const bool withIcc = !icc.empty() && IccModelOf(icc) == TIccModel::Rgb;
    if (withIcc &&
        !Check(heif_image_set_raw_color_profile(img.get(), "prof", icc.data(), icc.size()),
               "cannot attach the colour profile", progress))
        return;

    heif::TContext ctx(heif_context_alloc());
    if (!ctx) return progress.Abort("HEIF: cannot create the encoder");
    heif_encoder* rawEncoder = nullptr;
    if (!Check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder),
               "no HEVC encoder", progress))
        return;
    TEncoder encoder(rawEncoder);
    heif::TEncodingOptions options(heif_encoding_options_alloc());
    if (!options) return progress.Abort("HEIF: cannot set up the encoder");
    options->save_alpha_channel = 1;
    options->output_nclx_profile = nclx.get();
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    if (params.HeifLossless) {
        if (!Check(heif_encoder_set_lossless(encoder.get(), 1), "cannot set lossless coding",
                   progress) ||
            !Check(heif_encoder_set_parameter_string(encoder.get(), "chroma", "444"),
                   "cannot set 4:4:4 coding", progress))
            return;
    } else {
        const int quality = std::clamp(params.HeifQuality, 1, 100);
        if (!Check(heif_encoder_set_lossy_quality(encoder.get(), quality), "cannot set the quality",
                   progress))
            return;
    }
    heif_image_handle* rawHandle = nullptr;
    if (!Check(heif_context_encode_image(ctx.get(), img.get(), encoder.get(), options.get(),
                                         &rawHandle),
               "cannot code the image", progress))
        return;
    heif::THandle handle(rawHandle);
    progress.Report(int64_t(h) + 1);
    if (progress.Aborted()) return;

    if (params.ExifPresent) {
        // The pixels are written as they are, with no stored rotation: EXIF says so, and gives
        // the written size.
        TIOParams exif;
        exif.ExifPresent = true;
        exif.ExifInfo = params.ExifInfo;
        exif.ExifThumbnail = params.ExifThumbnail;
        if (exif.ExifInfo.Has(edMain, kExifTagOrientation))
            exif.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
        exif.ExifInfo.SetLong(edExif, kExifTagPixelXDimension, static_cast<uint32_t>(w));
        exif.ExifInfo.SetLong(edExif, kExifTagPixelYDimension, static_cast<uint32_t>(h));
        const std::vector<uint8_t> block = ExifBuildBlock(exif, true);
        if (!block.empty() && block.size() < size_t(INT32_MAX) &&
            !Check(heif_context_add_exif_metadata(ctx.get(), handle.get(), block.data(),
                                                  static_cast<int>(block.size())),
                   "cannot add the EXIF data", progress))
            return;
    }
    if (!params.XmpText.empty() && params.XmpText.size() < size_t(INT32_MAX) &&
        !Check(heif_context_add_XMP_metadata(ctx.get(), handle.get(), params.XmpText.data(),
                                             static_cast<int>(params.XmpText.size())),
               "cannot add the XMP data", progress))
        return;

    TWriteTarget target{&stream, &progress};
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = WriteOut;
    if (!Check(heif_context_write(ctx.get(), &writer, &target), "cannot write the file", progress))
        return;
    progress.Report(int64_t(h) + 2);
}

}  // namespace

void HeifWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
    try {
        Write(stream, bitmap, params, progress);
    } catch (const std::bad_alloc&) {
        progress.Abort("HEIF: not enough memory");
    } catch (...) {
        progress.Abort("HEIF: the encoder failed");
    }
}

}  // namespace qm
