// libFuzzer target of the GIF frame scanner (page count) and the parameters-only read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/gif/gif_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TMemoryStream s(data, size);
    const int count = qm::GifCountFrames(s);
    // For any input the count must stay within 0..kGifMaxFrames; anything else stops the run.
    if (count < 0 || count > qm::kGifMaxFrames) __builtin_trap();
    // Reads frame 0 and the last frame. With no frames, count - 1 is -1 and is skipped; with one
    // frame, both indices read frame 0.
    for (int index : {0, count - 1}) {
        if (index < 0) continue;
        qm::TMemoryStream ps(data, size);
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        params.SetImageIndex(index);
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        // Each read gets a fresh stream that starts at position 0, and true asks for parameters
        // only.
        qm::GifReadImage(ps, bmp, params, pr, true);
        if (!bmp.IsEmpty()) __builtin_trap();  // parameters only: no pixels
        // A parameters read that did not abort must report the same frame count as the scanner.
        if (!aborting && params.ImageCount != count) __builtin_trap();
    }
    return 0;
}
