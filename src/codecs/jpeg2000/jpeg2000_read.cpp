// JPEG 2000 reading: the header first (size, components, colour space, profile), the checks an
// untrusted file must pass, then the decode (reduced when a smaller size is asked) and the copy of
// the decoded components into the bitmap.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_boxes.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_lib.h"
#include "image/bitmap.h"
#include "image/global_settings.h"

namespace qm {
namespace {

using j2k::TCodec;
using j2k::TImage;
using j2k::TMessages;
using j2k::TStream;

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 135, 10};
constexpr int kMaxPrecision = 31;            // the library keeps samples in 32-bit integers
constexpr int kComponentsPerPixelLimit = 4;  // decoded samples allowed per pixel of the limit

enum class TModel { Grey, Rgb, Ycc, Unsupported };

// How the components make pixels, and which components are used.
struct TLayout {
    TModel Model = TModel::Unsupported;
    std::array<int, 3> Comp{0, 0, 0};
    std::string Why;  // why the layout is unsupported
};

// Colour components (those not typed as opacity), in order.
std::vector<int> ColourComponents(const opj_image_t& im) {
    std::vector<int> c;
    for (OPJ_UINT32 i = 0; i < im.numcomps; ++i) {
        if (!im.comps[i].alpha) c.push_back(static_cast<int>(i));
    }
    return c;
}

// Header: the components as the codestream has them (a palette is expanded only by the decode,
// so a one-component image with an RGB colour box is taken as RGB). Decoded: the real layout.
TLayout Classify(const opj_image_t& im, bool decoded) {
    TLayout l;
    const std::vector<int> colour = ColourComponents(im);
    if (colour.empty()) {
        l.Why = "no colour component";
        return l;
    }
    auto rgbFrom = [&](TModel model) {
        if (colour.size() >= 3) {
            l.Model = model;
            l.Comp = {colour[0], colour[1], colour[2]};
        } else if (!decoded) {
            l.Model = model;
        } else {
            l.Why = "colour image with " + std::to_string(colour.size()) + " colour components";
        }
    };
    switch (im.color_space) {
        case OPJ_CLRSPC_GRAY:
            l.Model = TModel::Grey;
            l.Comp = {colour[0], colour[0], colour[0]};
            break;
        case OPJ_CLRSPC_SRGB:
            rgbFrom(TModel::Rgb);
            break;
        case OPJ_CLRSPC_SYCC:
            rgbFrom(TModel::Ycc);
            break;
        case OPJ_CLRSPC_UNSPECIFIED:
        case OPJ_CLRSPC_UNKNOWN:
            // A bare codestream, or a file whose colour is given by an ICC profile: the component
            // count decides, and three components with sub-sampled chroma are YCbCr.
            if (im.icc_profile_buf != nullptr && im.icc_profile_len == 0) {
                l.Why = "CIELab colour space";  // the library's marker for a Lab colour box
            } else if (colour.size() >= 3) {
                const opj_image_comp_t* c = im.comps;
                const bool chroma = im.numcomps == 3 && c[1].dx == c[2].dx && c[1].dy == c[2].dy &&
                                    (c[1].dx > c[0].dx || c[1].dy > c[0].dy);
                rgbFrom(chroma ? TModel::Ycc : TModel::Rgb);
            } else {
                l.Model = TModel::Grey;
                l.Comp = {colour[0], colour[0], colour[0]};
            }
            break;
        default:
            l.Why = "unsupported colour space " + std::to_string(int(im.color_space));
            break;
    }
    return l;
}

int64_t CeilDivPow2(int64_t v, int r) {
    return (v + (int64_t(1) << r) - 1) >> r;
}

// Width and height of the image decoded at reduction R.
void ReducedSize(const opj_image_t& im, int r, int64_t& w, int64_t& h) {
    w = CeilDivPow2(im.x1, r) - CeilDivPow2(im.x0, r);
    h = CeilDivPow2(im.y1, r) - CeilDivPow2(im.y0, r);
}

// Resolution levels that every component of the main header can drop.
int MaxReduction(opj_codec_t* codec, const opj_image_t& im) {
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (!info) return 0;
    int levels = 32;
    const opj_tccp_info_t* tccp = info->m_default_tile_info.tccp_info;
    if (!tccp) levels = 1;
    for (OPJ_UINT32 c = 0; tccp && c < info->nbcomps && c < im.numcomps; ++c) {
        levels = std::min(levels, static_cast<int>(tccp[c].numresolutions));
    }
    opj_destroy_cstr_info(&info);
    return std::max(0, levels - 1);
}

// Reduction asked by Params: 0 = full size. With the automatic scale, the largest reduction whose
// size still covers AskW x AskH (the Width and Height Params had on entry).
int WantedReduction(const TIOParams& params, int askW, int askH, const opj_image_t& im, int maxR) {
    int r = 0;
    switch (params.JpegScale) {
        case 0:
            if (askW > 0 && askH > 0) {
                for (int t = 1; t <= maxR; ++t) {
                    int64_t w, h;
                    ReducedSize(im, t, w, h);
                    if (w < askW || h < askH) break;
                    r = t;
                }
            }
            break;
        case 2:
            r = 1;
            break;
        case 3:
            r = 2;
            break;
        case 4:
            r = 3;
            break;
        default:
            break;
    }
    return std::min(r, maxR);
}

// A component's sample as an unsigned value of its precision (signed samples are offset by half
// the range), clamped to the range.
struct TSampler {
    const OPJ_INT32* Data = nullptr;
    int64_t Stride = 0;
    int64_t Offset = 0;
    int64_t Max = 0;
    int Precision = 8;
    std::vector<int> Column;  // component column of each pixel column
    std::vector<int> Row;     // component row of each pixel row

