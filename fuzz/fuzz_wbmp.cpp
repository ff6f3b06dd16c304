// The WBMP reader on arbitrary bytes: fails cleanly or yields a consistent 1-bit image; whatever
// it reads the writer can write back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/wbmp/wbmp_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TMemoryStream s(data, size);
    qm::TImgBitmap bmp;
    qm::TIOParams params;
    bool aborted = false;
    qm::TProgressRec pr;
    pr.Aborting = &aborted;
    qm::WbmpReadImage(s, bmp, params, pr, false);
    if (aborted) return 0;
    if (bmp.PixelFormat() != qm::img1g || bmp.Width() != params.Width ||
        bmp.Height() != params.Height) {
        std::abort();
    }
    // Round trip through the writer (sides above 255 are reduced).
    qm::TMemoryStream out;
    bool wAborted = false;
    qm::TProgressRec wpr;
    wpr.Aborting = &wAborted;
    qm::WbmpWriteImage(out, bmp, params, wpr);
    if (wAborted) std::abort();
    // What we wrote must read again, at the written size.
    out.Seek(0);
    qm::TImgBitmap back;
    qm::TIOParams bp;
    qm::fuzz::TFuzzProgress rpr;
    qm::WbmpReadImage(out, back, bp, rpr.Rec, false);
    if (rpr.Aborting || back.IsEmpty()) qm::fuzz::Fail();
    if (bmp.Width() <= 255 && bmp.Height() <= 255 &&
        (back.Width() != bmp.Width() || back.Height() != bmp.Height()))
        qm::fuzz::Fail();
    return 0;
}
