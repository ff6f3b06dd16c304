// libFuzzer target of the GIF reader: the composed frames 0..2 and the last one, the single
// frames, native and 24-bit output; whatever decodes is written back and read again.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/gif/gif_codec.h"
#include "fuzz_support.h"
#include "io/io_params.h"

namespace {

// Decodes one frame from a fresh stream over the bytes and fills the caller's params, so the
// write-back can reuse the depth and comments the reader reported. It returns true when the read
// did not abort.
bool ReadOnce(const uint8_t* data, size_t size, int index, bool single, bool native,
              qm::TImgBitmap& bmp, qm::TIOParams& params) {
    qm::TMemoryStream s(data, size);
    params.NativePixelFormat = native;
    params.GifSingleFrame = single;
    params.SetImageIndex(index);
    qm::fuzz::TFuzzProgress pr;
    qm::GifReadImage(s, bmp, params, pr.Rec, false);
    return !pr.Aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    int count = 0;
    {
        qm::TMemoryStream s(data, size);
        count = qm::GifCountFrames(s);
    }
    // The last byte picks the options: bit 0 reads single frames, bit 1 asks for native output,
    // and bit 2 makes the write-back interlaced. An empty input uses none of them.
    const int flags = size > 0 ? data[size - 1] : 0;
    const bool single = (flags & 1) != 0, native = (flags & 2) != 0;
    // count - 1 is the last frame. With no frames it is -1 and is skipped; with one to three
    // frames it repeats an index already read.
    for (int index : {0, 1, 2, count - 1}) {
        if (index < 0) continue;
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        if (!ReadOnce(data, size, index, single, native, bmp, params)) continue;
        qm::fuzz::CheckWriteReadBack(
            bmp,
            [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                qm::TIOParams wp;
                // Clamped to GIF's 1..8 range, so any reported depth gives a writable value; for
                // example, 16 becomes 8.
                wp.BitsPerSample = std::clamp(params.BitsPerSample, 1, 8);
                wp.GifComments = params.GifComments;
                wp.GifInterlaced = (flags & 4) != 0;
                qm::GifWrite(out, bmp, wp, pr);
            },
            [&](const uint8_t* d, size_t n, qm::TImgBitmap& back) {
                qm::TIOParams bp;
                // The written file holds one frame, so it is read back as frame 0, composed, in
                // the same output layout.
                return ReadOnce(d, n, 0, false, native, back, bp);
            });
    }
    return 0;
}
