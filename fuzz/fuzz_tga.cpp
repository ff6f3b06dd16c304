// libFuzzer target of the TGA reader, with and without alpha; whatever decodes is written back
// (with its alpha channel) and read again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/tga/tga_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

// Each pass reads the same bytes into its own stream, bitmap, parameters and alpha pointer, first
// keeping alpha and then ignoring it, so nothing from the first pass reaches the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    for (bool ignoreAlpha : {false, true}) {
        qm::TMemoryStream s(data, size);
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        std::unique_ptr<qm::TImgBitmap> alpha;
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        qm::TgaRead(s, bmp, params, ignoreAlpha, alpha, false, pr);
        // Only a picture of at most 4096 pixels (64 x 64, say) is written back. A read that aborts
        // or gives an empty bitmap ends the pass without any check.
        if (aborting || bmp.IsEmpty() || int64_t(bmp.Width()) * bmp.Height() > 4096) continue;
        qm::TMemoryStream out;
        qm::TIOParams wp = params;
        bool writeAbort = false;
        qm::TProgressRec wpr;
        wpr.Aborting = &writeAbort;
        // The alpha bitmap from the read goes to the writer (null when none came back), and the
        // writer must finish without aborting.
        qm::TgaWrite(out, bmp, wp, alpha.get(), wpr);
        if (writeAbort) __builtin_trap();
        // The read-back starts at the header only after this rewind.
        out.Seek(0);
        qm::TImgBitmap back;
        qm::TIOParams rp;
        std::unique_ptr<qm::TImgBitmap> backAlpha;
        bool readAbort = false;
        qm::TProgressRec rpr;
        rpr.Aborting = &readAbort;
        // The read-back always keeps alpha, and it must give the same width and height.
        qm::TgaRead(out, back, rp, false, backAlpha, false, rpr);
        if (readAbort || back.Width() != bmp.Width() || back.Height() != bmp.Height())
            __builtin_trap();
    }
    return 0;
}
