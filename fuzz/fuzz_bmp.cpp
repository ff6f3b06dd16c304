// libFuzzer target of the BMP reader: with and without the file header, native and 24-bit
// output, alpha taken; whatever decodes is written back and read again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/bmp/bmp_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, bool noHeader, bool native, qm::TImgBitmap& bmp,
              std::unique_ptr<qm::TImgBitmap>& alpha) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.NativePixelFormat = native;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::BmpRead(s, bmp, 0, params, pr, false, noHeader, alpha, false);
    return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    const bool noHeader =
        size > 0 && (data[0] & 1) && !(size > 1 && data[0] == 'B' && data[1] == 'M');
    for (bool native : {false, true}) {
        qm::TImgBitmap bmp;
        std::unique_ptr<qm::TImgBitmap> alpha;
        if (!ReadOnce(data, size, noHeader, native, bmp, alpha) || bmp.IsEmpty()) continue;
        if (alpha) bmp.AdoptAlphaChannel(std::move(alpha));
        // Write it back (RLE when it is a palette image) and read that again.
        qm::TMemoryStream out;
        qm::TIOParams wp;
        wp.BitsPerSample = bmp.PixelFormat() == qm::img1g ? 1 : 8;
        wp.SamplesPerPixel = bmp.PixelFormat() == qm::img24RGB ? 3 : 1;
        wp.BmpCompression = 1;
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        qm::BmpWrite(out, bmp, wp, true, pr);
        if (aborting) __builtin_trap();  // a decoded image must always be writable
        qm::TImgBitmap back;
        std::unique_ptr<qm::TImgBitmap> backAlpha;
        if (!ReadOnce(out.Data().data(), out.Data().size(), false, native, back, backAlpha) ||
            back.Width() != bmp.Width() || back.Height() != bmp.Height()) {
            __builtin_trap();
        }
    }
    return 0;
}
