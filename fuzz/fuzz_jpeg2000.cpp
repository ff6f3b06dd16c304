// libFuzzer target of the JPEG 2000 reader (JP2 and codestream): header only, full and reduced
// decodes; whatever decodes is written back as JP2 and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "fuzz_support.h"
#include "io/io_params.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, bool paramsOnly, int scale, qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.JpegScale = scale;
    params.Width = params.Height = 16;
    qm::fuzz::TFuzzProgress pr;
    qm::J2kRead(s, bmp, params, paramsOnly, pr.Rec);
    return !pr.Aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The library's decode is slow and memory-hungry on large pictures: a smaller budget.
    qm::fuzz::SetBudget(int64_t(1) << 18);
    qm::TImgBitmap header;
    if (!ReadOnce(data, size, true, 1, header)) return 0;
    const int scale = size > 0 ? (data[size - 1] & 1 ? 0 : 1) : 1;  // automatic reduction or full
    qm::TImgBitmap bmp;
    if (!ReadOnce(data, size, false, scale, bmp)) return 0;
    qm::fuzz::CheckWriteReadBack(
        bmp,
        [&](qm::TImgStream& out, qm::TProgressRec& pr) {
            qm::TIOParams wp;
            wp.J2kRate = 1.0;
            qm::J2kWrite(out, bmp, wp, qm::kJ2kContainerJp2, pr);
        },
        [&](const uint8_t* d, size_t n, qm::TImgBitmap& back) {
            return ReadOnce(d, n, false, 1, back);
        });
    return 0;
}
