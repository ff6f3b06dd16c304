// libFuzzer target of the PSD/PSB reader: native and 24-bit output, with and without the
// thumbnail taking the image's place; whatever decodes is written back and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/raster/psd_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, bool native, bool thumbnail, qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.NativePixelFormat = native;
    params.GetThumbnail = thumbnail;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::PsdReadImage(s, bmp, params, pr, false);
    return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep allocations within the fuzzer's memory limit.
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 22;
    const bool thumbnail = size > 30 && (data[size - 1] & 1);
    for (bool native : {false, true}) {
        qm::TImgBitmap bmp;
        if (!ReadOnce(data, size, native, thumbnail, bmp) || bmp.IsEmpty()) continue;
        qm::TMemoryStream out;
        qm::TIOParams wp;
        wp.PsdLarge = bmp.Width() > 30000 || bmp.Height() > 30000;
        bool aborting = false;
        std::string reason;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        pr.AbortReason = &reason;
        qm::PsdWriteImage(out, bmp, wp, pr);
        if (aborting) __builtin_trap();  // a decoded image must always be writable
        qm::TImgBitmap back;
        if (!ReadOnce(out.Data().data(), out.Data().size(), native, false, back) ||
            back.Width() != bmp.Width() || back.Height() != bmp.Height()) {
            __builtin_trap();
        }
    }
    return 0;
}
