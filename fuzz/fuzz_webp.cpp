// libFuzzer target for the WebP reader: the page counter, parameters only, a full decode of the
// first page and of the last (composed on from the first with the kept state), from memory, with
// a pixel limit that keeps every allocation small; whatever decodes is written back and read again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/webp/webp_codec.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/stream.h"

namespace {

bool ReadPage(const uint8_t* data, size_t size, int index, bool paramsOnly, qm::TImgBitmap& bitmap,
              qm::TIOParams& params, std::unique_ptr<qm::TImgReaderState>& state) {
    qm::TMemoryStream stream(data, size);
    params.SetImageIndex(index);
    qm::fuzz::TFuzzProgress pr;
    qm::WebpReadImageKept(stream, bitmap, params, pr.Rec, paramsOnly, state);
    if (pr.Aborting && pr.Reason.empty()) qm::fuzz::Fail();  // a failure always says why
    return !pr.Aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TMemoryStream counted(data, size);
    const int count = qm::WebpCountPages(counted);
    if (count < 0 || count > qm::kWebpMaxFrames) qm::fuzz::Fail();

    std::unique_ptr<qm::TImgReaderState> state;
    bool bitmapDone = false;
    qm::TImgBitmap info;
    qm::TIOParams infoParams;
    if (ReadPage(data, size, 0, true, info, infoParams, state)) {
        if (!info.IsEmpty() || infoParams.ImageCount != count) qm::fuzz::Fail();
    }
    for (int index : {0, count - 1}) {
        if (index < 0 || (index == 0 && index == count - 1 && bitmapDone)) continue;
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        bitmapDone = true;
        if (!ReadPage(data, size, index, false, bitmap, params, state)) continue;
        if (bitmap.Width() != params.Width || bitmap.Height() != params.Height) qm::fuzz::Fail();
        qm::fuzz::TouchRows(bitmap);
        qm::fuzz::CheckWriteReadBack(
            bitmap,
            [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                qm::TIOParams wp;
                wp.WebpLossless = index == 0;
                qm::WebpWriteImage(out, bitmap, wp, pr);
            },
            qm::fuzz::ReadBackWith(qm::WebpReadImage));
    }
    return 0;
}
