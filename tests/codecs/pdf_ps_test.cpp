// PDF and PostScript writers, judged by independent tools: qpdf checks the structure, poppler
// renders and lists the images, Ghostscript renders the PostScript. Lossless pages must come back
// with exactly the pixels written, JPEG pages within a stated PSNR. A missing tool fails the test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/pdf/pdf_codec.h"
#include "codecs/ps/ps_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/compression.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "codecs/short_stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

struct TCmd {
    int rc = -1;
    std::string out;
};

// Runs Cmd through the shell with stderr folded into the captured output.
TCmd RunTool(const std::string& cmd) {
    TCmd r;
    // Appending 2>&1 sends each tool's diagnostics into out, so a failed expectation prints what
    // the tool said.
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    // A process killed by a signal yields -1, so it can never pass as exit status 0.
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Wraps the path in single quotes so that the shell sees a scratch path with spaces or other
// special characters as one word.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Packed R, G, B samples, row by row with no padding; At does no bounds check, and for w = 4 the
// pixel (2, 1) starts at index (1 * 4 + 2) * 3 = 18.
struct TRgbImage {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // R, G, B
    const uint8_t* At(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Binary PPM (P6, maxval 255) as written by pdftoppm and Ghostscript (comment lines skipped).
TRgbImage ReadPpm(const fs::path& p) {
    TRgbImage img;
    std::ifstream f(p, std::ios::binary);
    // Returns the next run of non-space characters; a '#' anywhere drops the rest of that line,
    // and at end of file whatever has been gathered is returned.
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
    // Any header mismatch gives a default image of 0 x 0, which the callers' size assertions then
    // reject.
    if (token() != "P6") return {};
    img.w = std::atoi(token().c_str());
    img.h = std::atoi(token().c_str());
    // Only maxval 255 is accepted, so every sample is exactly one byte.
    if (token() != "255" || img.w <= 0 || img.h <= 0) return {};
    img.px.resize(static_cast<size_t>(img.w) * img.h * 3);
    // The token reader stopped right after the single whitespace that follows "255", so this read
    // starts at the first pixel byte.
    f.read(reinterpret_cast<char*>(img.px.data()), static_cast<std::streamsize>(img.px.size()));
    if (!f) return {};
    return img;
}

// The renderers are asked for 4 device pixels per point (288 dpi), where neither smooths a
// page image drawn one pixel per point; the centre of every 4 x 4 cell is the pixel of that point.
constexpr int kOversample = 4;
// Takes the centre of each 4 x 4 device cell: point (x, y) reads device pixel (4x + 2, 4y + 2), so
// a 244 x 148 render becomes 61 x 37, and a partial cell at the edge is dropped.
TRgbImage PointPixels(const TRgbImage& dev) {
    TRgbImage img;
    img.w = dev.w / kOversample;
    img.h = dev.h / kOversample;
    img.px.resize(static_cast<size_t>(img.w) * img.h * 3);
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* s = dev.At(x * kOversample + kOversample / 2, y * kOversample + kOversample / 2);
            std::copy(s, s + 3, &img.px[(static_cast<size_t>(y) * img.w + x) * 3]);
        }
    }
    return img;
}

// What the page should look like, as R, G, B.
TRgbImage Expected(const TImgBitmap& b) {
    TRgbImage e;
    e.w = b.Width();
    e.h = b.Height();
    e.px.resize(static_cast<size_t>(e.w) * e.h * 3);
    for (int y = 0; y < e.h; ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < e.w; ++x) {
            uint8_t* d = &e.px[(static_cast<size_t>(y) * e.w + x) * 3];
            if (b.PixelFormat() == img1g) {
                // For x = 10 this reads byte 1 at bit 7 - 2 = 5.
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

// Averages over all samples of the three channels and assumes both images are the same size.
// Identical images give 99, which clears any threshold used here. A mean squared error of 4 gives
// 10 * log10(65025 / 4), about 42.1 dB.
double Psnr(const TRgbImage& a, const TRgbImage& b) {
    double se = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = double(a.px[i]) - double(b.px[i]);
        se += d * d;
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.px.size())));
}

// Exact match, or PSNR of at least MinPsnr when MinPsnr > 0.
void ExpectPixels(const TRgbImage& got, const TImgBitmap& want, double minPsnr, const std::string& what) {
    // The sizes are asserted first, because the pixel loops index both images with the same
    // coordinates.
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
                // Only the first differing pixel is reported, which keeps a broken page to one
                // failure line.
                return;
            }
        }
    }
}

