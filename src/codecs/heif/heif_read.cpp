// HEIF reading: the context is opened on the stream, the page chosen among the top-level images,
// its sizes checked against the pixel limit, then the library decodes it to interleaved RGB(A)
// with the stored transformations applied and the rows are copied into the bitmap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_lib.h"
#include "image/global_settings.h"
#include "io/limits.h"
#include "io/read_params.h"

namespace qm {
namespace {

using heif::THandle;
using heif::TImage;

// The library's own default for the largest side; a lower pixel limit lowers it further.
constexpr int kLibrarySideLimit = 32768;

int SideLimit() {
    return static_cast<int>(std::min<int64_t>(kLibrarySideLimit, ImgGlobalSettings().MaxPixels));
}

// The side limit while an image whose longest stored side is Longest is decoded. The canvas of
// a derived image (overlay, grid) comes from the item's own data, not from the size checked
// against the pixel limit, and the library allocates it before decoding anything: a side limit
// of the square root of the pixel limit keeps that canvas within the pixel limit, unless the
// image itself is longer on one side (which then bounds it). The coded pictures may be padded
// beyond the stored size (to whole coding blocks), which the slack allows.
int DecodeSideLimit(int longest) {
    const int64_t maxPixels = ImgGlobalSettings().MaxPixels;
    int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(maxPixels)));
    while (root * root > maxPixels) --root;
    constexpr int64_t kCodingSlack = 256;
    // The library refuses a side equal to the limit, hence the one added.
    const int64_t side = std::max<int64_t>(root, longest) + kCodingSlack + 1;
    return static_cast<int>(std::min<int64_t>(side, kLibrarySideLimit));
}

// Top-level image ids with the primary image first, then the others in file order.
std::vector<heif_item_id> PageIds(heif_context* ctx) {
    const int n = heif_context_get_number_of_top_level_images(ctx);
    if (n <= 0) return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(n));
    ids.resize(static_cast<size_t>(
        std::max(0, heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n))));
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(ctx, &primary).code == heif_error_Ok) {
        auto at = std::find(ids.begin(), ids.end(), primary);
        if (at != ids.end()) std::rotate(ids.begin(), at, at + 1);
    }
    return ids;
}

// The handle's metadata blocks of Type (and, when given, content type), the first one only.
bool FirstMetadata(const heif_image_handle* h, const char* type, const char* contentType,
                   std::vector<uint8_t>& out) {
    const int n = heif_image_handle_get_number_of_metadata_blocks(h, type);
    if (n <= 0) return false;
    std::vector<heif_item_id> ids(static_cast<size_t>(n));
    const int got = heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), n);
    for (int i = 0; i < got; ++i) {
        if (contentType) {
            const char* ct = heif_image_handle_get_metadata_content_type(h, ids[size_t(i)]);
            if (!ct || std::strcmp(ct, contentType) != 0) continue;
        }
        const size_t size = heif_image_handle_get_metadata_size(h, ids[size_t(i)]);
        // Metadata is small; a block claiming more than the file's own limits is skipped.
        if (size == 0 || size > (64u << 20)) continue;
        out.resize(size);
        if (heif_image_handle_get_metadata(h, ids[size_t(i)], out.data()).code == heif_error_Ok)
            return true;
    }
    out.clear();
    return false;
}

// EXIF: the item starts with the 4-byte offset of the TIFF header from the end of that field;
// what follows the offset is handed on as "Exif\0\0" and the TIFF data. The library has already
// turned the pixels upright, so the orientation handed on is 1.
void ReadExif(const heif_image_handle* h, TIOParams& params) {
    std::vector<uint8_t> item;
    if (!FirstMetadata(h, "Exif", nullptr, item) || item.size() < 4) return;
    const uint64_t skip = uint64_t(item[0]) << 24 | uint64_t(item[1]) << 16 |
                          uint64_t(item[2]) << 8 | uint64_t(item[3]);
    if (skip > item.size() - 4) return;
    const size_t tiff = size_t(4 + skip);
    if (item.size() - tiff < 8) return;
    std::vector<uint8_t> block(6 + (item.size() - tiff));
    std::memcpy(block.data(), "Exif\0\0", 6);
    std::memcpy(block.data() + 6, item.data() + tiff, item.size() - tiff);
    if (!ExifParseBlock(block.data(), block.size(), params, true)) return;
    if (params.ExifInfo.Has(edMain, kExifTagOrientation))
        params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
}

