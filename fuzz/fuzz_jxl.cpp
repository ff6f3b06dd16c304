// libFuzzer target for the JPEG XL reader: parameters only, the frame count, the first frame and
// a later one, with a pixel limit that keeps every allocation small; whatever decodes is written
// back (lossless, fastest effort) and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/jxl/jxl_codec.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "io/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    {
        qm::TMemoryStream stream(data, size);
        (void)qm::JxlCountFrames(stream);
    }
    int frames = 1;
    for (int pass = 0; pass < 3; ++pass) {
        qm::TMemoryStream stream(data, size);
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        params.SetImageIndex(pass == 2 ? frames - 1 : 0);
        if (pass == 2 && frames < 2) break;
        qm::fuzz::TFuzzProgress progress;
        qm::JxlReadImage(stream, bitmap, params, progress.Rec, pass == 0);
        if (progress.Aborting) break;
        if (pass == 0) {
            frames = params.ImageCount;
            continue;
        }
        if (bitmap.IsEmpty()) qm::fuzz::Fail();  // a read that did not abort gives a picture
        qm::fuzz::TouchRows(bitmap);
        qm::fuzz::CheckWriteReadBack(
            bitmap,
            [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                qm::TIOParams wp;
                wp.JxlLossless = true;
                wp.JxlEffort = 1;
                qm::JxlWriteImage(out, bitmap, wp, pr);
            },
            qm::fuzz::ReadBackWith(qm::JxlReadImage));
    }
    return 0;
}