// A smooth colour picture (JPEG keeps it well) with a sharp edge and a few odd pixels.
void MakeColour(TImgBitmap& b, int w, int h) {
    // Blue ramps with x and green with y. Red jumps from 40 to 220 at x = w / 2, so for w = 61
    // column 29 is 40 and column 30 is 220; that jump is the sharp edge.
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<uint8_t>(x * 255 / w);            // blue
            row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / h);        // green
            row[x * 3 + 2] = static_cast<uint8_t>(x < w / 2 ? 40 : 220);  // red
        }
    }
}

// Random black-and-white noise with runs, in a width that is not a multiple of 8.
void MakeBw(TImgBitmap& b, int w, int h, unsigned seed = 7) {
    // The rows of a fresh bitmap are not assumed to be clear, so every bit is either set or
    // cleared. A colour flips with a chance of 1 in 5 per pixel, giving runs of about 5. The fixed
    // seed makes the picture the same on every run.
    ASSERT_TRUE(b.Allocate(w, h, img1g));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        bool white = true;
        for (int x = 0; x < w; ++x) {
            if (rng() % 5 == 0) white = !white;
            if (white) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
    }
}

// Writes Pages as one document (PDF or PostScript by Id) with the page size of the image.
bool WriteDoc(const fs::path& file, int id, std::vector<TImgBitmap*> pages, int compression,
              int paperW = 0, int paperH = 0, int margin = 0) {
    // Quality 90 is the setting behind the 32 dB limit used for JPEG pages. PDF paper and margin
    // apply to the whole document. For PostScript the paper is set again before each page, and a
    // zero size means the size of that page's bitmap.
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
        // The first page that fails ends the write with false.
        if (!(id == kImgFmtPdf ? io.AddPdfPage() : io.AddPsPage())) return false;
    }
    io.SetAttachedBitmap(nullptr);
    return id == kImgFmtPdf ? io.EndPdfDocument() : io.EndPsDocument();
}

// qpdf must exit 0 without any WARNING. The pdfinfo line is matched with its exact padding and the
// newline, so a count of 3 does not match "30".
void CheckPdfTools(const fs::path& pdf, int pages) {
    const TCmd check = RunTool("qpdf --check " + Q(pdf));
    EXPECT_EQ(check.rc, 0) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    const TCmd info = RunTool("pdfinfo " + Q(pdf));
    ASSERT_EQ(info.rc, 0) << info.out;
    EXPECT_NE(info.out.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos)
        << info.out;
}

// Renders page Page (from 1); one pixel per point.
TRgbImage RenderPdfPage(const fs::path& pdf, int page, const fs::path& dir) {
    const fs::path base = dir / ("page" + std::to_string(page));
    const TCmd r = RunTool("pdftoppm -r 288 -singlefile -f " + std::to_string(page) + " -l " +
                       std::to_string(page) + " " + Q(pdf) + " " + Q(base));
    EXPECT_EQ(r.rc, 0) << r.out;
    return PointPixels(ReadPpm(base.string() + ".ppm"));
}

// Column "enc" of `pdfimages -list` for every image, in order.
std::vector<std::string> ImageEncodings(const fs::path& pdf) {
    const TCmd r = RunTool("pdfimages -list " + Q(pdf));
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> enc;
    std::istringstream in(r.out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (++n <= 2) continue;  // header and rule
        std::istringstream f(line);
        std::string col;
        for (int i = 0; i < 9 && f >> col; ++i) {
        }
        enc.push_back(col);
    }
    return enc;
}

// ---------------------------------------------------------------- PDF

struct TPdfCase {
    // The expected result for one compression setting: the pdfimages encoding and the filter text
    // that each kind of page must show.
    int compression;
    const char* colourEnc;   // pdfimages "enc" of a colour page
    const char* colourFilter;  // text in the file for the colour page ("" = none)
    const char* bwEnc;
    const char* bwFilter;
};

// Of these settings, only JPEG and LZW put a filter on colour pages; the fax settings affect
// black-and-white pages alone. JPEG on a black-and-white page shows the G3 2-D parameters (/K 1).
const TPdfCase kPdfCases[] = {
    {pdcNone, "image", "", "image", ""},
    {pdcRunLength, "image", "", "image", "/Filter [/RunLengthDecode ]"},
    {pdcG4Fax, "image", "", "ccitt", "/K -1 /BlackIs1 true"},
    {pdcG3Fax2D, "image", "", "ccitt", "/K 1 /BlackIs1 true"},
    {pdcJpeg, "jpeg", "/Filter /DCTDecode", "ccitt", "/K 1 /BlackIs1 true"},
    {pdcLzw, "image", "/Filter /LZWDecode", "image", "/Filter /LZWDecode"},
};

