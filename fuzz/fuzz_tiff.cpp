// libFuzzer target of the TIFF reader: the first pages, native and 24-bit output; whatever
// decodes is written back (LZW) and must read again at the same size. The row reader must give
// the whole-page reader's pixels, and the row writer the whole-page writer's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// Page 0 through the row reader, in bands of 64 rows. A page it takes reads exactly as the
// whole-page reader reads it (both fail, or both give the same rows).
void CheckRowReader(const uint8_t* data, size_t size) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    qm::fuzz::TFuzzProgress pr;
    const std::unique_ptr<qm::TImgRowReader> reader = qm::TiffOpenRows();
    if (reader->Open(s, params, pr.Rec) != qm::TImgRowReader::TOpen::Started) return;
    if (pr.Aborting) qm::fuzz::Fail();  // started with the abort flag set
    const int w = reader->Width(), h = reader->Height();
    qm::TImgBitmap rows;
    if (!rows.Allocate(w, h, qm::img24RGB)) return;
    bool ok = true;
    for (int y = 0; y < h && ok; y += 64) {
        const int n = std::min(64, h - y);
        uint8_t* band[64];
        for (int i = 0; i < n; ++i) band[i] = rows.ScanLine(y + i);
        ok = reader->ReadRows(band, n);
    }
    if (ok == pr.Aborting) qm::fuzz::Fail();  // a failure without its reason, or the reverse
    qm::TImgBitmap whole;
    if (!ReadOnce(data, size, 0, false, whole) || whole.PixelFormat() != qm::img24RGB) {
        if (ok) qm::fuzz::Fail();
        return;
    }
    if (!ok || whole.Width() != w || whole.Height() != h) qm::fuzz::Fail();
    for (int y = 0; y < h; ++y)
        if (std::memcmp(whole.ScanLine(y), rows.ScanLine(y), static_cast<size_t>(w) * 3) != 0)
            qm::fuzz::Fail();
    // The row writer gives the whole-page writer's file.
    if (!qm::fuzz::RoundTripSize(whole)) return;
    qm::TIOParams wp;
    wp.TiffCompression = 5;
    // The whole-page writer takes the profile from the picture, the row writer from the
    // parameters (the band pipeline puts it there).
    wp.IccProfile = whole.IccProfile();
    qm::TMemoryStream a, b;
    qm::fuzz::TFuzzProgress pa, pb;
    qm::TiffWriteImage(a, whole, wp, pa.Rec);
    qm::TiffWriteRows(b, w, h, wp, pb.Rec, [&](int y) { return whole.ScanLine(y); });
    if (pa.Aborting || pb.Aborting || a.Data() != b.Data()) qm::fuzz::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    {
        qm::TMemoryStream s(data, size);
        qm::TiffCountPages(s);
    }
    CheckRowReader(data, size);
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
