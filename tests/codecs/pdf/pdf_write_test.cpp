// The PDF writer, judged by independent tools: qpdf checks the structure, poppler renders and
// lists the images. Lossless pages must come back with exactly the pixels written, JPEG pages
// within a stated PSNR. A missing tool fails the test. The last test covers both document writers
// (PDF and PostScript) against short writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/pdf/document_test_support.h"
#include "codecs/pdf/pdf_codec.h"
#include "codecs/ps/ps_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/compression.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "support/short_stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace doctest;

void CheckPdfTools(const fs::path& pdf, int pages) {
    const test::TToolResult check = Tool({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.Code, 0) << check.Out;
    EXPECT_EQ(check.Out.find("WARNING"), std::string::npos) << check.Out;
    const test::TToolResult info = Tool({"pdfinfo", pdf.string()});
    ASSERT_EQ(info.Code, 0) << info.Out;
    EXPECT_NE(info.Out.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos)
        << info.Out;
}

// Renders page Page (from 1); one pixel per point.
TRgbImage RenderPdfPage(const fs::path& pdf, int page, const fs::path& dir) {
    const fs::path base = dir / ("page" + std::to_string(page));
    const test::TToolResult r =
        Tool({"pdftoppm", "-r", "288", "-singlefile", "-f", std::to_string(page), "-l",
              std::to_string(page), pdf.string(), base.string()});
    EXPECT_EQ(r.Code, 0) << r.Out;
    return PointPixels(ReadPpm(base.string() + ".ppm"));
}

// Column "enc" of `pdfimages -list` for every image, in order.
std::vector<std::string> ImageEncodings(const fs::path& pdf) {
    const test::TToolResult r = Tool({"pdfimages", "-list", pdf.string()});
    EXPECT_EQ(r.Code, 0) << r.Out;
    std::vector<std::string> enc;
    std::istringstream in(r.Out);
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

struct TPdfCase {
    int compression;
    const char* colourEnc;     // pdfimages "enc" of a colour page
    const char* colourFilter;  // text in the file for the colour page ("" = none)
    const char* bwEnc;
    const char* bwFilter;
};

const TPdfCase kPdfCases[] = {
    {pdcNone, "image", "", "image", ""},
    {pdcRunLength, "image", "", "image", "/Filter [/RunLengthDecode ]"},
    {pdcG4Fax, "image", "", "ccitt", "/K -1 /BlackIs1 true"},
    {pdcG3Fax2D, "image", "", "ccitt", "/K 1 /BlackIs1 true"},
    {pdcJpeg, "jpeg", "/Filter /DCTDecode", "ccitt", "/K 1 /BlackIs1 true"},
    {pdcLzw, "image", "/Filter /LZWDecode", "image", "/Filter /LZWDecode"},
};

TEST(PdfWriter, EveryCompressionSingleAndMergedRendersWhatWasWritten) {
    test::TScratchDir dir;
    TImgBitmap colour, bw;
    MakeColour(colour, 61, 37);
    MakeBw(bw, 67, 41);
    for (const TPdfCase& c : kPdfCases) {
        const std::string tag = "compression " + std::to_string(c.compression);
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
        EXPECT_EQ(
            ImageEncodings(merged),
            (std::vector<std::string>{c.colourEnc, c.bwEnc, jpegTurnedG3 ? "image" : c.colourEnc}))
            << tag;
        const std::string colourText = Slurp(one), bwText = Slurp(two);
        if (*c.colourFilter)
            EXPECT_NE(colourText.find(c.colourFilter), std::string::npos) << tag;
        else
            EXPECT_EQ(colourText.find("/Filter"), std::string::npos) << tag;
        if (*c.bwFilter)
            EXPECT_NE(bwText.find(c.bwFilter), std::string::npos) << tag;
        else
            EXPECT_EQ(bwText.find("/Filter"), std::string::npos) << tag;
        const test::TToolResult size = Tool({"pdfinfo", one.string()});
        EXPECT_NE(size.Out.find("Page size:       61 x 37 pts"), std::string::npos) << size.Out;
    }
}

TEST(PdfWriter, PaperMarginAndPlacement) {
    test::TScratchDir dir;
    TImgBitmap red;
    ASSERT_TRUE(red.AllocateFilled(200, 100, TRGB{0, 0, 255}));
    // A4 with a 10-point margin: s = min(822/100, 575/200), the image is 575 x 287 points
    // against the top and left margins.
    const fs::path a4 = dir / "a4.pdf";
    ASSERT_TRUE(WriteDoc(a4, kImgFmtPdf, {&red}, pdcNone, 595, 842, 10));
    CheckPdfTools(a4, 1);
    EXPECT_NE(Tool({"pdfinfo", a4.string()}).Out.find("Page size:       595 x 842 pts (A4)"),
              std::string::npos);
    const TRgbImage page = RenderPdfPage(a4, 1, dir.Path());
    ASSERT_EQ(page.w, 595);
    ASSERT_EQ(page.h, 842);
    struct {
        int x, y;
        bool red;
    } const probes[] = {{5, 5, false},     {12, 12, true},    {583, 12, true},  {12, 295, true},
                        {300, 302, false}, {590, 150, false}, {300, 800, false}};
    for (const auto& pr : probes) {
        const uint8_t* px = page.At(pr.x, pr.y);
        if (pr.red)
            EXPECT_TRUE(px[0] == 255 && px[1] == 0 && px[2] == 0) << pr.x << "," << pr.y;
        else
            EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << pr.x << "," << pr.y;
    }

    // Auto paper is the image plus the margins.
    const fs::path autoPaper = dir / "auto.pdf";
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
    EXPECT_NE(t.find("/Size 11\n"), std::string::npos);
    EXPECT_NE(t.find("10 0 obj\n<< /Type /Pages\n"), std::string::npos);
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
        for (int x = 0; x < 16; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 16));
    }
    const fs::path pdf = dir / "alpha.pdf";
    ASSERT_TRUE(WriteDoc(pdf, kImgFmtPdf, {&b}, pdcLzw));
    const std::string t = Slurp(pdf);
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
    io.Params().PdfCompression = pdcJpeg;
    io.Params().PdfPaperWidth = 0;
    io.Params().PdfPaperHeight = 0;
    const fs::path pdf = dir / "bwjpeg.pdf";
    ASSERT_TRUE(io.BeginPdfDocument(pdf));
    io.SetAttachedBitmap(&bw);
    ASSERT_TRUE(io.AddPdfPage());
    EXPECT_EQ(io.Params().PdfCompression, pdcG3Fax2D);
    io.SetAttachedBitmap(&colour);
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
    const std::string title = "Scan (draft) \\ 扫描件 ) /Author (x)";
    io.Params().PdfInfoStrings.Title = title;
    io.Params().PdfInfoStrings.Author = "A (B)";
    io.Params().PdfInfoStrings.Subject = "";  // left out
    const fs::path pdf = dir / "info.pdf";
    ASSERT_TRUE(io.SaveImage(pdf, kImgFmtPdf));
    CheckPdfTools(pdf, 1);
    const test::TToolResult info = Tool({"pdfinfo", pdf.string()});
    EXPECT_NE(info.Out.find("Title:           " + title + "\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("Author:          A (B)\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("CreationDate:"), std::string::npos) << info.Out;
    const std::string t = Slurp(pdf);
    EXPECT_NE(t.find("/Author (A \\(B\\))\n"), std::string::npos);
    EXPECT_EQ(t.find("/Subject"), std::string::npos);

    // The literal form, byte by byte.
    EXPECT_EQ(PdfStringLiteral("a(b)c\\\r\n"), "(a\\(b\\)c\\\\\\r\\n)");
    EXPECT_EQ(PdfStringLiteral("\xC3\xA9"), std::string("(\xFE\xFF\x00\xE9)", 6));
    // A UTF-16 code unit holding the byte of ")" (U+2029 -> 20 29) is escaped too.
    EXPECT_EQ(PdfStringLiteral("\xE2\x80\xA9"), std::string("(\xFE\xFF\x20\\))", 7));
}

TEST(PdfWriter, OpenDocumentSurvivesCancelAndDestructionAndLeavesNoTemporaryFiles) {
    test::TScratchDir dir;
    const fs::path temp = dir / "temp";
    fs::create_directory(temp);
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
        io.OnProgress = [](TImageIO& s, int) { s.SetAborting(true); };
        EXPECT_FALSE(io.AddPdfPage());
        io.OnProgress = nullptr;
        io.SetAttachedBitmap(nullptr);
        EXPECT_FALSE(fs::exists(pdf));  // nothing is written before the end
    }                                   // destroying the I/O object ends the document
    g.TempFolder = savedTemp;
    CheckPdfTools(pdf, 2);
    EXPECT_TRUE(fs::is_empty(temp));
    ExpectPixels(RenderPdfPage(pdf, 2, dir.Path()), b, 0, "page 2");
}