// Each compression is checked on a colour page, a black-and-white page and a three-page merge. The
// merge order is colour, black-and-white, colour, so the last page shows whether the parameters
// changed by the middle page carry over.
TEST(PdfWriter, EveryCompressionSingleAndMergedRendersWhatWasWritten) {
    test::TScratchDir dir;
    TImgBitmap colour, bw;
    MakeColour(colour, 61, 37);
    MakeBw(bw, 67, 41);
    for (const TPdfCase& c : kPdfCases) {
        const std::string tag = "compression " + std::to_string(c.compression);
        // A limit of 0 asks ExpectPixels for an exact match; only JPEG colour pages get the 32 dB
        // tolerance.
        const double colourPsnr = c.compression == pdcJpeg ? 32.0 : 0.0;
        // Single pages, then both in one document.
        const fs::path one = dir / (tag + "-colour.pdf"), two = dir / (tag + "-bw.pdf"),
                       merged = dir / (tag + "-merged.pdf");
        ASSERT_TRUE(WriteDoc(one, kImgFmtPdf, {&colour}, c.compression)) << tag;
        ASSERT_TRUE(WriteDoc(two, kImgFmtPdf, {&bw}, c.compression)) << tag;
        ASSERT_TRUE(WriteDoc(merged, kImgFmtPdf, {&colour, &bw, &colour}, c.compression)) << tag;

        CheckPdfTools(one, 1);
        CheckPdfTools(two, 1);
        CheckPdfTools(merged, 3);
        ExpectPixels(RenderPdfPage(one, 1, dir.Path()), colour, colourPsnr, tag + " colour");
        ExpectPixels(RenderPdfPage(two, 1, dir.Path()), bw, 0, tag + " bw");
        ExpectPixels(RenderPdfPage(merged, 1, dir.Path()), colour, colourPsnr, tag + " merged 1");
        ExpectPixels(RenderPdfPage(merged, 2, dir.Path()), bw, 0, tag + " merged 2");
        // JPEG asked for a black-and-white page becomes G3 in the parameters, so the colour page
        // after it is written uncompressed.
        const bool jpegTurnedG3 = c.compression == pdcJpeg;
        ExpectPixels(RenderPdfPage(merged, 3, dir.Path()), colour, jpegTurnedG3 ? 0 : colourPsnr,
                     tag + " merged 3");
        // The merged file lists its images in page order, so the third entry shows how the later
        // colour page was encoded.
        EXPECT_EQ(ImageEncodings(merged),
                  (std::vector<std::string>{c.colourEnc, c.bwEnc, jpegTurnedG3 ? "image" : c.colourEnc}))
            << tag;
        // The filter text is looked for in the single-page files, where only one kind of image is
        // present. An empty filter means "/Filter" must not occur anywhere in that file.
        const std::string colourText = Slurp(one), bwText = Slurp(two);
        if (*c.colourFilter) EXPECT_NE(colourText.find(c.colourFilter), std::string::npos) << tag;
        else EXPECT_EQ(colourText.find("/Filter"), std::string::npos) << tag;
        if (*c.bwFilter) EXPECT_NE(bwText.find(c.bwFilter), std::string::npos) << tag;
        else EXPECT_EQ(bwText.find("/Filter"), std::string::npos) << tag;
        // Without paper settings a page is as many points as the bitmap has pixels, 61 x 37.
        const TCmd size = RunTool("pdfinfo " + Q(one));
        EXPECT_NE(size.out.find("Page size:       61 x 37 pts"), std::string::npos) << size.out;
    }
}

