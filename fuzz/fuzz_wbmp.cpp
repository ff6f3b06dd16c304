// The WBMP reader on arbitrary bytes: fails cleanly or yields a consistent 1-bit image; whatever
// it reads the writer can write back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/raster/wbmp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    return 0;
}
