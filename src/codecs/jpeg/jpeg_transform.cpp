#include "codecs/jpeg/jpeg_transform.h"

#include <memory>
#include <string>

#include <turbojpeg.h>

#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jpeg/jpeg_write.h"
#include "image/global_settings.h"
#include "io/limits.h"
#include "proc/colour_profile.h"

namespace qm {

namespace {

struct TFrameInfo {
    uint8_t Marker = 0;     // the start-of-frame marker (0xC0 .. 0xCF)
    uint8_t Precision = 0;  // bits per sample
};

// The frame header of Jpeg: false when the markers before it are not well formed.
bool FindFrame(const std::vector<uint8_t>& jpeg, TFrameInfo& frame) {
    const size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (jpeg[i] != 0xFF) return false;
        const uint8_t m = jpeg[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (len < 2 || i + 2 + len > n) return false;
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (len < 3) return false;
            frame.Marker = m;
            frame.Precision = jpeg[i + 4];
            return true;
        }
        if (m == 0xDA || m == 0xD9) return false;  // scan or end before any frame
        i += 2 + len;
    }
    return false;
}

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& data) {
    const size_t len = data.size() + 2;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), data.begin(), data.end());
}

// The JFIF header the JPEG writer puts in every grey or YCbCr file: version 1.01, dots per inch.
std::vector<uint8_t> JfifHeader(const TIOParams& params) {
    const TImgGlobalSettings& g = ImgGlobalSettings();
    const int x = JpegWrittenDensity(params.DpiX, g.DefaultDpiX);
    const int y = JpegWrittenDensity(params.DpiY, g.DefaultDpiY);
    return {'J',
            'F',
            'I',
            'F',
            0,
            1,
            1,
            1,
            static_cast<uint8_t>(x >> 8),
            static_cast<uint8_t>(x),
            static_cast<uint8_t>(y >> 8),
            static_cast<uint8_t>(y),
            0,
            0};
}

// Samples per pixel over all components, in halves, by the file's subsampling (4:2:0 holds one
// and a half samples per pixel).
int HalfSamplesPerPixel(int subsampling) {
    switch (subsampling) {
        case TJSAMP_GRAY:
            return 2;
        case TJSAMP_420:
        case TJSAMP_411:
            return 3;
        case TJSAMP_422:
        case TJSAMP_440:
            return 4;
        default:
            return 6;
    }
}

int OperationOf(TImgTurn turn) {
    switch (turn) {
        case TImgTurn::FlipHorizontal:
            return TJXOP_HFLIP;
        case TImgTurn::FlipVertical:
            return TJXOP_VFLIP;
        case TImgTurn::Transpose:
            return TJXOP_TRANSPOSE;
        case TImgTurn::Transverse:
            return TJXOP_TRANSVERSE;
        case TImgTurn::Clockwise90:
            return TJXOP_ROT90;
        case TImgTurn::Rotate180:
            return TJXOP_ROT180;
        case TImgTurn::Clockwise270:
            return TJXOP_ROT270;
        case TImgTurn::None:
            break;
    }
    return TJXOP_NONE;
}

struct TTransformerDeleter {
    void operator()(void* h) const { tjDestroy(h); }
};
struct TBufferDeleter {
    void operator()(unsigned char* p) const { tjFree(p); }
};

}  // namespace

void JpegLosslessTurn(TImgStream& stream, const std::vector<uint8_t>& jpeg, TImgTurn turn,
                      bool trim, TIOParams& params, TProgressRec& progress) {
    progress.SetTotal(2);
    progress.Report(0);
    TFrameInfo frame;
    if (!FindFrame(jpeg, frame)) {
        progress.Abort("JPEG: no frame header before the picture data");
        return;
    }
    // Huffman-coded baseline, extended sequential and progressive frames only.
    if (frame.Marker != 0xC0 && frame.Marker != 0xC1 && frame.Marker != 0xC2) {
        progress.Abort("JPEG: only Huffman-coded files can be turned without decoding");
        return;
    }
    if (frame.Precision != 8) {
        progress.Abort("JPEG: only 8-bit files can be turned without decoding");
        return;
    }
    std::unique_ptr<void, TTransformerDeleter> handle(tjInitTransform());
    if (!handle) {
        progress.Abort("JPEG: cannot start the lossless transform");
        return;
    }
    unsigned char* const data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) !=
        0) {
        progress.Abort(std::string("JPEG: ") + tjGetErrorStr2(handle.get()));
        return;
    }
    if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) {
        progress.Abort("JPEG: only grey and YCbCr files can be turned without decoding");
        return;
    }
    // The coefficients are held whole, twice (the source's and the turned ones), 2 bytes each;
    // each copy gets the bound the decoder gives its own whole-image buffers.
    const uint64_t copyBytes =
        uint64_t(width) * uint64_t(height) * uint64_t(HalfSamplesPerPixel(subsampling));
    if (!ImgSizeWithinLimit(width, height) || copyBytes > uint64_t(jpeg::kMaxLibraryMemory)) {
        progress.Abort("JPEG: the picture is too large to be turned without decoding");
        return;
    }

    tjtransform t{};
    t.op = OperationOf(turn);
    t.options = TJXOPT_COPYNONE | (trim ? TJXOPT_TRIM : TJXOPT_PERFECT) |
                (params.JpegProgressive ? TJXOPT_PROGRESSIVE : 0);
    unsigned char* turned = nullptr;
    unsigned long turnedSize = 0;
    // Damaged data fails here rather than being turned with its damage; a file with an absurd
    // number of scans is refused.
    const int rc = tjTransform(handle.get(), data, size, 1, &turned, &turnedSize, &t,
                               TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    std::unique_ptr<unsigned char, TBufferDeleter> turnedOwner(turned);
    if (rc != 0 || !turned || turnedSize < 4) {
        progress.Abort(std::string("JPEG: ") + tjGetErrorStr2(handle.get()));
        return;
    }
    progress.Report(1);
    if (progress.Aborted()) return;

    // The markers the writer would write, then the turned file's tables, frame and scans (the
    // library's own APPn and COM segments are dropped).
    std::vector<uint8_t> out;
    out.reserve(turnedSize + 1024 + params.IccProfile.size());
    out.push_back(0xFF);
    out.push_back(0xD8);
    AppendSegment(out, kJpegApp0, JfifHeader(params));
    const TIccModel model = colorspace == TJCS_GRAY ? TIccModel::Gray : TIccModel::Rgb;
    if (JpegIsValidIccProfile(params.IccProfile) && IccModelOf(params.IccProfile) == model) {
        for (const TJpegMarker& m : JpegMakeIccChunks(params.IccProfile))
            AppendSegment(out, m.Marker, m.Data);
    }
    size_t i = 2;
    while (i + 4 <= turnedSize && turned[i] == 0xFF &&
           ((turned[i + 1] >= 0xE0 && turned[i + 1] <= 0xEF) || turned[i + 1] == 0xFE)) {
        const size_t len = (size_t(turned[i + 2]) << 8) | turned[i + 3];
        i += 2 + len;
    }
    if (i >= turnedSize) {
        progress.Abort("JPEG: the lossless transform gave no picture data");
        return;
    }
    out.insert(out.end(), turned + i, turned + turnedSize);
    if (!CheckedWrite(stream, out.data(), static_cast<int64_t>(out.size()), progress)) return;
    progress.Report(2);
}

}  // namespace qm