TEST(PdfWriter, PaperMarginAndPlacement) {
    test::TScratchDir dir;
    TImgBitmap red;
    // The probes below expect this fill to render as pure red (255, 0, 0).
    ASSERT_TRUE(red.AllocateFilled(200, 100, TRGB{0, 0, 255}));
    // A4 with a 10-point margin: s = min(822/100, 575/200), the image is 575 x 287 points
    // against the top and left margins.
    const fs::path a4 = dir / "a4.pdf";
    ASSERT_TRUE(WriteDoc(a4, kImgFmtPdf, {&red}, pdcNone, 595, 842, 10));
    CheckPdfTools(a4, 1);
    EXPECT_NE(RunTool("pdfinfo " + Q(a4)).out.find("Page size:       595 x 842 pts (A4)"), std::string::npos);
    const TRgbImage page = RenderPdfPage(a4, 1, dir.Path());
    // Rendered at 4 pixels per point and reduced, the A4 page is 595 x 842 samples.
    ASSERT_EQ(page.w, 595);
    ASSERT_EQ(page.h, 842);
    // The image covers x from 10 to 585 and y from 10 to about 297 from the top. (5, 5) lies in
    // the margin, (583, 12) and (12, 295) lie just inside the right and bottom edges, (300, 302)
    // lies just below the image, and (590, 150) lies right of it.
    struct {
        int x, y;
        bool red;
    } const probes[] = {{5, 5, false},   {12, 12, true},   {583, 12, true}, {12, 295, true},
                        {300, 302, false}, {590, 150, false}, {300, 800, false}};
    for (const auto& pr : probes) {
        const uint8_t* px = page.At(pr.x, pr.y);
        if (pr.red) EXPECT_TRUE(px[0] == 255 && px[1] == 0 && px[2] == 0) << pr.x << "," << pr.y;
        else EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << pr.x << "," << pr.y;
    }

    // Auto paper is the image plus the margins.
    const fs::path autoPaper = dir / "auto.pdf";
    // The paper is 200 + 2 * 10 by 100 + 2 * 10 points. The green channel is 255 on white and 0 on
    // red, so these four probes bracket the image edges at 10 and at 209/109.
    ASSERT_TRUE(WriteDoc(autoPaper, kImgFmtPdf, {&red}, pdcNone, 0, 0, 10));
    EXPECT_NE(Slurp(autoPaper).find("/MediaBox [0 0 220 120 ]"), std::string::npos);
    const TRgbImage ap = RenderPdfPage(autoPaper, 1, dir.Path());
    ASSERT_EQ(ap.w, 220);
    EXPECT_EQ(ap.At(9, 9)[1], 255);
    EXPECT_EQ(ap.At(10, 10)[1], 0);
    EXPECT_EQ(ap.At(209, 109)[1], 0);
    EXPECT_EQ(ap.At(210, 110)[1], 255);
}

TEST(PdfWriter, ObjectLayoutAndContentStream) {
    test::TScratchDir dir;
    TImgBitmap big, small;
    // 1190 x 1684 is exactly twice A4 in points, so with no margin the image is scaled by 0.5 to
    // fill the page.
    MakeColour(big, 1190, 1684);
    MakeColour(small, 20, 10);
    const fs::path pdf = dir / "two.pdf";
    ASSERT_TRUE(WriteDoc(pdf, kImgFmtPdf, {&big, &small}, pdcNone, 595, 842, 0));
    const std::string t = Slurp(pdf);
    // Half size fills A4: translation to the centre of the image box, then the fitted size.
    EXPECT_NE(t.find("\nq\n1. 0. 0. 1. 297.50 421.00 cm\n595.00 0. 0. 842.00 0. 0. cm\n"
                     "1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ"),
              std::string::npos);
    EXPECT_NE(t.find("/lm1 "), std::string::npos);
    // 3 fixed objects, 3 per page, the page tree.
    EXPECT_NE(t.find("/Count 2"), std::string::npos);
    // There are 3 + 3 * 2 + 1 = 10 objects; the xref /Size counts object 0 too, and the page tree
    // is the last object, number 10.
    EXPECT_NE(t.find("/Size 11\n"), std::string::npos);
    EXPECT_NE(t.find("10 0 obj\n<< /Type /Pages\n"), std::string::npos);
    // rfind at position 0 is a starts-with test: the header and its binary comment line must open
    // the file.
    EXPECT_EQ(t.rfind("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n", 0), 0u);
    EXPECT_NE(t.find("/GSF255 << /ca 1\n>>"), std::string::npos);
    // Identifier: the same 32 lower-case hex digits twice.
    const size_t id = t.find("/ID [<");
    ASSERT_NE(id, std::string::npos);
    const std::string hex = t.substr(id + 6, 32);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(t.substr(id + 38, 37), "> <" + hex + ">]");
    CheckPdfTools(pdf, 2);
}

TEST(PdfWriter, AlphaGivesSoftMask) {
    test::TScratchDir dir;
    TImgBitmap b;
    MakeColour(b, 16, 8);
    for (int y = 0; y < 8; ++y) {
        // Alpha runs from 0 to 240 across x, so the mask really is partial and not all opaque.
        for (int x = 0; x < 16; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 16));
    }
    const fs::path pdf = dir / "alpha.pdf";
    ASSERT_TRUE(WriteDoc(pdf, kImgFmtPdf, {&b}, pdcLzw));
    const std::string t = Slurp(pdf);
    // The alpha plane becomes a second image object linked from the picture through /SMask.
    // pdfimages then lists two plain ("image") entries under LZW.
    EXPECT_NE(t.find("/SMask 6 0 R"), std::string::npos);
    EXPECT_NE(t.find("/lm1 7 0 R"), std::string::npos);
    CheckPdfTools(pdf, 1);
    EXPECT_EQ(ImageEncodings(pdf), (std::vector<std::string>{"image", "image"}));
}

