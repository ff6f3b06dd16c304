// libFuzzer target of the PSD/PSB reader: native and 24-bit output, with and without the
// thumbnail taking the image's place; whatever decodes is written back and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/psd/psd_codec.h"
#include "fuzz_support.h"
#include "io/io_params.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, bool native, bool thumbnail, qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.NativePixelFormat = native;
    params.GetThumbnail = thumbnail;
    qm::fuzz::TFuzzProgress pr;
    qm::PsdReadImage(s, bmp, params, pr.Rec, false);
    return !pr.Aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    const bool thumbnail = size > 30 && (data[size - 1] & 1);
    for (bool native : {false, true}) {
        qm::TImgBitmap bmp;
        if (!ReadOnce(data, size, native, thumbnail, bmp)) continue;
        qm::fuzz::CheckWriteReadBack(
            bmp,
            [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                qm::TIOParams wp;
                wp.PsdLarge = bmp.Width() > 30000 || bmp.Height() > 30000;
                qm::PsdWriteImage(out, bmp, wp, pr);
            },
            [&](const uint8_t* d, size_t n, qm::TImgBitmap& back) {
                return ReadOnce(d, n, native, false, back);
            });
    }
    return 0;
}
