// libFuzzer target for the HEIF reader (named after the data folder it is seeded from): the page
// count, parameters only, then full decodes of the first two pages from memory, with a pixel
// limit that keeps every allocation small. Nothing is written back: the HEVC encoder is far too
// slow for a fuzzing loop, and the writer's input is our own bitmap, not the file.
#include <cstddef>
#include <cstdint>

#include "codecs/heif/heif_codec.h"
#include "fuzz_support.h"
#include "image/global_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    {
        qm::TMemoryStream stream(data, size);
        (void)qm::HeifCountPages(stream);
    }
    for (int pass = 0; pass < 3; ++pass) {
        qm::TMemoryStream stream(data, size);
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        params.SetImageIndex(pass == 2 ? 1 : 0);
        qm::fuzz::TFuzzProgress progress;
        qm::HeifReadImage(stream, bitmap, params, progress.Rec, pass == 0);
        if (!progress.Aborting && pass > 0 && !bitmap.IsEmpty()) {
            qm::fuzz::TouchRows(bitmap);
        }
    }
    return 0;
}