TEST(PdfWriter, JpegOnBlackAndWhiteBecomesG3ForLaterPagesToo) {
    test::TScratchDir dir;
    TImgBitmap bw, colour;
    MakeBw(bw, 30, 20);
    MakeColour(colour, 30, 20);
    TImageIO io;
    // The paper sizes are zero, so each page takes the size of its own image.
    io.Params().PdfCompression = pdcJpeg;
    io.Params().PdfPaperWidth = 0;
    io.Params().PdfPaperHeight = 0;
    const fs::path pdf = dir / "bwjpeg.pdf";
    ASSERT_TRUE(io.BeginPdfDocument(pdf));
    io.SetAttachedBitmap(&bw);
    ASSERT_TRUE(io.AddPdfPage());
    // The switch to G3 is written back into the shared parameters as soon as the black-and-white
    // page is added.
    EXPECT_EQ(io.Params().PdfCompression, pdcG3Fax2D);
    io.SetAttachedBitmap(&colour);
    // The colour page is added under the G3 setting, which leaves colour unfiltered; it must
    // therefore list as "image" and render exactly.
    ASSERT_TRUE(io.AddPdfPage());
    io.SetAttachedBitmap(nullptr);
    ASSERT_TRUE(io.EndPdfDocument());
    CheckPdfTools(pdf, 2);
    EXPECT_EQ(ImageEncodings(pdf), (std::vector<std::string>{"ccitt", "image"}));
    ExpectPixels(RenderPdfPage(pdf, 2, dir.Path()), colour, 0, "colour after");
}

TEST(PdfWriter, InfoStringsAreEscapedAndRoundTrip) {
    test::TScratchDir dir;
    TImgBitmap b;
    MakeBw(b, 8, 8);
    TImageIO io(&b);
    // The title holds parentheses, a backslash and non-ASCII text, and a ")" followed by what
    // looks like another key. pdfinfo must return all of it unchanged.
    const std::string title = "Scan (draft) \\ 扫描件 ) /Author (x)";
    io.Params().PdfInfoStrings.Title = title;
    io.Params().PdfInfoStrings.Author = "A (B)";
    // An empty field is left out of the info dictionary, which the /Subject check below confirms.
    io.Params().PdfInfoStrings.Subject = "";  // left out
    const fs::path pdf = dir / "info.pdf";
    ASSERT_TRUE(io.SaveImage(pdf, kImgFmtPdf));
    CheckPdfTools(pdf, 1);
    const TCmd info = RunTool("pdfinfo " + Q(pdf));
    EXPECT_NE(info.out.find("Title:           " + title + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Author:          A (B)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("CreationDate:"), std::string::npos) << info.out;
    const std::string t = Slurp(pdf);
    EXPECT_NE(t.find("/Author (A \\(B\\))\n"), std::string::npos);
    EXPECT_EQ(t.find("/Subject"), std::string::npos);

    // The literal form, byte by byte.
    EXPECT_EQ(PdfStringLiteral("a(b)c\\\r\n"), "(a\\(b\\)c\\\\\\r\\n)");
    // Non-ASCII input becomes a byte-order mark followed by UTF-16 big-endian units. The explicit
    // length keeps the zero byte inside the expected string.
    EXPECT_EQ(PdfStringLiteral("\xC3\xA9"), std::string("(\xFE\xFF\x00\xE9)", 6));
    // A UTF-16 code unit holding the byte of ")" (U+2029 -> 20 29) is escaped too.
    EXPECT_EQ(PdfStringLiteral("\xE2\x80\xA9"), std::string("(\xFE\xFF\x20\\))", 7));
}

TEST(PdfWriter, OpenDocumentSurvivesCancelAndDestructionAndLeavesNoTemporaryFiles) {
    test::TScratchDir dir;
    const fs::path temp = dir / "temp";
    fs::create_directory(temp);
    // The global temporary folder is pointed at a scratch folder so its contents can be inspected,
    // and it is restored before the checks after the block.
    TImgGlobalSettings& g = ImgGlobalSettings();
    const fs::path savedTemp = g.TempFolder;
    g.TempFolder = temp;
    TImgBitmap a, b;
    MakeColour(a, 40, 30);
    MakeBw(b, 40, 30);
    const fs::path pdf = dir / "cancel.pdf";
    {
        TImageIO io;
        io.Params().PdfCompression = pdcLzw;
        io.Params().PdfPaperWidth = io.Params().PdfPaperHeight = 0;
        ASSERT_TRUE(io.BeginPdfDocument(pdf));
        io.SetAttachedBitmap(&a);
        ASSERT_TRUE(io.AddPdfPage());
        io.SetAttachedBitmap(&b);
        ASSERT_TRUE(io.AddPdfPage());
        // The page data waits in a file that has no name in the folder.
        EXPECT_TRUE(fs::is_empty(temp));
        // A cancel during the third page adds nothing.
        io.SetAttachedBitmap(&a);
        // Setting the abort flag from the progress callback makes the third AddPdfPage fail, and
        // that page must not reach the file.
        io.OnProgress = [](TImageIO& s, int) { s.SetAborting(true); };
        EXPECT_FALSE(io.AddPdfPage());
        io.OnProgress = nullptr;
        io.SetAttachedBitmap(nullptr);
        // Up to the end of the document no output file exists at the target path.
        EXPECT_FALSE(fs::exists(pdf));  // nothing is written before the end
    }  // destroying the I/O object ends the document
    g.TempFolder = savedTemp;
    // The document ended in the destructor holds only the two finished pages, and no temporary
    // file is left behind.
    CheckPdfTools(pdf, 2);
    EXPECT_TRUE(fs::is_empty(temp));
    // Page 2 is the black-and-white page, so this confirms that page data from before the cancel
    // survived.
    ExpectPixels(RenderPdfPage(pdf, 2, dir.Path()), b, 0, "page 2");
}

// ---------------------------------------------------------------- PostScript

// Renders every page, one pixel per point, on a medium of W x H points; returns the pages.
std::vector<TRgbImage> RenderPs(const fs::path& ps, int w, int h, const fs::path& dir) {
    const fs::path out = dir / "gs";
    fs::remove_all(out);
    fs::create_directory(out);
    const TCmd r = RunTool("gs -dSAFER -dBATCH -dNOPAUSE -q -r288 -sDEVICE=ppmraw -dDEVICEWIDTHPOINTS=" +
                       std::to_string(w) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) +
                       " -dFIXEDMEDIA -sOutputFile=" + Q(out / "p%03d.ppm") + " " + Q(ps));
    EXPECT_EQ(r.rc, 0) << r.out;
    // Ghostscript can report PostScript errors without a failing exit code, so any "Error" in its
    // output fails as well.
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    std::vector<TRgbImage> pages;
    // Pages are numbered from p001, and the count stops at the first missing file.
    for (int i = 1;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.ppm", i);
        if (!fs::exists(out / name)) break;
        pages.push_back(PointPixels(ReadPpm(out / name)));
    }
    return pages;
}

