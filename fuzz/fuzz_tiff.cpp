// libFuzzer target of the TIFF reader: the first pages, native and 24-bit output; whatever
// decodes is written back (LZW) and must read again at the same size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/raster/tiff_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, int page, bool native, qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.SetImageIndex(page);
    params.NativePixelFormat = native;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::TiffRead(s, bmp, params, pr, false);
    return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep allocations within the fuzzer's memory limit.
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 22;
    {
        qm::TMemoryStream s(data, size);
        qm::TiffCountPages(s);
    }
    for (int page : {0, 1}) {
        for (bool native : {false, true}) {
            qm::TImgBitmap bmp;
            if (!ReadOnce(data, size, page, native, bmp) || bmp.IsEmpty()) continue;
            // The write-back checks the writer on what the reader produced; large pages only make
            // each run slow under the sanitizers without reaching other code.
            if (int64_t(bmp.Width()) * bmp.Height() > (int64_t(1) << 18)) continue;
            qm::TMemoryStream out;
            qm::TIOParams wp;
            wp.TiffCompression = 5;
            wp.BitsPerSample = bmp.PixelFormat() == qm::img1g ? 1 : 8;
            wp.SamplesPerPixel = bmp.PixelFormat() == qm::img1g ? 1 : 3;
            bool aborting = false;
            qm::TProgressRec pr;
            pr.Aborting = &aborting;
            qm::TiffWriteImage(out, bmp, wp, pr);
            if (aborting) __builtin_trap();  // a decoded image must always be writable
            qm::TImgBitmap back;
            if (!ReadOnce(out.Data().data(), out.Data().size(), 0, native, back) ||
                back.Width() != bmp.Width() || back.Height() != bmp.Height())
                __builtin_trap();
        }
    }
    {
        // The reader's options: a preview load without alpha, offsets counted from the stream
        // start (the same here, the header being at 0).
        qm::TMemoryStream s(data, size);
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        qm::TTiffReadOptions opt;
        opt.Preview = opt.IgnoreAlpha = opt.Embedded = true;
        opt.RelativeOffsets = false;
        qm::TiffReadPage(s, bmp, params, pr, false, opt);
        if (!aborting && !bmp.IsEmpty() && (bmp.Width() > qm::kTiffPreviewMaxSide || bmp.Height() > qm::kTiffPreviewMaxSide))
            __builtin_trap();
    }
    return 0;
}
