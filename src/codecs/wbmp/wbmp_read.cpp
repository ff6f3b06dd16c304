// WBMP reader: four multi-byte integers (type, fixed header, width, height), then the rows.
#include <cstdint>
#include <string>

#include "codecs/wbmp/wbmp_codec.h"
#include "codecs/wbmp/wbmp_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {

// Builds the value from 7-bit groups, most significant first, e.g. bytes 0x81 0x00 give (1 << 7) |
// 0 = 128; with at most four bytes the result is below 2^28.
bool WbmpReadInt(TImgStream& stream, uint32_t& value) {
    value = 0;
    for (int i = 0; i < kWbmpMaxIntBytes; ++i) {
        uint8_t b;
        if (!stream.ReadU8(b)) return false;
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0) return true;
    }
    // Reached only when all four bytes had the continuation bit 0x80 set.
    return false;  // a fifth byte would be needed
}

void WbmpReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly) {
    // The four header integers are read in file order: type, fixed header, width, height.
    uint32_t type = 0, fixed = 0, width = 0, height = 0;
    if (!WbmpReadInt(stream, type) || !WbmpReadInt(stream, fixed) || !WbmpReadInt(stream, width) ||
        !WbmpReadInt(stream, height)) {
        progress.Abort("WBMP: truncated or malformed header");
        return;
    }
    if (type != 0) {
        progress.Abort("WBMP: unsupported type " + std::to_string(type));
        return;
    }
    if (fixed != 0) {
        progress.Abort("WBMP: unsupported extension header");
        return;
    }
    if (width == 0 || height == 0) {
        progress.Abort("WBMP: zero width or height");
        return;
    }

    // Width and height are below 2^28, so the casts to int keep their values.
    SetReadSize(params, static_cast<int>(width), static_cast<int>(height));
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    SetReadResolution(params);
    params.ImageCount = 1;
    params.Palette.clear();
    params.PaletteCount = 0;
    // A parameters-only call stops here, before the size check against the stream and before any
    // allocation.
    if (paramsOnly) return;

    // The header's sizes are untrusted: the rows must be in the stream before anything is
    // allocated for them.
    const uint64_t rowBytes = (uint64_t(width) + 7) / 8;
    // Each row is padded to whole bytes, e.g. width 10 gives rowBytes 2, and height 3 gives total
    // 6.
    const uint64_t total = rowBytes * height;
    if (total > static_cast<uint64_t>(stream.Remaining())) {
        progress.Abort("WBMP: file is shorter than its " + std::to_string(width) + " x " +
                       std::to_string(height) + " image");
        return;
    }
    if (!ImgSizeWithinLimit(width, height)) {
        progress.Abort("WBMP: image too large");
        return;
    }
    if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), img1g)) {
        progress.Abort("WBMP: not enough memory for the image");
        return;
    }
    progress.SetTotal(height);
    for (uint32_t y = 0; y < height; ++y) {
        if (progress.Aborted()) return;
        // Each row's packed bytes are copied straight into the scan line, with no bit conversion.
        if (!stream.ReadExact(bitmap.ScanLine(static_cast<int>(y)),
                              static_cast<int64_t>(rowBytes))) {
            progress.Abort("WBMP: file ends in row " + std::to_string(y));
            return;
        }
        // Reports rows finished against the total of height set above.
        progress.Report(y + 1);
    }
}

}  // namespace qm