TEST(PsWriter, EveryCompressionSingleAndMergedRendersWhatWasWritten) {
    test::TScratchDir dir;
    TImgBitmap colour, bw;
    MakeColour(colour, 61, 37);
    MakeBw(bw, 61, 37, 11);
    // With the paper at zero in WriteDoc, each PostScript page takes its image size of 61 x 37
    // points. The black-and-white picture uses a different seed from the PDF test.
    for (int comp : {pscRunLength, pscG4Fax, pscG3Fax2D, pscJpeg}) {
        const std::string tag = "compression " + std::to_string(comp);
        const double colourPsnr = comp == pscJpeg ? 32.0 : 0.0;
        const fs::path one = dir / (tag + "-colour.ps"), two = dir / (tag + "-bw.ps"),
                       merged = dir / (tag + "-merged.ps");
        ASSERT_TRUE(WriteDoc(one, kImgFmtPs, {&colour}, comp)) << tag;
        ASSERT_TRUE(WriteDoc(two, kImgFmtPs, {&bw}, comp)) << tag;
        ASSERT_TRUE(WriteDoc(merged, kImgFmtPs, {&colour, &bw, &colour}, comp)) << tag;
        auto p1 = RenderPs(one, 61, 37, dir.Path());
        ASSERT_EQ(p1.size(), 1u) << tag;
        ExpectPixels(p1[0], colour, colourPsnr, tag + " colour");
        auto p2 = RenderPs(two, 61, 37, dir.Path());
        ASSERT_EQ(p2.size(), 1u) << tag;
        ExpectPixels(p2[0], bw, 0, tag + " bw");
        auto pm = RenderPs(merged, 61, 37, dir.Path());
        ASSERT_EQ(pm.size(), 3u) << tag;
        ExpectPixels(pm[0], colour, colourPsnr, tag + " merged 1");
        ExpectPixels(pm[1], bw, 0, tag + " merged 2");
        ExpectPixels(pm[2], colour, colourPsnr, tag + " merged 3");
        const std::string t = Slurp(two);
        // The fax parameters must carry the G4 (K -1) or G3 2-D (K 1) form, together with the
        // page's 61 columns and 37 rows.
        if (comp == pscG4Fax) EXPECT_NE(t.find("<< /K -1 /BlackIs1 true /Columns 61 /Rows 37"), std::string::npos);
        if (comp == pscG3Fax2D) EXPECT_NE(t.find("<< /K 1 /BlackIs1 true /Columns 61 /Rows 37"), std::string::npos);
        // For JPEG, colorimage gets a single data source ("false") with 3 colour components.
        if (comp == pscJpeg) EXPECT_NE(Slurp(one).find("/DCTDecode filter\r\nfalse 3\r\n"), std::string::npos);
    }
}

