/*
 * Links the JPEG codec to EXIF metadata. JpegLoadExif parses an APP1 "Exif" payload into the
 * parameters and can let its resolution override the JFIF density. JpegBuildExifBlock produces the
 * payload again for writing. The thumbnail and orientation helpers act on the parsed fields after
 * a read. CopyExifIntoJpegData rewrites a finished JPEG byte stream marker by marker, so that one
 * fresh EXIF segment follows the first APP0 or APP1 segment and older "Exif" segments are left
 * out; JpegInsertExif wraps it with a local progress record.
 */
#include "codecs/jpeg/jpeg_exif.h"

#include <cmath>
#include <cstring>
#include <string>

#include "codecs/coders/exif_read.h"
#include "codecs/coders/exif_write.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "image/bitmap.h"
#include "image/resolution.h"
#include "proc/rotate.h"

namespace qm {

void JpegLoadExif(TIOParams& params, const uint8_t* data, size_t size, bool jfifDensityIsOne) {
    // The resolution override only runs when the block parsed.
    if (!ExifParseBlock(data, size, params, true)) return;
    if (!jfifDensityIsOne) return;
    // EXIF ResolutionUnit 3 means centimetres and the default of 2 means inches, so per-centimetre
    // values are scaled to per-inch: 118 per cm gives 118 × 2.54 = 299.72, rounded to 300 DPI.
    const double f =
        params.ExifInfo.Int(edMain, kExifTagResolutionUnit, 2) == 3 ? kCentimetresPerInch : 1.0;
    const double x = params.ExifInfo.Real(edMain, kExifTagXResolution, 0) * f;
    const double y = params.ExifInfo.Real(edMain, kExifTagYResolution, 0) * f;
    // A missing or absurd EXIF resolution leaves the JFIF values.
    if (x >= 1 && y >= 1 && x < 1e6 && y < 1e6) {
        params.DpiX = static_cast<int>(std::lround(x));
        params.DpiY = static_cast<int>(std::lround(y));
    }
}

std::vector<uint8_t> JpegBuildExifBlock(const TIOParams& params) {
    // With no EXIF fields present, the empty result means no segment is written.
    if (!params.ExifPresent) return {};
    return ExifBuildBlock(params, true);
}

void JpegClearExifThumbnail(TIOParams& params) {
    params.ExifThumbnail.reset();
}

bool JpegTakeExifThumbnail(TIOParams& params, TImgBitmap& bitmap) {
    // A missing or empty thumbnail counts as none, and the bitmap is left untouched.
    if (!params.ExifThumbnail || params.ExifThumbnail->IsEmpty()) return false;
    bitmap.Assign(*params.ExifThumbnail);
    return true;
}

void JpegApplyAutoOrientation(TImgBitmap& bitmap, TIOParams& params) {
    const int o = params.ExifInfo.Orientation();
    // Orientation 1 is already upright, and values outside 1..8 are unknown, so only 2..8 lead to
    // a turn.
    if (o < 2 || o > 8) return;
    OrientUpright(bitmap, o);
    // Resetting the tag to 1 stops a later reader or writer from turning the image again.
    params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
    // Orientations 5 to 8 swap the sides, so the size is taken from the turned bitmap.
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
}

bool CopyExifIntoJpegData(const std::vector<uint8_t>& in, const TIOParams& params,
                          std::vector<uint8_t>& out, TProgressRec& progress) {
    out.clear();
    out.reserve(in.size() + 65536);
    const size_t n = in.size();
    progress.SetTotal(static_cast<int64_t>(n));
    bool metApp = false;
    bool inserted = false;
    // Runs at most once, after the first APP0 or APP1 segment. A block that does not fit one
    // marker is skipped rather than split.
    auto insertExif = [&] {
        if (inserted) return;
        inserted = true;
        if (!params.ExifPresent) return;
        const std::vector<uint8_t> block = JpegBuildExifBlock(params);
        if (block.empty() || block.size() > kJpegMaxMarkerData) return;
        // The marker length counts its own two bytes: a 1000-byte block is stored as length 1002,
        // bytes 0x03 0xEA.
        const size_t len = block.size() + 2;
        out.push_back(0xFF);
        out.push_back(kJpegApp1);
        out.push_back(static_cast<uint8_t>(len >> 8));
        out.push_back(static_cast<uint8_t>(len));
        out.insert(out.end(), block.begin(), block.end());
    };
    size_t i = 0;
    while (i < n) {
        // Progress is reported only when the position lands exactly on a multiple of 65536.
        if ((i & 0xFFFF) == 0) progress.Report(static_cast<int64_t>(i));
        const uint8_t b = in[i];
        // Ordinary bytes, including entropy-coded data after SOS, pass through one at a time.
        if (b != 0xFF || i + 1 >= n) {
            out.push_back(b);
            ++i;
            continue;
        }
        const uint8_t m = in[i + 1];
        // Stuffed 0xFF00, TEM, RST0..RST7 and SOI have no length field and are copied as two
        // bytes.
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            out.push_back(b);
            out.push_back(m);
            i += 2;
            continue;
        }
        // Reserved marker codes and a second 0xFF fill byte make the input count as invalid.
        if ((m >= 0x02 && m <= 0xBF) || m == 0xFF) return false;
        if (m == 0xD9) {  // end of image: the rest goes through as it is
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.end());
            i = n;
            break;
        }
        if (i + 4 > n) return false;
        const size_t len = (static_cast<size_t>(in[i + 2]) << 8) | in[i + 3];
        // The length must cover at least itself and end inside the input.
        if (len < 2 || i + 2 + len > n) return false;
        const auto segBegin = in.begin() + static_cast<std::ptrdiff_t>(i);
        const auto segEnd = segBegin + static_cast<std::ptrdiff_t>(2 + len);
        if (m == kJpegApp0) {
            out.insert(out.end(), segBegin, segEnd);
            metApp = true;
            insertExif();
        } else if (m == kJpegApp1) {
            // Compares five bytes, so the NUL after "Exif" must match too. Such segments are
            // dropped, and the new block takes their place.
            const bool oldExif = len >= 2 + 5 && std::memcmp(&in[i + 4], "Exif", 5) == 0;
            if (!oldExif) out.insert(out.end(), segBegin, segEnd);
            metApp = true;
            insertExif();
        } else {
            out.insert(out.end(), segBegin, segEnd);
        }
        i += 2 + len;
    }
    progress.Report(static_cast<int64_t>(n));
    // Success requires at least one APP0 or APP1 segment, even when the input ends without an
    // end-of-image marker.
    return metApp;
}

bool JpegInsertExif(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out,
                    const TIOParams& params) {
    TLocalProgress local;
    // A cancel raised through the local progress record also counts as failure.
    return CopyExifIntoJpegData(jpeg, params, out, local.rec) && !local.aborted;
}

}  // namespace qm
