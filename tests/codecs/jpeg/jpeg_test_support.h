// Helpers of the JPEG tests: files, a reference decode by djpeg, a segment parser independent of
// the codec, test images and in-memory encode/decode through the codec.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_read.h"
#include "codecs/jpeg/jpeg_write.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm::jpegtest {

inline std::filesystem::path Corpus(const std::string& rel) {
    return std::filesystem::path(QM_CORPUS_DIR) / rel;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& d) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

using TProgress = ::qm::test::TProgressRecorder;

// A decoded PNM: channels 1 (grey) or 3 (r, g, b).
struct TPnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> data;
};

inline bool ParsePnm(const std::vector<uint8_t>& d, TPnm& out) {
    if (d.size() < 3 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
    out.channels = d[1] == '5' ? 1 : 3;
    size_t p = 2;
    int values[3];
    for (int& v : values) {
        while (p < d.size() && std::isspace(d[p])) ++p;
        v = 0;
        while (p < d.size() && std::isdigit(d[p])) v = v * 10 + (d[p++] - '0');
    }
    ++p;  // the single white-space byte before the samples
    out.width = values[0];
    out.height = values[1];
    const size_t n = size_t(out.width) * out.height * out.channels;
    if (values[2] != 255 || d.size() < p + n) return false;
    out.data.assign(d.begin() + static_cast<std::ptrdiff_t>(p),
                    d.begin() + static_cast<std::ptrdiff_t>(p + n));
    return true;
}

// djpeg's decode of File (exit 0, or 2 for warnings such as a premature end). False when djpeg
// refuses the file. Fails the test when djpeg is missing.
inline bool Djpeg(const std::filesystem::path& file, TPnm& out,
                  std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"djpeg", "-pnm"});
    args.push_back(file.string());
    const test::TToolResult r = test::RunTool(args);
    if (r.Code != 0 && r.Code != 2) return false;
    return ParsePnm(r.OutBytes(), out);
}

// The segments of a JPEG file up to the first SOS: marker code and payload; Sof* from the frame.
struct TSegments {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> list;
    int sofMarker = 0;
    int width = 0;
    int height = 0;
    std::vector<std::pair<int, int>> sampling;  // per component (h, v)
};

inline TSegments ParseSegments(const std::vector<uint8_t>& d, size_t start = 0) {
    TSegments s;
    size_t p = start + 2;  // after SOI
    while (p + 4 <= d.size() && d[p] == 0xFF) {
        const uint8_t m = d[p + 1];
        const size_t len = (size_t(d[p + 2]) << 8) | d[p + 3];
        if (p + 2 + len > d.size()) break;
        std::vector<uint8_t> payload(d.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                     d.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            s.sofMarker = m;
            s.height = (payload[1] << 8) | payload[2];
            s.width = (payload[3] << 8) | payload[4];
            for (int c = 0; c < payload[5]; ++c) {
                const uint8_t f = payload[6 + c * 3 + 1];
                s.sampling.emplace_back(f >> 4, f & 15);
            }
        }
        s.list.emplace_back(m, std::move(payload));
        if (m == 0xDA) break;
        p += 2 + len;
    }
    return s;
}

// A smooth colour picture with some detail: gradients plus a soft pattern.
inline void MakePicture(TImgBitmap& bmp, int w, int h) {
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double t = std::sin(x * 0.05) * std::cos(y * 0.07);
            row[x * 3 + 2] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
            row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
            row[x * 3 + 0] = static_cast<uint8_t>(128 + 100 * t);
        }
    }
}

// Encodes Bitmap with Params through the save entry into bytes.
inline std::vector<uint8_t> Encode(TImgBitmap& bmp, TIOParams& params) {
    TMemoryStream s;
    TProgress pr;
    JpegWriteImage(s, bmp, params, pr.rec);
    EXPECT_FALSE(pr.aborted) << pr.reason;
    return s.Data();
}

// Decodes bytes through the reader.
inline bool Decode(const std::vector<uint8_t>& bytes, TImgBitmap& bmp, TIOParams& params,
                   TJpegReadOptions opt = {}, std::string* reason = nullptr) {
    TMemoryStream s(bytes);
    TProgress pr;
    JpegRead(s, bmp, params, pr.rec, opt);
    if (reason) *reason = pr.reason;
    return !pr.aborted;
}

// PSNR of the colour planes of two img24RGB bitmaps of equal size.
inline double Psnr(const TImgBitmap& a, const TImgBitmap& b) {
    double se = 0;
    int64_t n = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* p = a.ScanLine(y);
        const uint8_t* q = b.ScanLine(y);
        for (int x = 0; x < a.Width() * 3; ++x, ++n) se += double(p[x] - q[x]) * (p[x] - q[x]);
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace qm::jpegtest
