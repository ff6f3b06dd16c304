// WBMP writer. Sides above 255 are reduced proportionally (the larger side becomes 255) by
// scaling the whole image with an area average, not by cropping, so nothing of the picture is
// lost; the average is taken on grey values and the result converted to black and white by the
// bitmap's own black-and-white method.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/wbmp/wbmp_codec.h"
#include "codecs/wbmp/wbmp_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

int WbmpEncodeInt(uint32_t value, uint8_t out[5]) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

namespace {

// Side lengths within 255 x 255 keeping the proportions.
void FitSides(int width, int height, int& outW, int& outH) {
    outW = width;
    outH = height;
    if (width <= kWbmpMaxSide && height <= kWbmpMaxSide) return;
    if (width >= height) {
        outW = kWbmpMaxSide;
        outH = std::max(1, static_cast<int>(int64_t(height) * kWbmpMaxSide / width));
    } else {
        outH = kWbmpMaxSide;
        outW = std::max(1, static_cast<int>(int64_t(width) * kWbmpMaxSide / height));
    }
}

// Grey values of row Y of Src (img1g or img24RGB) into Grey.
void GreyRow(const TImgBitmap& src, int y, std::vector<uint8_t>& grey) {
    const uint8_t* row = src.ScanLine(y);
    const int w = src.Width();
    if (src.PixelFormat() == img1g) {
        for (int x = 0; x < w; ++x) grey[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else {
        for (int x = 0; x < w; ++x)
            grey[x] = static_cast<uint8_t>(ImgGrey(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
    }
}

// Area-average reduction of Src (img1g or img24RGB) to NewW x NewH, as a grey img24RGB image.
bool Reduce(const TImgBitmap& src, int newW, int newH, TImgBitmap& dst) {
    const int w = src.Width(), h = src.Height();
    if (!dst.Allocate(newW, newH, img24RGB)) return false;
    std::vector<int> dstX(static_cast<size_t>(w));
    std::vector<uint32_t> countX(static_cast<size_t>(newW), 0);
    for (int x = 0; x < w; ++x) {
        dstX[x] = static_cast<int>(int64_t(x) * newW / w);
        ++countX[dstX[x]];
    }
    std::vector<uint8_t> grey(static_cast<size_t>(w));
    std::vector<uint64_t> acc(static_cast<size_t>(newW));
    int y = 0;
    for (int dy = 0; dy < newH; ++dy) {
        std::fill(acc.begin(), acc.end(), 0);
        int rows = 0;
        for (; y < h && static_cast<int>(int64_t(y) * newH / h) == dy; ++y, ++rows) {
            GreyRow(src, y, grey);
            for (int x = 0; x < w; ++x) acc[dstX[x]] += grey[x];
        }
        uint8_t* out = dst.ScanLine(dy);
        for (int dx = 0; dx < newW; ++dx) {
            uint64_t n = uint64_t(countX[dx]) * std::max(rows, 1);
            uint8_t v = static_cast<uint8_t>(n ? (acc[dx] + n / 2) / n : 0);
            out[3 * dx] = out[3 * dx + 1] = out[3 * dx + 2] = v;
        }
    }
    return true;
}

}  // namespace

void WbmpWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& /*params*/,
                    TProgressRec& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("WBMP: no image to write");
        return;
    }
    // The picture to write, as img1g: the bitmap itself, or a converted or reduced copy.
    const TImgBitmap* image = &bitmap;
    std::unique_ptr<TImgBitmap> work;
    int w = 0, h = 0;
    FitSides(bitmap.Width(), bitmap.Height(), w, h);
    if (w != bitmap.Width() || h != bitmap.Height()) {
        const TImgBitmap* src = &bitmap;
        std::unique_ptr<TImgBitmap> rgb;
        if (bitmap.PixelFormat() != img1g && bitmap.PixelFormat() != img24RGB) {
            rgb = std::make_unique<TImgBitmap>();
            rgb->AssignImage(bitmap);
            rgb->SetPixelFormat(img24RGB);
            src = rgb.get();
        }
        work = std::make_unique<TImgBitmap>();
        work->SetBlackWhiteMethod(bitmap.BlackWhiteMethod());
        if (!Reduce(*src, w, h, *work)) {
            progress.Abort("WBMP: not enough memory for the reduced image");
            return;
        }
        work->SetPixelFormat(img1g);
        image = work.get();
    } else if (bitmap.PixelFormat() != img1g) {
        work = std::make_unique<TImgBitmap>();
        work->AssignImage(bitmap);
        work->SetBlackWhiteMethod(bitmap.BlackWhiteMethod());
        work->SetPixelFormat(img1g);
        image = work.get();
    }
    if (image->PixelFormat() != img1g || image->Width() != w || image->Height() != h) {
        progress.Abort("WBMP: cannot convert the image to black and white");
        return;
    }

    uint8_t header[2 + 5 + 5];
    int n = 0;
    header[n++] = 0;  // type 0
    header[n++] = 0;  // fixed header
    n += WbmpEncodeInt(static_cast<uint32_t>(w), header + n);
    n += WbmpEncodeInt(static_cast<uint32_t>(h), header + n);
    if (!CheckedWrite(stream, header, n, progress)) return;

    const int64_t rowBytes = (int64_t(w) + 7) / 8;
    progress.SetTotal(h);
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return;
        if (!CheckedWrite(stream, image->ScanLine(y), rowBytes, progress)) return;
        progress.Report(y + 1);
    }
}

}  // namespace qm
