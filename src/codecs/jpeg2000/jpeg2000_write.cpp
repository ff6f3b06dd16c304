// JPEG 2000 writing: the bitmap becomes one grey component or red, green, blue (and opacity)
// components, the library encodes them at the converter's rate, and the JP2 form gets the
// resolution boxes the library does not write.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_boxes.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_lib.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "proc/colour_profile.h"

namespace qm {
namespace {

using j2k::TCodec;
using j2k::TImage;
using j2k::TMessages;
using j2k::TStream;

// The converter's rate is the wanted compressed size as a fraction of the uncompressed size
// (width x height x components x precision / 8 bytes). The library takes the inverse, a
// compression ratio over that same uncompressed size, for its single quality layer:
//   J2kRate r < 1  ->  tcp_rates[0] = 1 / r with the irreversible 9/7 wavelet (lossy, the
//                      codestream is cut to at most r x the uncompressed size);
//   J2kRate r >= 1 ->  tcp_rates[0] = 0 with the reversible 5/3 wavelet (lossless).
// Example: r = 0.07 (the converter's "7") gives a ratio of 14.29, a file of about 7 % of the
// pixel data.
void SetRate(opj_cparameters_t& p, double rate) {
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    if (rate >= 1.0) {
        p.tcp_rates[0] = 0;
        p.irreversible = 0;
    } else {
        p.tcp_rates[0] = static_cast<float>(1.0 / rate);
        p.irreversible = 1;
    }
}

// Resolution levels: the library's default of six, fewer for images too small for them.
int ResolutionLevels(int width, int height) {
    int levels = 1;
    while (levels < 6 && (std::min(width, height) >> levels) >= 1) ++levels;
    return levels;
}

// Fills the components from the bitmap row by row (progress 0..100 of the rows).
void FillComponents(const TImgBitmap& bmp, opj_image_t& im, int bits, bool grey, bool alpha,
                    TProgressRec& progress) {
    const int w = bmp.Width(), h = bmp.Height();
    const int64_t maxValue = (int64_t(1) << bits) - 1;
    const TImgGlobalSettings& g = ImgGlobalSettings();
    const TImgBitmap* a = alpha ? bmp.AlphaChannelOrNone() : nullptr;
    const ImgPixelFormat f = bmp.PixelFormat();
    // trunc((MaxValue / 255) x channel) for 8-bit channels, trunc((MaxValue / 65535) x channel)
    // for the 16-bit channels of img48 colour.
    auto scale8 = [&](int v) { return OPJ_INT32(double(maxValue) / 255.0 * v); };
    auto scale16 = [&](int v) { return OPJ_INT32(double(maxValue) / 65535.0 * v); };
    for (int y = 0; y < h && !progress.Aborted(); ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        const int64_t at = int64_t(y) * w;
        if (grey) {
            OPJ_INT32* d = im.comps[0].data + at;
            switch (f) {
                case img1g:
                    for (int x = 0; x < w; ++x) d[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                    break;
                case img8g:
                    for (int x = 0; x < w; ++x) d[x] = row[x];
                    break;
                case img16gray: {
                    const auto* r16 = reinterpret_cast<const uint16_t*>(row);
                    for (int x = 0; x < w; ++x) d[x] = r16[x];
                    break;
                }
                case imgRGB48: {
                    const auto* r16 = reinterpret_cast<const uint16_t*>(row);
                    for (int x = 0; x < w; ++x) {
                        const int v =
                            (r16[3 * x + 2] * g.GreyWeightRed + r16[3 * x + 1] * g.GreyWeightGreen +
                             r16[3 * x] * g.GreyWeightBlue) /
                            100;
                        d[x] = scale16(v);
                    }
                    break;
                }
                default:
                    for (int x = 0; x < w; ++x) {
                        const int v =
                            (row[3 * x + 2] * g.GreyWeightRed + row[3 * x + 1] * g.GreyWeightGreen +
                             row[3 * x] * g.GreyWeightBlue) /
                            100;
                        d[x] = scale8(v);
                    }
                    break;
            }
        } else {
            OPJ_INT32* r = im.comps[0].data + at;
            OPJ_INT32* gr = im.comps[1].data + at;
            OPJ_INT32* b = im.comps[2].data + at;
            if (f == imgRGB48) {
                const auto* r16 = reinterpret_cast<const uint16_t*>(row);
                for (int x = 0; x < w; ++x) {
                    b[x] = scale16(r16[3 * x]);
                    gr[x] = scale16(r16[3 * x + 1]);
                    r[x] = scale16(r16[3 * x + 2]);
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    b[x] = scale8(row[3 * x]);
                    gr[x] = scale8(row[3 * x + 1]);
                    r[x] = scale8(row[3 * x + 2]);
                }
            }
            if (a) {
                OPJ_INT32* o = im.comps[3].data + at;
                const uint8_t* ar = a->ScanLine(y);
                for (int x = 0; x < w; ++x) o[x] = scale8(ar[x]);
            }
        }
        progress.Report(int64_t(y) * 100 / h);
    }
}

// Encodes Image into Out; false with the abort flag set on failure.
bool Encode(opj_image_t* image, const TIOParams& params, OPJ_CODEC_FORMAT container,
            TMemoryStream& out, TProgressRec& progress) {
    TMessages messages;
    TCodec codec(opj_create_compress(container), messages);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    SetRate(p, params.J2kRate);
    if (params.J2kProgression == 0) p.prog_order = OPJ_LRCP;
    if (params.J2kProgression == 1) p.prog_order = OPJ_RLCP;
    p.numresolution = ResolutionLevels(static_cast<int>(image->x1), static_cast<int>(image->y1));
    p.tcp_mct = image->numcomps >= 3 ? 1 : 0;
    if (!codec || !opj_setup_encoder(codec.get(), &p, image)) {
        j2k::Fail(progress, messages, "cannot set up the encoder");
        return false;
    }
    if (const int threads = j2k::ThreadCount(); threads > 1) {
        opj_codec_set_threads(codec.get(), threads);
    }
    TStream s(j2k::CreateWriteStream(out));
    if (!s.get() || !opj_start_compress(codec.get(), image, s.get()) ||
        !opj_encode(codec.get(), s.get()) || !opj_end_compress(codec.get(), s.get())) {
        j2k::Fail(progress, messages, "cannot encode the image");
        return false;
    }
    return true;
}

}  // namespace

void J2kWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, int container,
              TProgressRec& progress) {
    if (bitmap.IsEmpty()) return progress.Abort("JPEG2000: no image to write");

    // Formats without their own component rules become 24-bit colour or 16-bit grey first.
    const TImgBitmap* src = &bitmap;
    TImgBitmap converted;
    switch (bitmap.PixelFormat()) {
        case img1g:
        case img8g:
        case img16gray:
        case img24RGB:
        case imgRGB48:
            break;
        default:
            converted.Assign(bitmap);
            converted.SetPixelFormat(bitmap.PixelFormat() == img32f ? img16gray : img24RGB);
            if (converted.IsEmpty()) return progress.Abort("JPEG2000: cannot convert the image");
            src = &converted;
            break;
    }
    const ImgPixelFormat f = src->PixelFormat();

    // Precision and colour space follow grey bitmaps and are written back into Params.
    switch (f) {
        case img1g:
            params.BitsPerSample = 1, params.J2kColorSpace = 0;
            break;
        case img8g:
            params.BitsPerSample = 8, params.J2kColorSpace = 0;
            break;
        case img16gray:
            params.BitsPerSample = 16, params.J2kColorSpace = 0;
            break;
        default:
            break;
    }
    const int bits = params.BitsPerSample;
    if (bits < 1 || bits > 16) {
        return progress.Abort("JPEG2000: cannot write " + std::to_string(bits) + "-bit samples");
    }
    if (params.J2kColorSpace > 2) {
        return progress.Abort("JPEG2000: unknown colour space " +
                              std::to_string(params.J2kColorSpace));
    }
    if (!(params.J2kRate > 0)) {
        return progress.Abort("JPEG2000: the rate must be above 0");
    }
    const bool grey = params.J2kColorSpace == 0;
    const bool alpha = !grey && src->HasAlphaChannel() && !src->AlphaChannelOrNone()->AlphaFull();
    const int count = grey ? 1 : alpha ? 4 : 3;

    opj_image_cmptparm_t cp[4];
    std::memset(cp, 0, sizeof cp);
    for (int i = 0; i < count; ++i) {
        cp[i].dx = cp[i].dy = 1;
        cp[i].w = static_cast<OPJ_UINT32>(src->Width());
        cp[i].h = static_cast<OPJ_UINT32>(src->Height());
        cp[i].prec = static_cast<OPJ_UINT32>(bits);
        cp[i].sgnd = 0;
    }
    TImage image(opj_image_create(static_cast<OPJ_UINT32>(count), cp,
                                  grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image.get()) return progress.Abort("JPEG2000: not enough memory for the components");
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(src->Width());
    image->y1 = static_cast<OPJ_UINT32>(src->Height());
    if (alpha) image->comps[3].alpha = 1;  // typed opacity in the channel definition box
    // The profile goes into the JP2 colour box after encoding (see RewriteJp2Header).
    // Only a profile of the written colour model that the restricted method allows (monochrome or
    // matrix/curve); any other leaves the default colour box.
    const std::vector<uint8_t>& given =
        !src->IccProfile().empty() ? src->IccProfile() : params.IccProfile;
    static const std::vector<uint8_t> kNoProfile;
    const bool iccFits =
        IccModelOf(given) == (grey ? TIccModel::Gray : TIccModel::Rgb) && IccIsMatrixShaper(given);
    const std::vector<uint8_t>& icc = iccFits ? given : kNoProfile;
    progress.SetTotal(100);
    FillComponents(*src, *image.get(), bits, grey, alpha, progress);
    if (progress.Aborted()) return;

    TMemoryStream out;
    const OPJ_CODEC_FORMAT form = container == kJ2kContainerJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
    if (!Encode(image.get(), params, form, out, progress)) return;
    if (form == OPJ_CODEC_JP2 &&
        !j2k::RewriteJp2Header(out.Data(), params.DpiX, params.DpiY, icc)) {
        return progress.Abort("JPEG2000: cannot add the resolution and colour boxes");
    }
    if (!CheckedWrite(stream, out.Data().data(), static_cast<int64_t>(out.Data().size()),
                      progress)) {
        return progress.Abort("JPEG2000: cannot write the file");
    }
    progress.Report(100);
}

void J2kWriteJp2(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                 TProgressRec& progress) {
    J2kWrite(stream, bitmap, params, kJ2kContainerJp2, progress);
}

void J2kWriteCodestream(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                        TProgressRec& progress) {
    J2kWrite(stream, bitmap, params, kJ2kContainerCodestream, progress);
}

}  // namespace qm
