// What the PDF and PostScript writer tests share: test pages, writing them as one document, and
// reading back the renderers' pages (binary PPM) one pixel per point.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/compression.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "support/tool_run.h"

namespace qm::doctest {

namespace fs = std::filesystem;

// Runs a tool with its messages folded into the captured output.
inline test::TToolResult Tool(const std::vector<std::string>& args) {
    return test::RunTool(args, test::MergedOutput());
}

inline std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct TRgbImage {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // R, G, B
    const uint8_t* At(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Binary PPM (P6, maxval 255) as written by pdftoppm and Ghostscript (comment lines skipped).
inline TRgbImage ReadPpm(const fs::path& p) {
    TRgbImage img;
    std::ifstream f(p, std::ios::binary);
    auto token = [&f]() {
        std::string t;
        while (f) {
            const int c = f.get();
            if (c == '#') {
                std::string rest;
                std::getline(f, rest);
            } else if (std::isspace(c)) {
                if (!t.empty()) return t;
            } else if (c != EOF) {
                t += static_cast<char>(c);
            }
        }
        return t;
    };
    if (token() != "P6") return {};
    img.w = std::atoi(token().c_str());
    img.h = std::atoi(token().c_str());
    if (token() != "255" || img.w <= 0 || img.h <= 0) return {};
    img.px.resize(static_cast<size_t>(img.w) * img.h * 3);
    f.read(reinterpret_cast<char*>(img.px.data()), static_cast<std::streamsize>(img.px.size()));
    if (!f) return {};
    return img;
}

// The renderers are asked for 4 device pixels per point (288 dpi), where neither smooths a
// page image drawn one pixel per point; the centre of every 4 x 4 cell is the pixel of that point.
inline constexpr int kOversample = 4;
inline TRgbImage PointPixels(const TRgbImage& dev) {
    TRgbImage img;
    img.w = dev.w / kOversample;
    img.h = dev.h / kOversample;
    img.px.resize(static_cast<size_t>(img.w) * img.h * 3);
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* s =
                dev.At(x * kOversample + kOversample / 2, y * kOversample + kOversample / 2);
            std::copy(s, s + 3, &img.px[(static_cast<size_t>(y) * img.w + x) * 3]);
        }
    }
    return img;
}

// What the page should look like, as R, G, B.
inline TRgbImage Expected(const TImgBitmap& b) {
    TRgbImage e;
    e.w = b.Width();
    e.h = b.Height();
    e.px.resize(static_cast<size_t>(e.w) * e.h * 3);
    for (int y = 0; y < e.h; ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < e.w; ++x) {
            uint8_t* d = &e.px[(static_cast<size_t>(y) * e.w + x) * 3];
            if (b.PixelFormat() == img1g) {
                const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
                d[0] = d[1] = d[2] = v;
            } else {
                d[0] = row[x * 3 + 2];
                d[1] = row[x * 3 + 1];
                d[2] = row[x * 3];
            }
        }
    }
    return e;
}

inline double Psnr(const TRgbImage& a, const TRgbImage& b) {
    double se = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = double(a.px[i]) - double(b.px[i]);
        se += d * d;
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.px.size())));
}

// Exact match, or PSNR of at least MinPsnr when MinPsnr > 0.
inline void ExpectPixels(const TRgbImage& got, const TImgBitmap& want, double minPsnr,
                         const std::string& what) {
    const TRgbImage e = Expected(want);
    ASSERT_EQ(got.w, e.w) << what;
    ASSERT_EQ(got.h, e.h) << what;
    if (minPsnr > 0) {
        EXPECT_GE(Psnr(got, e), minPsnr) << what;
        return;
    }
    for (int y = 0; y < e.h; ++y) {
        for (int x = 0; x < e.w; ++x) {
            const uint8_t* g = got.At(x, y);
            const uint8_t* w = e.At(x, y);
            if (g[0] != w[0] || g[1] != w[1] || g[2] != w[2]) {
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << int(g[0]) << " "
                              << int(g[1]) << " " << int(g[2]) << ", wrote " << int(w[0]) << " "
                              << int(w[1]) << " " << int(w[2]);
                return;
            }
        }
    }
}

// A smooth colour picture (JPEG keeps it well) with a sharp edge and a few odd pixels.
inline void MakeColour(TImgBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<uint8_t>(x * 255 / w);               // blue
            row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / h);           // green
            row[x * 3 + 2] = static_cast<uint8_t>(x < w / 2 ? 40 : 220);  // red
        }
    }
}

// Random black-and-white noise with runs, in a width that is not a multiple of 8.
inline void MakeBw(TImgBitmap& b, int w, int h, unsigned seed = 7) {
    ASSERT_TRUE(b.Allocate(w, h, img1g));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        bool white = true;
        for (int x = 0; x < w; ++x) {
            if (rng() % 5 == 0) white = !white;
            if (white)
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            else
                row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
    }
}

// Writes Pages as one document (PDF or PostScript by Id) with the page size of the image.
inline bool WriteDoc(const fs::path& file, int id, std::vector<TImgBitmap*> pages, int compression,
                     int paperW = 0, int paperH = 0, int margin = 0) {
    TImageIO io;
    TIOParams& p = io.Params();
    p.JpegQuality = 90;
    if (id == kImgFmtPdf) {
        p.PdfCompression = compression;
        p.PdfPaperWidth = paperW;
        p.PdfPaperHeight = paperH;
        p.PdfPageMargin = margin;
        if (!io.BeginPdfDocument(file)) return false;
    } else {
        p.PsCompression = compression;
        if (!io.BeginPsDocument(file)) return false;
    }
    for (TImgBitmap* b : pages) {
        io.SetAttachedBitmap(b);
        if (id == kImgFmtPs) {
            p.PsPaperWidth = paperW ? paperW : b->Width();
            p.PsPaperHeight = paperH ? paperH : b->Height();
        }
        if (!(id == kImgFmtPdf ? io.AddPdfPage() : io.AddPsPage())) return false;
    }
    io.SetAttachedBitmap(nullptr);
    return id == kImgFmtPdf ? io.EndPdfDocument() : io.EndPsDocument();
}

}  // namespace qm::doctest
