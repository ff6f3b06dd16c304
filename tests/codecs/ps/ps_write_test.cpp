// The PostScript writer, judged by Ghostscript's rendering: lossless pages must come back with
// exactly the pixels written, JPEG pages within a stated PSNR. A missing tool fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/pdf/document_test_support.h"
#include "codecs/ps/ps_codec.h"
#include "image/bitmap.h"
#include "io/compression.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace doctest;

// Renders every page, one pixel per point, on a medium of W x H points; returns the pages.
std::vector<TRgbImage> RenderPs(const fs::path& ps, int w, int h, const fs::path& dir) {
    const fs::path out = dir / "gs";
    // The folder is emptied first, so pages left by an earlier render are not counted.
    fs::remove_all(out);
    fs::create_directory(out);
    // At -r288 each point covers 4 x 4 device pixels. -dFIXEDMEDIA keeps the W x H medium whatever
    // the document asks for, and each page goes to its own numbered PPM file.
    const test::TToolResult r = Tool({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-r288",
                                      "-sDEVICE=ppmraw", "-dDEVICEWIDTHPOINTS=" + std::to_string(w),
                                      "-dDEVICEHEIGHTPOINTS=" + std::to_string(h), "-dFIXEDMEDIA",
                                      "-sOutputFile=" + (out / "p%03d.ppm").string(), ps.string()});
    EXPECT_EQ(r.Code, 0) << r.Out;
    // A zero exit code alone does not pass: any Error text in Ghostscript's output fails the test
    // too.
    EXPECT_EQ(r.Out.find("Error"), std::string::npos) << r.Out;
    std::vector<TRgbImage> pages;
    // The %03d pattern numbers pages from 1, and the loop stops at the first number that has no
    // file.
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
    // Each compression is tried on a colour page, a black-and-white page and a three-page document
    // that mixes both.
    for (int comp : {pscRunLength, pscG4Fax, pscG3Fax2D, pscJpeg}) {
        const std::string tag = "compression " + std::to_string(comp);
        // Lossless compressions are held to exact pixels, marked by a bound of 0. JPEG colour
        // pages are judged against a PSNR of 32.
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
        // Black-and-white pages are checked exactly under every compression, JPEG included.
        ExpectPixels(p2[0], bw, 0, tag + " bw");
        auto pm = RenderPs(merged, 61, 37, dir.Path());
        ASSERT_EQ(pm.size(), 3u) << tag;
        ExpectPixels(pm[0], colour, colourPsnr, tag + " merged 1");
        ExpectPixels(pm[1], bw, 0, tag + " merged 2");
        ExpectPixels(pm[2], colour, colourPsnr, tag + " merged 3");
        const std::string t = Slurp(two);
        // The fax filter parameters must appear in the file: /K -1 selects pure two-dimensional
        // coding for G4 and /K 1 mixed coding for G3 2D, with the page's 61 x 37 size as columns
        // and rows.
        if (comp == pscG4Fax)
            EXPECT_NE(t.find("<< /K -1 /BlackIs1 true /Columns 61 /Rows 37"), std::string::npos);
        if (comp == pscG3Fax2D)
            EXPECT_NE(t.find("<< /K 1 /BlackIs1 true /Columns 61 /Rows 37"), std::string::npos);
        // For JPEG, the colorimage operands false 3 ask for one interleaved data source with three
        // components.
        if (comp == pscJpeg)
            EXPECT_NE(Slurp(one).find("/DCTDecode filter\r\nfalse 3\r\n"), std::string::npos);
    }
}

