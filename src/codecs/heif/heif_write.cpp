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

// Fills Img's interleaved plane from the bitmap (img24RGB or img1g) and its alpha plane; progress
// one unit per row.
bool FillImage(heif_image* img, const TImgBitmap& bitmap, const TImgBitmap* alpha,
               TProgressRec& progress) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const int w = bitmap.Width(), h = bitmap.Height();
    const int channels = alpha ? 4 : 3;
    if (!plane || stride < w * channels) {
        progress.Abort("HEIF: cannot set up the image to code");
        return false;
    }
    const bool bw = bitmap.PixelFormat() == img1g;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* out = plane + int64_t(y) * stride;
        for (int x = 0; x < w; ++x, out += channels) {
            if (bw) {
                out[0] = out[1] = out[2] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            } else {
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
            }
            if (arow) out[3] = arow[x];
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
    heif_image* rawImage = nullptr;
    if (!Check(heif_image_create(w, h, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 &rawImage),
               "cannot create the image", progress))
        return;
    TImage img(rawImage);
    if (!Check(heif_image_add_plane(img.get(), heif_channel_interleaved, w, h, 8),
               "cannot create the image", progress))
        return;
    if (!FillImage(img.get(), bitmap, alpha, progress)) return;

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
    heif::TNclx nclx(heif_nclx_color_profile_alloc());
    if (!options || !nclx) return progress.Abort("HEIF: cannot set up the encoder");
    options->save_alpha_channel = 1;
    if (params.HeifLossless) {
        // Lossless needs the encoder's lossless mode, no chroma subsampling and the samples kept
        // as RGB (identity matrix); the colour description says so, next to any ICC profile.
        if (!Check(heif_encoder_set_lossless(encoder.get(), 1), "cannot set lossless coding",
                   progress) ||
            !Check(heif_encoder_set_parameter_string(encoder.get(), "chroma", "444"),
                   "cannot set 4:4:4 coding", progress))
            return;
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        nclx->full_range_flag = 1;
        options->output_nclx_profile = nclx.get();
        options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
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