void ReadMetadata(const heif_image_handle* h, TIOParams& params) {
    params.IccProfile.clear();
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(h);
        if (size > 0 && size < (64u << 20)) {
            params.IccProfile.resize(size);
            if (heif_image_handle_get_raw_color_profile(h, params.IccProfile.data()).code !=
                heif_error_Ok)
                params.IccProfile.clear();
        }
    }
    params.ExifPresent = false;
    params.ExifData.clear();
    params.ExifInfo.Clear();
    params.ExifThumbnail.reset();
    if (params.ReadMetadata) ReadExif(h, params);
    params.XmpText.clear();
    std::vector<uint8_t> xmp;
    if (params.ReadMetadata && FirstMetadata(h, "mime", "application/rdf+xml", xmp))
        params.XmpText.assign(xmp.begin(), xmp.end());
}

// 16-bit little-endian samples of Bits significant bits to 8 bits, rounded.
inline uint8_t To8(uint16_t v, uint32_t max) {
    return static_cast<uint8_t>((std::min<uint32_t>(v, max) * 255u + max / 2) / max);
}
// ... and to the full 16-bit range.
inline uint16_t To16(uint16_t v, uint32_t max) {
    return static_cast<uint16_t>((std::min<uint32_t>(v, max) * 65535u + max / 2) / max);
}

// Copies the decoded rows into Bitmap; progress Base + y of the work total.
void CopyRows(const heif_image* img, bool alpha, int bits, TImgBitmap& bitmap, int64_t base,
              TProgressRec& progress) {
    const int w = bitmap.Width(), h = bitmap.Height();
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    const int sampleBytes = bits > 8 ? 2 : 1;
    if (!plane || stride < w * channels * sampleBytes) {
        return progress.Abort("HEIF: the decoded image has no usable pixel plane");
    }
    TImgBitmap* a = alpha ? &bitmap.AlphaChannel() : nullptr;
    const uint32_t max = (1u << bits) - 1;
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return;
        const uint8_t* src = plane + int64_t(y) * stride;
        uint8_t* row = bitmap.ScanLine(y);
        uint8_t* arow = a ? a->ScanLine(y) : nullptr;
        if (sampleBytes == 1) {
            for (int x = 0; x < w; ++x, src += channels) {
                row[3 * x] = src[2];
                row[3 * x + 1] = src[1];
                row[3 * x + 2] = src[0];
                if (arow) arow[x] = src[3];
            }
        } else if (bitmap.PixelFormat() == imgRGB48) {
            auto* out = reinterpret_cast<uint16_t*>(row);
            for (int x = 0; x < 3 * w; ++x) {
                const uint16_t v = uint16_t(src[2 * x] | src[2 * x + 1] << 8);
                out[x] = To16(v, max);
            }
        } else {
            for (int x = 0; x < w; ++x, src += 2 * channels) {
                auto s = [&](int c) { return uint16_t(src[2 * c] | src[2 * c + 1] << 8); };
                row[3 * x] = To8(s(2), max);
                row[3 * x + 1] = To8(s(1), max);
                row[3 * x + 2] = To8(s(0), max);
                if (arow) arow[x] = To8(s(3), max);
            }
        }
        progress.Report(base + y + 1);
    }
}

std::string SizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

