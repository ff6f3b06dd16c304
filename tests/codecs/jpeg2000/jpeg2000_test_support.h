// Helpers of the JPEG 2000 tests: files, a reference decode by opj_decompress (the library's own
// command-line decoder), test pictures and in-memory encode/decode through the codec.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm::j2ktest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline fs::path Data(const std::string& rel) {
    return fs::path(QM_SOURCE_DIR "/tests/data") / rel;
}

// Reads the whole file into memory; a file that cannot be opened gives an empty vector rather than
// an error.
inline Bytes ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Creates or truncates the file and writes every byte of the vector.
inline void WriteBytes(const fs::path& p, const Bytes& d) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Ties a progress record to its own fields: rec holds pointers to aborted and reason and a lambda
// that captures this, so an instance must stay where it was built; a copy or move would still
// point at the original object.
struct TProgress {
    bool aborted = false;
    std::string reason;
    std::vector<int> reports;
    TProgressRec rec;
    TProgress() {
        rec.Aborting = &aborted;
        rec.AbortReason = &reason;
        rec.OnProgress = [this](int p) { reports.push_back(p); };
    }
};

// A decoded PNM or PAM: Channels samples per pixel of MaxVal.
struct TRef {
    int Width = 0, Height = 0, Channels = 0, MaxVal = 0;
    std::vector<uint32_t> Samples;
    // Samples are interleaved row by row; with Width 4 and Channels 3, sample c = 0 of pixel (1,
    // 2) sits at (2 * 4 + 1) * 3 = 27.
    uint32_t At(int x, int y, int c) const {
        return Samples[(size_t(y) * Width + x) * Channels + c];
    }
    // Bits of the samples (MaxVal = 2^bits - 1).
    int Bits() const {
        // Finds the smallest b with 2^b - 1 >= MaxVal: 255 gives 8, 1023 gives 10 and 300 gives 9;
        // MaxVal 0 gives 0.
        int b = 0;
        while ((uint64_t(1) << b) - 1 < uint64_t(MaxVal)) ++b;
        return b;
    }
};

// Reads binary P5 (grey), P6 (RGB) and P7 (PAM) files; any other magic, a header that leaves Width
// or Height at zero or below, or too few sample bytes gives false, while a header token that is
// not a number makes std::stoi throw.
inline bool ParsePnm(const Bytes& d, TRef& out) {
    if (d.size() < 3 || d[0] != 'P') return false;
    // Header tokens start after the two-byte magic; token() skips white space and '#' comments up
    // to the end of their line.
    size_t p = 2;
    auto token = [&]() -> std::string {
        for (;;) {
            while (p < d.size() && std::isspace(d[p])) ++p;
            if (p < d.size() && d[p] == '#') {
                while (p < d.size() && d[p] != '\n') ++p;
                continue;
            }
            break;
        }
        std::string t;
        while (p < d.size() && !std::isspace(d[p])) t += char(d[p++]);
        return t;
    };
    if (d[1] == '5' || d[1] == '6') {
        out.Channels = d[1] == '5' ? 1 : 3;
        out.Width = std::stoi(token());
        out.Height = std::stoi(token());
        out.MaxVal = std::stoi(token());
    } else if (d[1] == '7') {
        // PAM keywords are read in pairs until ENDHDR; an empty token means the bytes ran out,
        // which also ends the loop. The value after TUPLTYPE is skipped.
        for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
            if (t == "WIDTH")
                out.Width = std::stoi(token());
            else if (t == "HEIGHT")
                out.Height = std::stoi(token());
            else if (t == "DEPTH")
                out.Channels = std::stoi(token());
            else if (t == "MAXVAL")
                out.MaxVal = std::stoi(token());
            else if (t == "TUPLTYPE")
                token();
        }
    } else {
        return false;
    }
    ++p;  // the single white-space byte before the samples
    // MaxVal above 255 means two bytes per sample, most significant first.
    const int bytes = out.MaxVal > 255 ? 2 : 1;
    const size_t n = size_t(out.Width) * out.Height * out.Channels;
    if (out.Width <= 0 || out.Height <= 0 || d.size() < p + n * bytes) return false;
    out.Samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // In the two-byte case, bytes 0x01 0x02 give the sample 258.
        out.Samples[i] = bytes == 1 ? d[p + i] : uint32_t(d[p + 2 * i] << 8 | d[p + 2 * i + 1]);
    }
    return true;
}

