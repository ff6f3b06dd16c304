// libFuzzer target of the GIF reader: the composed frames 0..2 and the last one, the single
// frames, native and 24-bit output; whatever decodes is written back and read again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/raster/gif_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, int index, bool single, bool native,
              qm::TImgBitmap& bmp, qm::TIOParams& params) {
    qm::TMemoryStream s(data, size);
    params.NativePixelFormat = native;
    params.GifSingleFrame = single;
    params.SetImageIndex(index);
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::GifReadImage(s, bmp, params, pr, false);
    return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep allocations within the fuzzer's memory limit.
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 22;
    int count = 0;
    {
        qm::TMemoryStream s(data, size);
        count = qm::GifCountFrames(s);
    }
    const int flags = size > 0 ? data[size - 1] : 0;
    for (int index : {0, 1, 2, count - 1}) {
        if (index < 0) continue;
        const bool single = (flags & 1) != 0, native = (flags & 2) != 0;
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        if (!ReadOnce(data, size, index, single, native, bmp, params) || bmp.IsEmpty()) continue;
        // Write it back and read that again: the same size must come out.
        qm::TMemoryStream out;
        qm::TIOParams wp;
        wp.BitsPerSample = std::clamp(params.BitsPerSample, 1, 8);
        wp.GifComments = params.GifComments;
        wp.GifInterlaced = (flags & 4) != 0;
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        qm::GifWrite(out, bmp, wp, pr);
        if (aborting) __builtin_trap();  // a decoded image must always be writable
        qm::TImgBitmap back;
        qm::TIOParams bp;
        if (!ReadOnce(out.Data().data(), out.Data().size(), 0, false, native, back, bp) ||
            back.Width() != bmp.Width() || back.Height() != bmp.Height()) {
            __builtin_trap();
        }
    }
    return 0;
}
