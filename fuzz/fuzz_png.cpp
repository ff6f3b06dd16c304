// libFuzzer target for the PNG reader: parameters only, then a full decode (and a native one),
// from memory, with a pixel limit that keeps every allocation small; whatever decodes is written
// back and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/png/png_codec.h"
#include "fuzz_support.h"
#include "image/global_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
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
            qm::fuzz::TouchRows(bitmap);
            qm::fuzz::CheckWriteReadBack(
                bitmap,
                [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                    qm::TIOParams wp;
                    qm::PngWriteImage(out, bitmap, wp, pr);
                },
                qm::fuzz::ReadBackWith(qm::PngReadImage));
        }
    }
    return 0;
}