TEST(PsWriter, StructuringCommentsAndPageCount) {
    test::TScratchDir dir;
    TImgBitmap a;
    MakeColour(a, 200, 100);
    const fs::path ps = dir / "three.ps";
    // The paper is 595 x 842 points; the bounding box stops one point short of it at 594 841.
    ASSERT_TRUE(WriteDoc(ps, kImgFmtPs, {&a, &a, &a}, pscRunLength, 595, 842));
    const std::string t = Slurp(ps);
    // The creation date changes on every run, so only the text before it is compared exactly.
    const size_t date = t.find("%%CreationDate: ");
    ASSERT_NE(date, std::string::npos);
    const std::string head = t.substr(0, date);
    EXPECT_EQ(head, "%!PS-Adobe-3.0\r\n%%Creator: Quillmark\r\n%%Title: No Title\r\n");
    // The 200 x 100 image is placed at the top and flipped with 0 842 translate. It is then scaled
    // to 595 wide and 100 x 595 / 200 = 297.5 high, written as -297. Padding spaces follow the
    // page count, and the match includes them.
    EXPECT_NE(
        t.find("\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 3     \r\n"
               "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%Page: 1 1\r\n0 842 translate\r\n"
               "595 -297 scale\r\n200 100 8\r\n[ 200 0 0 100 0 0 ]\r\n/rstr 200 string def\r\n"),
        std::string::npos);
    EXPECT_NE(t.find("%%Page: 3 3\r\n"), std::string::npos);
    // The last 28 characters are exactly the showpage, trailer and end-of-file lines: 10 + 11 + 7.
    EXPECT_EQ(t.substr(t.size() - 28), "showpage\r\n%%Trailer\r\n%%EOF\r\n");
    // 100 rows x 3 channels, each its own block; the three pages hold 900.
    size_t blocks = 0;
    // Each ~> is an ASCII85 end-of-data marker, so counting the markers counts the blocks.
    for (size_t p = t.find("~>"); p != std::string::npos; p = t.find("~>", p + 2)) ++blocks;
    EXPECT_EQ(blocks, 900u);
    // %%BeginData counts the data characters only.
    const size_t bd = t.find("%%BeginData:      ");
    ASSERT_NE(bd, std::string::npos);
    // The keyword and its spaces take 18 characters; the number follows them.
    const long n = std::stol(t.substr(bd + 18));
    // Counting starts right after the 12-character colorimage line and ends at the first
    // %%EndData, so only the first page's data is counted.
    const size_t start = t.find("colorimage\r\n", bd) + 12;
    const size_t end = t.find("%%EndData", start);
    long chars = 0;
    for (size_t i = start; i < end; ++i) {
        // Line breaks and the two-character ~> markers are left out of the count.
        if (t[i] == '\r' || t[i] == '\n') continue;
        if (t[i] == '~' && t[i + 1] == '>') {
            ++i;
            continue;
        }
        ++chars;
    }
    EXPECT_EQ(n, chars);
    // Ghostscript must still render all three pages of this file.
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
    for (const auto& c : cases) EXPECT_EQ(PsTitleText(c.in), c.out) << c.in;

    test::TScratchDir dir;
    TImgBitmap b;
    MakeBw(b, 16, 16);
    TImageIO io(&b);
    // A title set through the parameters goes through the same escaping when the whole file is
    // saved.
    io.Params().PsTitle = "evil\r\n%%EOF\r\nshowpage";
    // The 16 x 16 point paper matches the 16 x 16 bitmap.
    io.Params().PsPaperWidth = 16;
    io.Params().PsPaperHeight = 16;
    const fs::path ps = dir / "title.ps";
    ASSERT_TRUE(io.SaveImage(ps, kImgFmtPs));
    const std::string t = Slurp(ps);
    // The raw line break and %%EOF from the title must not reach the file.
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
        // The index (x / 3 + y) % 4 paints bands three pixels wide that shift one colour per row,
        // so all four palette entries appear.
        for (int x = 0; x < 12; ++x) pal.ScanLine(y)[x] = static_cast<uint8_t>((x / 3 + y) % 4);
    }
    TImageIO io(&pal);
    io.Params().PsCompression = pscRunLength;
    io.Params().PsPaperWidth = 12;
    io.Params().PsPaperHeight = 6;
    const fs::path ps = dir / "pal.ps";
    ASSERT_TRUE(io.SaveImage(ps, kImgFmtPs));
    // SaveImage converts the caller's bitmap in place, so the pixel comparison below is made
    // against the 24-bit result.
    ASSERT_EQ(pal.PixelFormat(), img24RGB);  // converted for the writer
    EXPECT_EQ(io.Params().BitsPerSample, 8);
    EXPECT_EQ(io.Params().SamplesPerPixel, 3);
    // The image operands are width, height and 8 bits per sample.
    EXPECT_NE(Slurp(ps).find("12 6 8\r\n"), std::string::npos);
    const auto pages = RenderPs(ps, 12, 6, dir.Path());
    ASSERT_EQ(pages.size(), 1u);
    ExpectPixels(pages[0], pal, 0, "palette page");
}

}  // namespace
}  // namespace qm
