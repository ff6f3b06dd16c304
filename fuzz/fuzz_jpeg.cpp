// The JPEG reader on arbitrary bytes: fails cleanly or yields an image of the announced size; a
// decoded image with its kept markers writes back without failure; the EXIF copier walks the
// same bytes without harm, and so does the lossless turn (which refuses or writes a file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/jpeg/jpeg_exif.h"
#include "codecs/jpeg/jpeg_read.h"
#include "codecs/jpeg/jpeg_transform.h"
#include "codecs/jpeg/jpeg_write.h"
#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep within the fuzzer's memory limit: 16 megapixels at most.
    qm::fuzz::SetBudget();
    const uint8_t selector = size > 0 ? data[size - 1] : 0;

    qm::TMemoryStream s(data, size);
    qm::TImgBitmap bmp;
    qm::TIOParams params;
    params.JpegScale = selector & 7;  // 0..4 valid, others mean full size
    params.Width = params.Height = 64;
    params.JpegDctMethod = (selector >> 3) & 3;
    qm::TJpegReadOptions opt;
    opt.NativePixelFormat = (selector & 0x20) != 0;
    opt.KeepYCbCr = (selector & 0x40) != 0;
    opt.InvertCmyk = (selector & 0x80) != 0;
    bool aborted = false;
    qm::TProgressRec pr;
    pr.Aborting = &aborted;
    const int rows = qm::JpegRead(s, bmp, params, pr, opt);
    if (!aborted) {
        if (rows != bmp.Height() || bmp.Width() != params.Width || bmp.Height() != params.Height) {
            std::abort();
        }
        if (int64_t(bmp.Width()) * bmp.Height() <= (1 << 20)) {
            qm::TMemoryStream out;
            bool wAborted = false;
            qm::TProgressRec wpr;
            wpr.Aborting = &wAborted;
            qm::JpegWriteImage(out, bmp, params, wpr);
            if (wAborted) std::abort();
        }
    }

    std::vector<uint8_t> in(data, data + size), copied;
    qm::TIOParams exif;
    exif.ExifPresent = true;
    exif.ExifData = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    qm::JpegInsertExif(in, copied, exif);

    // The turn works on the coded blocks of files of any size: it has its own limits.
    {
        qm::TMemoryStream out;
        qm::TIOParams turnParams;
        bool tAborted = false;
        qm::TProgressRec tpr;
        tpr.Aborting = &tAborted;
        const auto turn = static_cast<qm::TImgTurn>((selector >> 1) % 8);
        qm::JpegLosslessTurn(out, in, turn, (selector & 1) != 0, turnParams, tpr);
    }
    return 0;
}
