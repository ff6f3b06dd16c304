// libFuzzer target of the TIFF reader: the first pages, native and 24-bit output; whatever
// decodes is written back (LZW) and must read again at the same size.
#include <cstddef>
#include <cstdint>

#include "codecs/tiff/tiff_codec.h"
#include "fuzz_support.h"
#include "io/io_params.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, int page, bool native, qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.SetImageIndex(page);
    params.NativePixelFormat = native;
    qm::fuzz::TFuzzProgress pr;
    qm::TiffRead(s, bmp, params, pr.Rec, false);
    return !pr.Aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    {
        qm::TMemoryStream s(data, size);
        qm::TiffCountPages(s);
    }
    for (int page : {0, 1}) {
        for (bool native : {false, true}) {
            qm::TImgBitmap bmp;
            if (!ReadOnce(data, size, page, native, bmp)) continue;
            qm::fuzz::CheckWriteReadBack(
                bmp,
                [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                    qm::TIOParams wp;
                    wp.TiffCompression = 5;
                    wp.BitsPerSample = bmp.PixelFormat() == qm::img1g ? 1 : 8;
                    wp.SamplesPerPixel = bmp.PixelFormat() == qm::img1g ? 1 : 3;
                    qm::TiffWriteImage(out, bmp, wp, pr);
                },
                [&](const uint8_t* d, size_t n, qm::TImgBitmap& back) {
                    return ReadOnce(d, n, 0, native, back);
                });
        }
    }
    {
        // The reader's options: a preview load without alpha, offsets counted from the stream
        // start (the same here, the header being at 0).
        qm::TMemoryStream s(data, size);
        qm::TImgBitmap bmp;
        qm::TIOParams params;
        qm::fuzz::TFuzzProgress pr;
        qm::TTiffReadOptions opt;
        opt.Preview = opt.IgnoreAlpha = opt.Embedded = true;
        opt.RelativeOffsets = false;
        qm::TiffReadPage(s, bmp, params, pr.Rec, false, opt);
        if (!pr.Aborting && !bmp.IsEmpty() &&
            (bmp.Width() > qm::kTiffPreviewMaxSide || bmp.Height() > qm::kTiffPreviewMaxSide))
            qm::fuzz::Fail();
    }
    return 0;
}