// ---------------------------------------------------------------- both

TEST(DocumentWriters, ShortWritesSetTheAbortFlagAndKeepTheOldFile) {
    TImgBitmap colour;
    MakeColour(colour, 40, 30);
    for (int id : {kImgFmtPdf, kImgFmtPs}) {
        const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->BeginDocument, nullptr);
        auto write = [&](TImgStream& s, test::TProgressRecorder& pr) {
            TIOParams params;
            params.PdfCompression = pdcLzw;
            params.PsCompression = pscRunLength;
            auto doc = d->BeginDocument(s, params, pr.rec);
            if (!doc) return;
            doc->AddPage(colour, params, pr.rec);
            doc->End(params, pr.rec);
        };
        TMemoryStream whole;
        test::TProgressRecorder ok;
        write(whole, ok);
        ASSERT_FALSE(ok.aborted) << ok.reason;
        const int64_t full = whole.Size();
        // Room for nothing, part of the header, half the file, all but the last bytes.
        for (int64_t room : {int64_t{0}, int64_t{10}, full / 2, full - 5}) {
            TShortStream s(room);
            test::TProgressRecorder pr;
            write(s, pr);
            EXPECT_TRUE(pr.aborted) << id << " room " << room << " of " << full;
        }
    }

    // Through the I/O object: a failed save leaves the file that was there.
    test::TScratchDir dir;
    const fs::path pdf = dir / "keep.pdf";
    { std::ofstream(pdf) << "old"; }
    TImgBitmap empty;
    TImageIO io(&empty);
    EXPECT_FALSE(io.SaveImage(pdf, kImgFmtPdf));
    EXPECT_EQ(Slurp(pdf), "old");
}

}  // namespace
}  // namespace qm
