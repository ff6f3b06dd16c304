// libFuzzer target for the PNG reader: parameters only, then a full decode (and a native one),
// from memory, with a pixel limit that keeps every allocation small; whatever decodes is written
// back and read again. The row reader reads the same input: rows it gives must be the full
// decode's pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/png/png_codec.h"
#include "fuzz_support.h"
#include "image/global_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    for (int pass = 0; pass < 3; ++pass) {
        qm::TMemoryStream stream(data, size);
        qm::TImgBitmap bitmap;
        qm::TIOParams params;
        params.NativePixelFormat = pass == 2;
        bool aborted = false;
        qm::TProgressRec progress;
        progress.Aborting = &aborted;
        qm::PngReadImage(stream, bitmap, params, progress, pass == 0);
        if (!aborted && pass > 0 && !bitmap.IsEmpty()) {
            qm::fuzz::TouchRows(bitmap);
            qm::fuzz::CheckWriteReadBack(
                bitmap,
                [&](qm::TImgStream& out, qm::TProgressRec& pr) {
                    qm::TIOParams wp;
                    qm::PngWriteImage(out, bitmap, wp, pr);
                },
                qm::fuzz::ReadBackWith(qm::PngReadImage));
        }
    }
    // Rows: a page the row reader takes reads as the full decode does, row for row.
    qm::TMemoryStream stream(data, size);
    qm::TIOParams params;
    qm::fuzz::TFuzzProgress progress;
    const std::unique_ptr<qm::TImgRowReader> reader = qm::PngOpenRows();
    if (reader->Open(stream, params, progress.Rec) != qm::TImgRowReader::TOpen::Started) return 0;
    const int w = reader->Width(), h = reader->Height();
    if (w <= 0 || h <= 0 || int64_t(w) * h > qm::fuzz::kMaxPixels) qm::fuzz::Fail();
    constexpr int kBand = 16;
    std::vector<uint8_t> band(size_t(w) * 3 * kBand);
    std::vector<uint8_t> all;
    bool ok = true;
    for (int y = 0; y < h && ok; y += kBand) {
        const int n = std::min(kBand, h - y);
        uint8_t* rows[kBand];
        for (int i = 0; i < n; ++i) rows[i] = band.data() + size_t(w) * 3 * size_t(i);
        ok = reader->ReadRows(rows, n);
        if (ok) all.insert(all.end(), band.begin(), band.begin() + long(size_t(w) * 3 * size_t(n)));
    }
    if (!ok) {
        if (!progress.Aborting) qm::fuzz::Fail();  // a failure always sets the abort flag
        return 0;
    }
    qm::TMemoryStream again(data, size);
    qm::TImgBitmap whole;
    qm::TIOParams wp;
    qm::fuzz::TFuzzProgress wpr;
    qm::PngReadImage(again, whole, wp, wpr.Rec, false);
    if (wpr.Aborting || whole.PixelFormat() != qm::img24RGB || whole.Width() != w ||
        whole.Height() != h)
        qm::fuzz::Fail();
    for (int y = 0; y < h; ++y) {
        if (std::memcmp(whole.ScanLine(y), all.data() + size_t(w) * 3 * size_t(y), size_t(w) * 3))
            qm::fuzz::Fail();
    }
    return 0;
}