void Read(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
          bool paramsOnly) {
    heif::TReadSource source{&stream, stream.Position(), stream.Remaining()};
    std::string why;
    heif::TContext ctx = heif::OpenContext(source, SideLimit(), why);
    if (!ctx) return progress.Abort(why);
    const std::vector<heif_item_id> ids = PageIds(ctx.get());
    if (ids.empty()) return progress.Abort("HEIF: the file holds no image");
    const int page = params.ImageIndex;
    if (page < 0 || size_t(page) >= ids.size()) {
        return progress.Abort("HEIF: image " + std::to_string(page) +
                              " does not exist (the file has " + std::to_string(ids.size()) + ")");
    }
    heif_image_handle* raw = nullptr;
    heif_error e = heif_context_get_image_handle(ctx.get(), ids[size_t(page)], &raw);
    THandle handle(raw);
    if (e.code != heif_error_Ok || !handle)
        return progress.Abort(heif::Reason("cannot open the image", e));
    const heif_image_handle* h = handle.get();

    // The stored size and the displayed one (after crop and rotation) both count.
    const int w = heif_image_handle_get_width(h), hh = heif_image_handle_get_height(h);
    const int iw = heif_image_handle_get_ispe_width(h), ih = heif_image_handle_get_ispe_height(h);
    if (w <= 0 || hh <= 0) return progress.Abort("HEIF: the image has no size");
    if (!ImgSizeWithinLimit(w, hh) || (iw > 0 && ih > 0 && !ImgSizeWithinLimit(iw, ih))) {
        return progress.Abort("HEIF: image of " + SizeText(std::max(w, iw), std::max(hh, ih)) +
                              " pixels is over the pixel limit");
    }
    const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(h);
    const bool deep = lumaBits > 8;

    params.SetImageCount(static_cast<int>(ids.size()));
    SetReadSize(params, w, hh);
    SetReadResolution(params);
    params.BitsPerSample = lumaBits > 0 ? lumaBits : 8;
    params.SamplesPerPixel = alpha ? 4 : 3;
    params.Palette.clear();
    params.PaletteCount = 0;
    ReadMetadata(h, params);
    if (paramsOnly) return;

    const int64_t total = 1 + int64_t(hh);
    progress.SetTotal(total);
    progress.Report(0);
    if (progress.Aborted()) return;

    heif_context_set_maximum_image_size_limit(ctx.get(),
                                              DecodeSideLimit(std::max({w, hh, iw, ih})));
    heif::TDecodingOptions options(heif_decoding_options_alloc());
    if (!options) return progress.Abort("HEIF: cannot set up the decoder");
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    e = heif_decode_image(h, &decoded, heif_colorspace_RGB, chroma, options.get());
    TImage img(decoded);
    if (e.code != heif_error_Ok || !img)
        return progress.Abort(heif::Reason("cannot decode the image", e));
    progress.Report(1);
    if (progress.Aborted()) return;

    const int dw = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int dh = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (dw != w || dh != hh) {
        return progress.Abort("HEIF: the decoded image is " + SizeText(dw, dh) + " pixels, not " +
                              SizeText(w, hh));
    }
    int bits = 8;
    if (deep) {
        bits = heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved);
        if (bits <= 8 || bits > 16) bits = lumaBits;
        if (bits <= 8 || bits > 16) return progress.Abort("HEIF: unsupported sample depth");
    }
    const ImgPixelFormat format = deep && !alpha ? imgRGB48 : img24RGB;
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(w, hh, format)) {
        return progress.Abort("HEIF: not enough memory for an image of " + SizeText(w, hh) +
                              " pixels");
    }
    CopyRows(img.get(), alpha, bits, bitmap, 1, progress);
    if (progress.Aborted()) return;
    bitmap.IccProfile() = params.IccProfile;
    params.BitsPerSample = bits;
}

}  // namespace

void HeifReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly) {
    try {
        Read(stream, bitmap, params, progress, paramsOnly);
    } catch (const std::bad_alloc&) {
        progress.Abort("HEIF: not enough memory");
    } catch (...) {
        progress.Abort("HEIF: the decoder failed");
    }
}

int HeifCountPages(TImgStream& stream) {
    try {
        TStreamPositionGuard guard(stream);
        heif::TReadSource source{&stream, stream.Position(), stream.Remaining()};
        std::string why;
        heif::TContext ctx = heif::OpenContext(source, SideLimit(), why);
        return ctx ? static_cast<int>(PageIds(ctx.get()).size()) : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace qm