    int64_t At(int x, int y) const {
        const int64_t v = int64_t(Data[int64_t(Row[y]) * Stride + Column[x]]) + Offset;
        return std::clamp<int64_t>(v, 0, Max);
    }
    // The value scaled so that its top Bits bits remain.
    uint32_t Scaled(int x, int y, int bits) const {
        const int64_t v = At(x, y);
        return Precision <= bits ? uint32_t(v << (bits - Precision))
                                 : uint32_t(v >> (Precision - bits));
    }
};

// Nearest-sample maps from pixel positions to component positions: pixel x of the image decoded
// at reduction R lies at X = ceil(x0 / 2^R) + x on the reduced grid, where the component's
// samples sit every dx positions from ceil(ceil(x0 / dx) / 2^R); the sample that covers the pixel
// is floor(X / dx) less that origin, clamped to the component (likewise for rows).
std::vector<int> CoverMap(int count, OPJ_UINT32 origin, OPJ_UINT32 step, OPJ_UINT32 size, int r) {
    std::vector<int> map(static_cast<size_t>(count));
    const int64_t x0 = CeilDivPow2(origin, r);
    const int64_t c0 = CeilDivPow2((int64_t(origin) + step - 1) / step, r);
    for (int i = 0; i < count; ++i) {
        const int64_t c = (x0 + i) / step - c0;
        map[static_cast<size_t>(i)] =
            static_cast<int>(std::clamp<int64_t>(c, 0, int64_t(size) - 1));
    }
    return map;
}

bool MakeSampler(const opj_image_t& im, const opj_image_comp_t& c, int width, int height, int r,
                 TSampler& s) {
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 ||
        c.prec > kMaxPrecision) {
        return false;
    }
    if (c.w > static_cast<OPJ_UINT32>(width) || c.h > static_cast<OPJ_UINT32>(height)) return false;
    s.Data = c.data;
    s.Stride = c.w;
    s.Precision = static_cast<int>(c.prec);
    s.Max = (int64_t(1) << c.prec) - 1;
    s.Offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0;
    s.Column = CoverMap(width, im.x0, c.dx, c.w, r);
    s.Row = CoverMap(height, im.y0, c.dy, c.h, r);
    return true;
}

