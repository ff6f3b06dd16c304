// libFuzzer target for the AVIF reader: parameters only, a full decode of the first frame and of
// the second (sequences), and the page counter, from memory, with a pixel limit that keeps every
// allocation small; whatever decodes is written back and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/avif/avif_codec.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "io/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    {
        qm::TMemoryStream stream(data, size);
        (void)qm::AvifCountPages(stream);
    }
    for (int pass = 0; pass < 3; ++pass) {
        qm::TMemoryStream stream(data, size);
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        params.SetImageIndex(pass == 2 ? 1 : 0);
        bool aborted = false;
        qm::TProgressRec progress;
        progress.Aborting = &aborted;
        qm::AvifReadImage(stream, bitmap, params, progress, pass == 0);
        if (!aborted && pass == 1 && !bitmap.IsEmpty()) {
            qm::fuzz::TouchRows(bitmap);
            qm::fuzz::CheckWriteReadBack(
                bitmap,
                [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                    qm::TIOParams wp;
                    wp.AvifSpeed = 10;
                    qm::AvifWriteImage(out, bitmap, wp, pr);
                },
                qm::fuzz::ReadBackWith(qm::AvifReadImage));
        }
    }
    return 0;
}
