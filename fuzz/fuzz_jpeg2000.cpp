// libFuzzer target of the JPEG 2000 reader (JP2 and codestream): header only, full and reduced
// decodes; whatever decodes is written back as JP2 and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/lib/jpeg2000_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, bool paramsOnly, int scale, qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.JpegScale = scale;
    params.Width = params.Height = 16;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::J2kRead(s, bmp, params, paramsOnly, pr);
    return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The library's decode is slow and memory-hungry on large images: keep them small.
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 18;
    qm::TImgBitmap header;
    if (!ReadOnce(data, size, true, 1, header)) return 0;
    const int scale = size > 0 ? (data[size - 1] & 1 ? 0 : 1) : 1;  // automatic reduction or full
    qm::TImgBitmap bmp;
    if (!ReadOnce(data, size, false, scale, bmp) || bmp.IsEmpty()) return 0;
    if (int64_t(bmp.Width()) * bmp.Height() > (int64_t(1) << 16)) return 0;
    qm::TMemoryStream out;
    qm::TIOParams wp;
    wp.J2kRate = 1.0;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::J2kWrite(out, bmp, wp, qm::kJ2kContainerJp2, pr);
    if (aborting) __builtin_trap();  // a decoded image must always be writable
    qm::TImgBitmap back;
    if (!ReadOnce(out.Data().data(), out.Data().size(), false, 1, back) ||
        back.Width() != bmp.Width() || back.Height() != bmp.Height()) {
        __builtin_trap();
    }
    return 0;
}
