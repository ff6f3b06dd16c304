// libFuzzer target of the PCX reader; whatever decodes is written back in the layout the
// reader reported and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/pcx/pcx_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TMemoryStream s(data, size);
    qm::TImgBitmap bmp;
    qm::TIOParams params;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::PcxReadImage(s, bmp, params, pr, false);
    // Stops on a failed read, an empty bitmap or more than 4096 pixels, which keeps the write-back
    // small. For example, 64 by 64 passes and 65 by 64 does not.
    if (aborting || bmp.IsEmpty() || int64_t(bmp.Width()) * bmp.Height() > 4096) return 0;
    qm::TMemoryStream out;
    qm::TIOParams wp = params;
    // The lowest bit of the input's length becomes the compression setting, so different inputs
    // exercise both values.
    wp.PcxCompression = size & 1;
    bool writeAbort = false;
    qm::TProgressRec wpr;
    wpr.Aborting = &writeAbort;
    qm::PcxWrite(out, bmp, wp, wpr);
    // A bitmap the reader produced must always write, so a write abort traps.
    if (writeAbort) __builtin_trap();
    // Rewound so the second read starts at the first written byte.
    out.Seek(0);
    qm::TImgBitmap back;
    qm::TIOParams rp;
    qm::TProgressRec rpr;
    bool readAbort = false;
    rpr.Aborting = &readAbort;
    qm::PcxReadImage(out, back, rp, rpr, false);
    // The copy must decode at the same width and height; pixels are not compared.
    if (readAbort || back.Width() != bmp.Width() || back.Height() != bmp.Height()) __builtin_trap();
    return 0;
}
