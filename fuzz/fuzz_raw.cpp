// libFuzzer target for the camera raw reader: parameters only, a full development (8 and 16
// bits) and the preview path, from memory, with a pixel limit that keeps every allocation small.
#include <cstddef>
#include <cstdint>

#include "codecs/raw/raw_codec.h"
#include "fuzz_support.h"
#include "image/global_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    for (int pass = 0; pass < 4; ++pass) {
        qm::TMemoryStream stream(data, size);
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        params.NativePixelFormat = pass == 2;
        if (pass == 3) {
            params.RawUsePreview = true;
            params.RawWantedWidth = params.RawWantedHeight = 1;
        }
        qm::fuzz::TFuzzProgress progress;
        qm::RawReadImage(stream, bitmap, params, progress.Rec, pass == 0);
        if (!progress.Aborting && pass > 0 && !bitmap.IsEmpty()) {
            qm::fuzz::TouchRows(bitmap);
        }
        if (progress.Aborting && pass == 0) break;  // the later passes open the file the same way
    }
    return 0;
}
