// libFuzzer target of the ICO and CUR readers: every entry of the directory (the first few), native
// and 24-bit output, the resource form; whatever decodes is written back as a merged icon and read
// again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ico/ico_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, int index, bool cursor, bool native, bool resource,
              qm::TImgBitmap& bmp) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.NativePixelFormat = native;
    params.NoFileHeader = resource;
    params.SetImageIndex(index);
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    if (cursor)
        qm::CurReadImage(s, bmp, params, pr, false);
    else
        qm::IcoReadImage(s, bmp, params, pr, false);
    return !aborting && !bmp.IsEmpty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    const bool cursor = size > 0 && (data[size - 1] & 1);
    const bool native = size > 0 && (data[size - 1] & 2);
    qm::TMemoryStream counter(data, size);
    const int n = std::min(qm::IcoCountPages(counter), 4);
    for (int i = 0; i < std::max(n, 1); ++i) {
        qm::TImgBitmap bmp;
        if (!ReadOnce(data, size, i, cursor, native, n == 0, bmp)) continue;
        if (bmp.Width() > 512 || bmp.Height() > 512) continue;
        qm::TIOParams wp;
        std::vector<qm::TImgMultiImage> images = {{&bmp, &wp}};
        qm::TMemoryStream out;
        bool aborting = false;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        qm::IcoWriteImages(out, images, pr);
        if (aborting) __builtin_trap();  // a decoded image must always be writable
        qm::TImgBitmap back;
        if (!ReadOnce(out.Data().data(), out.Data().size(), 0, false, false, false, back) ||
            back.Width() != bmp.Width() || back.Height() != bmp.Height()) {
            __builtin_trap();
        }
    }
    return 0;
}