TEST(PsWriter, StructuringCommentsAndPageCount) {
    test::TScratchDir dir;
    TImgBitmap a;
    MakeColour(a, 200, 100);
    const fs::path ps = dir / "three.ps";
    // Three 200 x 100 pages go on A4 with RunLength, so the header, the placement and the data
    // blocks can all be checked against fixed numbers.
    ASSERT_TRUE(WriteDoc(ps, kImgFmtPs, {&a, &a, &a}, pscRunLength, 595, 842));
    const std::string t = Slurp(ps);
    const size_t date = t.find("%%CreationDate: ");
    ASSERT_NE(date, std::string::npos);
    const std::string head = t.substr(0, date);
    EXPECT_EQ(head, "%!PS-Adobe-3.0\r\n%%Creator: Quillmark\r\n%%Title: No Title\r\n");
    // The bounding box is the paper size minus one. The scale is 595 wide by 100 * 595 / 200 =
    // 297.5, truncated to 297, and it is negative so that rows run down from the top edge
    // translated to 842. rstr holds one 200-byte row of one channel.
    EXPECT_NE(t.find("\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 3     \r\n"
                     "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%Page: 1 1\r\n0 842 translate\r\n"
                     "595 -297 scale\r\n200 100 8\r\n[ 200 0 0 100 0 0 ]\r\n/rstr 200 string def\r\n"),
              std::string::npos);
    EXPECT_NE(t.find("%%Page: 3 3\r\n"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 28), "showpage\r\n%%Trailer\r\n%%EOF\r\n");
    // 100 rows x 3 channels, each its own block; the three pages hold 900.
    size_t blocks = 0;
    // Every row of every channel ends in its own "~>" terminator, so 100 rows x 3 channels x 3
    // pages gives 900.
    for (size_t p = t.find("~>"); p != std::string::npos; p = t.find("~>", p + 2)) ++blocks;
    EXPECT_EQ(blocks, 900u);
    // %%BeginData counts the data characters only.
    const size_t bd = t.find("%%BeginData:      ");
    ASSERT_NE(bd, std::string::npos);
    // "%%BeginData:" plus its six spaces is 18 characters, so the number starts at bd + 18;
    // "colorimage\r\n" is 12 characters, so the data starts 12 characters after it.
    const long n = std::stol(t.substr(bd + 18));
    const size_t start = t.find("colorimage\r\n", bd) + 12;
    const size_t end = t.find("%%EndData", start);
    long chars = 0;
    // Line breaks and each two-character "~>" are skipped, so what is counted is just the encoded
    // characters that the header must announce.
    for (size_t i = start; i < end; ++i) {
        if (t[i] == '\r' || t[i] == '\n') continue;
        if (t[i] == '~' && t[i + 1] == '>') {
            ++i;
            continue;
        }
        ++chars;
    }
    EXPECT_EQ(n, chars);
    // Rendered on A4, the file gives exactly three pages.
    EXPECT_EQ(RenderPs(ps, 595, 842, dir.Path()).size(), 3u);
}

TEST(PsWriter, TitleCannotBreakOutOfItsCommentLine) {
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {"Holiday scans", "Holiday scans"},
        {"a\r\n%%EOF", "(a\\015\\012%%EOF)"},
        {"x) showpage (", "(x\\) showpage \\()"},
        {"\xE6\x89\xAB", "(\\346\\211\\253)"},
    };
    // Plain printable text passes through unchanged. Anything holding line breaks, parentheses or
    // bytes above 127 becomes a parenthesised string, with ( and ) escaped and the other bytes
    // written as three-digit octal escapes.
    for (const auto& c : cases) EXPECT_EQ(PsTitleText(c.in), c.out) << c.in;

    test::TScratchDir dir;
    TImgBitmap b;
    MakeBw(b, 16, 16);
    TImageIO io(&b);
    // If this title reached the file raw, its line breaks would end the comment line and add
    // document-level lines of their own.
    io.Params().PsTitle = "evil\r\n%%EOF\r\nshowpage";
    io.Params().PsPaperWidth = 16;
    io.Params().PsPaperHeight = 16;
    const fs::path ps = dir / "title.ps";
    ASSERT_TRUE(io.SaveImage(ps, kImgFmtPs));
    const std::string t = Slurp(ps);
    // Escaping has to remove the raw line breaks, and Ghostscript must still see a single page.
    EXPECT_EQ(t.find("\r\n%%EOF\r\nshowpage"), std::string::npos);
    ASSERT_EQ(RenderPs(ps, 16, 16, dir.Path()).size(), 1u);
}