// YCbCr to RGB tables indexed by the 8-bit Cr or Cb value, from the luma weights 0.299, 0.587,
// 0.114 (halves round to even).
struct TYccTables {
    std::array<int, 256> CrR{}, CrG{}, CbG{}, CbB{};
    TYccTables() {
        const double kr = 0.299, kg = 0.587, kb = 0.114;
        const double crR = 2 - 2 * kr, cbB = 2 - 2 * kb;
        const double crG = crR * kr / kg, cbG = cbB * kb / kg;
        for (int i = 0; i < 256; ++i) {
            CrR[i] = static_cast<int>(std::nearbyint(crR * (i - 128)));
            CrG[i] = static_cast<int>(std::nearbyint(crG * (i - 128)));
            CbG[i] = static_cast<int>(std::nearbyint(cbG * (i - 128)));
            CbB[i] = static_cast<int>(std::nearbyint(cbB * (i - 128)));
        }
    }
};
const TYccTables& YccTables() {
    static const TYccTables t;
    return t;
}

uint8_t Clamp8(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Copies the decoded image into Bitmap; reports progress 100..200 of the 200 units.
void CopyPixels(const opj_image_t& im, const TLayout& layout, int width, int height, int r,
                TImgBitmap& bitmap, TProgressRec& progress) {
    const int used = layout.Model == TModel::Grey ? 1 : 3;
    TSampler s[3];
    for (int i = 0; i < used; ++i) {
        if (!MakeSampler(im, im.comps[layout.Comp[i]], width, height, r, s[i])) {
            return progress.Abort("JPEG2000: component " + std::to_string(layout.Comp[i]) +
                                  " does not fit the image");
        }
    }
    const int prec = s[0].Precision;
    ImgPixelFormat format = img24RGB;
    if (layout.Model == TModel::Grey) {
        format = prec == 1 ? img1g : prec == 8 ? img8g : prec > 8 ? img16gray : img24RGB;
    }
    if (!bitmap.Allocate(width, height, format)) {
        return progress.Abort("JPEG2000: not enough memory for an image of " +
                              std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    const TYccTables& ycc = YccTables();
    for (int y = 0; y < height && !progress.Aborted(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        switch (format) {
            case img1g:
                std::memset(row, 0, static_cast<size_t>(bitmap.RowLen()));
                for (int x = 0; x < width; ++x) {
                    if (s[0].Scaled(x, y, 8) != 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
                break;
            case img8g:
                for (int x = 0; x < width; ++x) row[x] = uint8_t(s[0].Scaled(x, y, 8));
                break;
            case img16gray: {
                auto* r16 = reinterpret_cast<uint16_t*>(row);
                for (int x = 0; x < width; ++x) r16[x] = uint16_t(s[0].Scaled(x, y, 16));
                break;
            }
            default:
                if (layout.Model == TModel::Grey) {
                    for (int x = 0; x < width; ++x) {
                        const uint8_t g = uint8_t(s[0].Scaled(x, y, 8));
                        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
                    }
                } else if (layout.Model == TModel::Rgb) {
                    for (int x = 0; x < width; ++x) {
                        row[3 * x] = uint8_t(s[2].Scaled(x, y, 8));
                        row[3 * x + 1] = uint8_t(s[1].Scaled(x, y, 8));
                        row[3 * x + 2] = uint8_t(s[0].Scaled(x, y, 8));
                    }
                } else {
                    for (int x = 0; x < width; ++x) {
                        const int Y = int(s[0].Scaled(x, y, 8));
                        const int cb = int(s[1].Scaled(x, y, 8)), cr = int(s[2].Scaled(x, y, 8));
                        row[3 * x] = Clamp8(Y + ycc.CbB[cb]);
                        row[3 * x + 1] = Clamp8(Y - ycc.CrG[cr] - ycc.CbG[cb]);
                        row[3 * x + 2] = Clamp8(Y + ycc.CrR[cr]);
                    }
                }
                break;
        }
        progress.Report(100 + int64_t(y + 1) * 100 / height);
    }
}

// The image and tile sizes of the codestream's SIZ marker, checked before the library sees the
// file: it sets up every tile while reading the header, so an image of millions of empty tiles
// costs time and memory before any other check could run. Every tile needs at least one
// tile-part (a 12-byte SOT marker and a 2-byte SOD marker). False with the abort flag set when
// the file is refused; a SIZ marker that cannot be read is left to the library to report.
bool CheckSiz(TImgStream& stream, int64_t base, OPJ_CODEC_FORMAT container,
              TProgressRec& progress) {
    TStreamPositionGuard guard(stream);
    int64_t offset = 0, length = stream.Size() - base;
    if (container == OPJ_CODEC_JP2 && !j2k::FindJp2Codestream(stream, base, offset, length)) {
        return true;
    }
    uint8_t siz[40];
    if (length < int64_t(sizeof siz) || !stream.Seek(base + offset) ||
        !stream.ReadExact(siz, sizeof siz) || siz[2] != 0xFF || siz[3] != 0x51) {
        return true;
    }
    auto u32 = [&](int at) {
        return int64_t(siz[at]) << 24 | int64_t(siz[at + 1]) << 16 | int64_t(siz[at + 2]) << 8 |
               siz[at + 3];
    };
    const int64_t xs = u32(8), ys = u32(12), xo = u32(16), yo = u32(20);
    const int64_t xt = u32(24), yt = u32(28), xto = u32(32), yto = u32(36);
    if (xs <= xo || ys <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo) return true;
    // Each side fits in 32 bits, their product may not fit in 63: compare by division.
    if ((xs - xo) > ImgGlobalSettings().MaxPixels / (ys - yo)) {
        progress.Abort("JPEG2000: image of " + std::to_string(xs - xo) + " x " +
                       std::to_string(ys - yo) + " pixels is over the pixel limit");
        return false;
    }
    const int64_t tileColumns = (xs - xto + xt - 1) / xt, tileRows = (ys - yto + yt - 1) / yt;
    if (tileColumns > (length / 14) / tileRows) {
        const int64_t tiles =
            tileColumns > INT64_MAX / tileRows ? INT64_MAX : tileColumns * tileRows;
        progress.Abort("JPEG2000: " + std::to_string(tiles) + " tiles cannot fit in " +
                       std::to_string(length) + " bytes");
        return false;
    }
    return true;
}

OPJ_CODEC_FORMAT DetectContainer(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    uint8_t head[12] = {};
    const int64_t got = stream.Read(head, sizeof head);
    if (got == 12 && std::memcmp(head, kJp2Signature, 12) == 0) return OPJ_CODEC_JP2;
    if (got >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) {
        return OPJ_CODEC_J2K;
    }
    return OPJ_CODEC_UNKNOWN;
}

// One pass over the file: header, checks, then (unless ParamsOnly) the decode at Reduction.
// Returns false when the decode failed at a reduction the file turned out not to allow, so that
// the caller may try again at full size; every other failure sets the abort flag.
bool ReadPass(TImgStream& stream, OPJ_CODEC_FORMAT container, TImgBitmap& bitmap, TIOParams& params,
              TProgressRec& progress, bool paramsOnly, int forcedReduction) {
    const int64_t base = stream.Position();
    if (!CheckSiz(stream, base, container, progress)) return true;
    TMessages messages;
    TCodec codec(opj_create_decompress(container), messages);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    if (!codec || !opj_setup_decoder(codec.get(), &dp)) {
        j2k::Fail(progress, messages, "cannot set up the decoder");
        return true;
    }
    if (const int threads = j2k::ThreadCount(); threads > 1) {
        opj_codec_set_threads(codec.get(), threads);
    }
    j2k::TReadContext ctx;
    ctx.Stream = &stream;
    ctx.Base = base;
    ctx.Length = stream.Remaining();
    ctx.Progress = paramsOnly ? nullptr : &progress;
    ctx.ProgressSpan = 100;  // reading the data: 0..100 of 200; copying the rows: 100..200
    if (!paramsOnly) progress.SetTotal(200);
    TStream s(j2k::CreateReadStream(ctx));
    TImage image;
    if (!s.get() || !opj_read_header(s.get(), codec.get(), image.out()) || !image.get()) {
        j2k::Fail(progress, messages, "cannot read the header");
        return true;
    }
    const opj_image_t& im = *image.get();
    if (im.numcomps == 0 || im.x1 <= im.x0 || im.y1 <= im.y0) {
        progress.Abort("JPEG2000: empty image");
        return true;
    }
    for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) {
        if (im.comps[c].prec < 1 || im.comps[c].prec > kMaxPrecision) {
            progress.Abort("JPEG2000: component " + std::to_string(c) + " has " +
                           std::to_string(im.comps[c].prec) + "-bit samples");
            return true;
        }
    }
    const int64_t fullW = int64_t(im.x1) - im.x0, fullH = int64_t(im.y1) - im.y0;
    if (fullW > INT32_MAX || fullH > INT32_MAX || fullW * fullH > ImgGlobalSettings().MaxPixels) {
        progress.Abort("JPEG2000: image of " + std::to_string(fullW) + " x " +
                       std::to_string(fullH) + " pixels is over the pixel limit");
        return true;
    }
    // The library decodes every component (a subset would skip the colour transform), so the
    // samples of all of them count against the limit, as four components per pixel.
    if (int64_t(im.numcomps) * fullW * fullH >
        kComponentsPerPixelLimit * ImgGlobalSettings().MaxPixels) {
        progress.Abort("JPEG2000: " + std::to_string(im.numcomps) +
                       " components of this size are over the pixel limit");
        return true;
    }
    TLayout layout = Classify(im, false);
    if (layout.Model == TModel::Unsupported) {
        progress.Abort("JPEG2000: " + layout.Why);
        return true;
    }

    const int askW = params.Width, askH = params.Height;
    int dpiX = ImgGlobalSettings().DefaultDpiX, dpiY = ImgGlobalSettings().DefaultDpiY;
    if (container == OPJ_CODEC_JP2) j2k::ReadJp2Resolution(stream, base, dpiX, dpiY);
    params.ImageCount = 1;
    params.DpiX = dpiX;
    params.DpiY = dpiY;
    params.Palette.clear();
    params.PaletteCount = 0;
    params.OriginalWidth = params.Width = static_cast<int>(fullW);
    params.OriginalHeight = params.Height = static_cast<int>(fullH);
    params.BitsPerSample = static_cast<int>(im.comps[layout.Comp[0]].prec);
    params.SamplesPerPixel = layout.Model == TModel::Grey ? 1 : 3;
    params.IccProfile.clear();
    if (paramsOnly) return true;

    const int reduction = forcedReduction >= 0 ? forcedReduction
                                               : WantedReduction(params, askW, askH, im,
                                                                 MaxReduction(codec.get(), im));
    if (reduction > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(reduction))) {
        return false;
    }
    int64_t w64, h64;
    ReducedSize(im, reduction, w64, h64);
    if (!opj_decode(codec.get(), s.get(), image.get()) ||
        !opj_end_decompress(codec.get(), s.get())) {
        if (progress.Aborted()) return true;
        if (reduction > 0) return false;
        j2k::Fail(progress, messages, "cannot decode the image");
        return true;
    }
    if (progress.Aborted()) return true;

    // The decoded image (palette expanded, channel definitions applied) must still be one we map.
    layout = Classify(*image.get(), true);
    if (layout.Model == TModel::Unsupported) {
        progress.Abort("JPEG2000: " + layout.Why);
        return true;
    }
    const int width = static_cast<int>(w64), height = static_cast<int>(h64);
    CopyPixels(*image.get(), layout, width, height, reduction, bitmap, progress);
    if (progress.Aborted()) return true;
    // The colour box's profile reaches the image with the decode.
    if (image->icc_profile_buf && image->icc_profile_len > 0) {
        params.IccProfile.assign(image->icc_profile_buf,
                                 image->icc_profile_buf + image->icc_profile_len);
    }
    bitmap.IccProfile() = params.IccProfile;
    params.Width = width;
    params.Height = height;
    params.BitsPerSample = static_cast<int>(image->comps[layout.Comp[0]].prec);
    params.SamplesPerPixel = layout.Model == TModel::Grey ? 1 : 3;
    return true;
}

}  // namespace

void J2kRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress) {
    const OPJ_CODEC_FORMAT container = DetectContainer(stream);
    if (container == OPJ_CODEC_UNKNOWN) {
        return progress.Abort("JPEG2000: neither a JP2 file nor a JPEG 2000 codestream");
    }
    const int64_t start = stream.Position();
    if (ReadPass(stream, container, bitmap, params, progress, paramsOnly, -1)) return;
    // A tile has fewer resolution levels than the main header promised: decode at full size.
    stream.Seek(start);
    if (!ReadPass(stream, container, bitmap, params, progress, paramsOnly, 0)) {
        progress.Abort("JPEG2000: cannot decode the image");
    }
}

void J2kReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    J2kRead(stream, bitmap, params, paramsOnly, progress);
}

}  // namespace qm
