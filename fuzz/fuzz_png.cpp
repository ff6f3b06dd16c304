// libFuzzer target for the PNG reader: parameters only, then a full decode (and a native one),
// from memory, with a pixel limit that keeps every allocation small.
#include <cstddef>
#include <cstdint>

#include "codecs/lib/png_codec.h"
#include "image/global_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 22;
    for (int pass = 0; pass < 3; ++pass) {
        qm::TMemoryStream stream(data, size);
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        params.NativePixelFormat = pass == 2;
        bool aborted = false;
        qm::TProgressRec progress;
        progress.Aborting = &aborted;
        qm::PngReadImage(stream, bitmap, params, progress, pass == 0);
        if (!aborted && pass > 0 && !bitmap.IsEmpty()) {
            // Touch every row so that uninitialised or out-of-bounds rows show up.
            volatile uint8_t sink = 0;
            for (int y = 0; y < bitmap.Height(); ++y) sink = sink + bitmap.ScanLine(y)[bitmap.RowLen() - 1];
            (void)sink;
        }
    }
    return 0;
}