// opj_decompress's decode of File (sub-sampled components upsampled). False when it refuses the
// file. Fails the test when the tool is missing.
inline bool OpjDecompress(const fs::path& file, TRef& out) {
    test::TScratchDir scratch;
    const fs::path dir = scratch.Path();
    const fs::path pnm = dir / "out.pnm";
    // The tool picks the decoder from the extension.
    fs::path in = file;
    std::string ext = file.extension().string();
    // Files with other extensions are copied to in.j2k, so the tool reads them as a raw code
    // stream.
    if (ext != ".jp2" && ext != ".j2k") {
        in = dir / "in.j2k";
        fs::copy_file(file, in);
    }
    if (!test::RunTool(
             {"opj_decompress", "-quiet", "-upsample", "-i", in.string(), "-o", pnm.string()})
             .Ok())
        return false;
    // Components the tool cannot put in one file come out one file each: take the first.
    const fs::path file0 = fs::exists(pnm) ? pnm : dir / "out_0.pgm";
    return ParsePnm(ReadBytes(file0), out);
}

// A colour picture with gradients and some texture.
inline void MakePicture(TImgBitmap& bmp, int w, int h, uint32_t seed = 1) {
    // ASSERT_TRUE returns from this void function on failure, leaving the bitmap as it is.
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    uint32_t s = seed;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // A linear congruential step; bits 16 to 19 give noise in -8..7 that differs for each
            // pixel and each seed.
            s = s * 1103515245u + 12345u;
            const int noise = int((s >> 16) & 15) - 8;
            const double t = std::sin(x * 0.11) * std::cos(y * 0.07);
            // Byte 2 holds a horizontal ramp, byte 1 a vertical ramp and byte 0 a sine pattern;
            // max(1, w - 1) keeps a one-pixel-wide picture from dividing by zero.
            row[x * 3 + 2] = uint8_t(std::clamp(x * 255 / std::max(1, w - 1) + noise, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(y * 255 / std::max(1, h - 1) - noise, 0, 255));
            row[x * 3 + 0] = uint8_t(std::clamp(int(128 + 100 * t) + noise, 0, 255));
        }
    }
}

// Returns an empty vector when the writer aborted (Reason gets the abort text); otherwise it
// expects at least one progress report and the last one to be 100.
inline Bytes Encode(TImgBitmap& bmp, TIOParams& params, int container,
                    std::string* reason = nullptr) {
    TMemoryStream s;
    TProgress pr;
    J2kWrite(s, bmp, params, container, pr.rec);
    if (reason) *reason = pr.reason;
    if (pr.aborted) return {};
    EXPECT_FALSE(pr.reports.empty());
    if (!pr.reports.empty()) EXPECT_EQ(pr.reports.back(), 100);
    return s.Data();
}

// True unless the reader aborted; paramsOnly is passed on to J2kRead unchanged.
inline bool Decode(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params,
                   std::string* reason = nullptr, bool paramsOnly = false) {
    TMemoryStream s(bytes);
    TProgress pr;
    J2kRead(s, bmp, params, paramsOnly, pr.rec);
    if (reason) *reason = pr.reason;
    return !pr.aborted;
}

// PSNR over the bytes of two bitmaps of equal size and format (99 when identical).
inline double Psnr(const TImgBitmap& a, const TImgBitmap& b) {
    double se = 0;
    int64_t n = 0;
    // Only Width * BitCount / 8 bytes of each row are compared, so bytes past the pixels are never
    // counted; b must have the same layout as a.
    const int64_t bytes = a.Width() * int64_t(a.BitCount()) / 8;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* p = a.ScanLine(y);
        const uint8_t* q = b.ScanLine(y);
        for (int64_t x = 0; x < bytes; ++x, ++n) se += double(p[x] - q[x]) * (p[x] - q[x]);
    }
    if (se == 0) return 99.0;
    // The peak is 255 per byte: a mean squared error of 1 gives 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace qm::j2ktest