TEST(PsWriter, PalettePageIsWrittenAsColour) {
    test::TScratchDir dir;
    TImgBitmap pal;
    ASSERT_TRUE(pal.Allocate(12, 6, img8p));
    const TRGB colours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int i = 0; i < 4; ++i) pal.SetPaletteEntry(i, colours[i]);
    for (int y = 0; y < 6; ++y) {
        // Indexes (x / 3 + y) % 4 give diagonal stripes three pixels wide across the four palette
        // colours.
        for (int x = 0; x < 12; ++x) pal.ScanLine(y)[x] = static_cast<uint8_t>((x / 3 + y) % 4);
    }
    TImageIO io(&pal);
    io.Params().PsCompression = pscRunLength;
    io.Params().PsPaperWidth = 12;
    io.Params().PsPaperHeight = 6;
    const fs::path ps = dir / "pal.ps";
    ASSERT_TRUE(io.SaveImage(ps, kImgFmtPs));
    // Saving converts the attached bitmap itself to 24-bit RGB and updates the parameters to
    // match. "12 6 8" is the width, height and bits per sample on the image line.
    ASSERT_EQ(pal.PixelFormat(), img24RGB);  // converted for the writer
    EXPECT_EQ(io.Params().BitsPerSample, 8);
    EXPECT_EQ(io.Params().SamplesPerPixel, 3);
    EXPECT_NE(Slurp(ps).find("12 6 8\r\n"), std::string::npos);
    const auto pages = RenderPs(ps, 12, 6, dir.Path());
    ASSERT_EQ(pages.size(), 1u);
    // The expected pixels come from the converted bitmap, so this checks that the written palette
    // colours render exactly.
    ExpectPixels(pages[0], pal, 0, "palette page");
}

// ---------------------------------------------------------------- both

TEST(DocumentWriters, ShortWritesSetTheAbortFlagAndKeepTheOldFile) {
    TImgBitmap colour;
    MakeColour(colour, 40, 30);
    // The documents are written through each format's descriptor directly into a stream. This is
    // how a stream that accepts only part of the file can be given to them.
    for (int id : {kImgFmtPdf, kImgFmtPs}) {
        const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->BeginDocument, nullptr);
        auto write = [&](TImgStream& s, test::TProgressRecorder& pr) {
            TIOParams params;
            params.PdfCompression = pdcLzw;
            params.PsCompression = pscRunLength;
            auto doc = d->BeginDocument(s, params, pr.rec);
            // A null document means BeginDocument itself failed; nothing more is written.
            if (!doc) return;
            doc->AddPage(colour, params, pr.rec);
            doc->End(params, pr.rec);
        };
        TMemoryStream whole;
        test::TProgressRecorder ok;
        write(whole, ok);
        ASSERT_FALSE(ok.aborted) << ok.reason;
        // The size of the complete file in memory sets how much room each short stream gets.
        const int64_t full = whole.Size();
        // Room for nothing, part of the header, half the file, all but the last bytes.
        for (int64_t room : {int64_t{0}, int64_t{10}, full / 2, full - 5}) {
            TShortStream s(room);
            test::TProgressRecorder pr;
            write(s, pr);
            // A shortfall at any point, even just before the end, must be reported through the
            // abort flag.
            EXPECT_TRUE(pr.aborted) << id << " room " << room << " of " << full;
        }
    }

    // Through the I/O object: a failed save leaves the file that was there.
    test::TScratchDir dir;
    const fs::path pdf = dir / "keep.pdf";
    {
        // The temporary stream is flushed and closed at the end of its statement, so "old" is on
        // disk before the save.
        std::ofstream(pdf) << "old";
    }
    // A bitmap that was never allocated makes the PDF save fail, and the existing file must keep
    // its content.
    TImgBitmap empty;
    TImageIO io(&empty);
    EXPECT_FALSE(io.SaveImage(pdf, kImgFmtPdf));
    EXPECT_EQ(Slurp(pdf), "old");
}

}  // namespace
}  // namespace qm
