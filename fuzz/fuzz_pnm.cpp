// libFuzzer target of the PNM reader: native and 24-bit output, parameters only and full decode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/pnm/pnm_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    // Tries the 24-bit conversion and then the file's own layout on the same bytes, each with a
    // fresh stream and fresh parameters.
    for (bool native : {false, true}) {
        qm::TMemoryStream s(data, size);
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        params.NativePixelFormat = native;
        bool aborting = false;
        std::string reason;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        pr.AbortReason = &reason;
        qm::PnmRead(s, bmp, params, pr, false);
        // An aborted read may leave any size. A read that did not abort must match the width and
        // height it reported in params, or the run traps.
        if (!aborting && (bmp.Width() != params.Width || bmp.Height() != params.Height))
            __builtin_trap();
    }
    return 0;
}
