// libFuzzer target of the DCX container: page count, every page read, and a page inserted into
// the file (which must stay a readable DCX file).
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/dcx/dcx_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TMemoryStream s(data, size);
    const int pages = qm::DcxPageCount(s);
    for (int i = 0; i < pages && i < 4; ++i) {
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        params.SetImageIndex(i);
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        qm::DcxRead(s, bmp, params, pr, false);
    }
    if (size > 1 << 16) return 0;
    qm::TImgBitmap page;
    page.AllocateFilled(3, 2, qm::MakeRGB(1, 2, 3));
    qm::TIOParams wp;
    wp.SetImageIndex(size > 0 ? data[0] % 3 : 0);
    bool aborting = false;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    s.Seek(0);
    qm::DcxWrite(s, page, wp, pr);
    if (!aborting) {
        s.Seek(0);
        if (qm::DcxPageCount(s) != pages + 1) __builtin_trap();
    }
    return 0;
}
