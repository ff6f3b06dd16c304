// Merged TIFF and DCX files built page by page through the I/O object: each page goes at the end
// of the open file without copying the others, the file is complete after every page (a failed
// page leaves it as it was), libtiff and ImageMagick read every page back, and a TIFF that would
// pass 4 GiB turns into BigTIFF on the way (checked on sparse files, not 4 GiB of data).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/page_count.h"
#include "io/stream.h"

#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs a tool, returning its exit code and its output and messages in the order written.
int Tool(const std::vector<std::string>& args, std::string& out) {
    const test::TToolResult r = test::RunTool(args, test::MergedOutput());
    out = r.Out + r.Err;
    return r.Code;
}

// How many times Needle occurs in Text.
int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Page I of a test run: its own size and colours, so pages cannot be mistaken for each other.
void Page(TImgBitmap& b, int i) {
    const int w = 17 + 5 * i, h = 11 + 3 * i;
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(x, y, TRGB{uint8_t(x * 255 / w), uint8_t(40 * i), uint8_t(y * 255 / h)});
}

// Pages are written as 24-bit colour.
void RgbParams(TImageIO& io) {
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
}

uint64_t Inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// ImageMagick's pixels of page Index of File, compared with Want (24-bit).
void ExpectMagickPage(const fs::path& file, int index, const TImgBitmap& want) {
    const fs::path png = file.string() + "." + std::to_string(index) + ".png";
    std::string log;
    ASSERT_EQ(
        Tool({"convert", file.string() + "[" + std::to_string(index) + "]", png.string()}, log), 0)
        << log;
    TImgBitmap got;
    TImageIO io(&got);
    ASSERT_TRUE(io.LoadImage(png)) << io.AbortReason();
    got.SetPixelFormat(img24RGB);
    EXPECT_TRUE(test::SamePixels(got, want)) << file << " page " << index;
}

struct TFormatCase {
    const char* name;
    bool (TImageIO::*begin)(const fs::path&);
    bool (TImageIO::*add)();
    bool (TImageIO::*end)();
};

const TFormatCase kFormats[] = {
    {"merged.tif", &TImageIO::BeginTiffDocument, &TImageIO::AddTiffPage,
     &TImageIO::EndTiffDocument},
    {"merged.dcx", &TImageIO::BeginDcxDocument, &TImageIO::AddDcxPage, &TImageIO::EndDcxDocument},
};

TEST(MergedPages, PagesGoAtTheEndOfTheOpenFileAndEachStepLeavesAValidFile) {
    test::TScratchDir t;
    for (const TFormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const fs::path file = t.Path() / f.name;
        // An existing file of that name is replaced only once the first page is written.
        {
            std::FILE* old = std::fopen(file.c_str(), "wb");
            std::fputs("old", old);
            std::fclose(old);
        }
        constexpr int kPages = 6;
        TImgBitmap pages[kPages];
        for (int i = 0; i < kPages; ++i) Page(pages[i], i);
        TImgBitmap work;
        TImageIO io(&work);
        RgbParams(io);
        ASSERT_TRUE((io.*f.begin)(file));
        EXPECT_EQ(fs::file_size(file), 3u);
        uint64_t inode = 0;
        int written = 0;
        for (int i = 0; i < kPages; ++i) {
            work.Assign(pages[i]);
            ASSERT_TRUE((io.*f.add)()) << i << ": " << io.AbortReason();
            ++written;
            if (i == 0) inode = Inode(file);
            // The same file grows in place, and holds every page so far.
            EXPECT_EQ(Inode(file), inode) << i;
            EXPECT_EQ(ImgGetPageCount(file), written) << i;
            if (i == 2) {
                // A page that cannot be written fails and leaves the file as it was.
                const uintmax_t size = fs::file_size(file);
                work.FreeImage();
                EXPECT_FALSE((io.*f.add)());
                EXPECT_FALSE(io.AbortReason().empty());
                EXPECT_EQ(fs::file_size(file), size);
                EXPECT_EQ(ImgGetPageCount(file), written);
            }
        }
        ASSERT_TRUE((io.*f.end)());
        std::string log;
        if (std::string(f.name).ends_with(".tif")) {
            ASSERT_EQ(Tool({"tiffinfo", file.string()}, log), 0) << log;
            EXPECT_EQ(Occurrences(log, "TIFF Directory"), kPages);
        }
        ASSERT_EQ(Tool({"identify", file.string()}, log), 0) << log;
        EXPECT_EQ(Occurrences(log, "\n"), kPages);
        for (int i = 0; i < kPages; ++i) ExpectMagickPage(file, i, pages[i]);
    }
}

// A run that stops without End (a cancel, an error) keeps the pages written so far.
TEST(MergedPages, DestroyingTheIoObjectKeepsThePagesWritten) {
    test::TScratchDir t;
    for (const TFormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const fs::path file = t.Path() / f.name;
        {
            TImgBitmap work;
            TImageIO io(&work);
            RgbParams(io);
            ASSERT_TRUE((io.*f.begin)(file));
            for (int i = 0; i < 2; ++i) {
                Page(work, i);
                ASSERT_TRUE((io.*f.add)());
            }
        }
        EXPECT_EQ(ImgGetPageCount(file), 2);
        TImgBitmap back, want;
        Page(want, 1);
        TImageIO io(&back);
        io.Params().SetImageIndex(1);
        ASSERT_TRUE(io.LoadImage(file)) << io.AbortReason();
        back.SetPixelFormat(img24RGB);
        EXPECT_TRUE(test::SamePixels(back, want));
    }
}

// The file is stretched to just under 4 GiB (a hole: nothing is stored), so the next page's data
// crosses the 4 GiB line.
void GrowSparse(const fs::path& file, int64_t below4G) {
    ASSERT_EQ(::truncate(file.c_str(), (int64_t(1) << 32) - below4G), 0);
}

TEST(MergedPages, TiffPassing4GiBBecomesBigTiff) {
    test::TScratchDir t;
    const fs::path file = t.Path() / "big.tif";
    TImgBitmap pages[3];
    for (int i = 0; i < 3; ++i) Page(pages[i], i + 20);  // 117 x 71: about 25 KB each
    {
        TImgBitmap work;
        TImageIO io(&work);
        RgbParams(io);
        ASSERT_TRUE(io.BeginTiffDocument(file));
        work.Assign(pages[0]);
        ASSERT_TRUE(io.AddTiffPage()) << io.AbortReason();
        GrowSparse(file, 3000);
        work.Assign(pages[1]);
        ASSERT_TRUE(io.AddTiffPage()) << io.AbortReason();
        work.Assign(pages[2]);
        ASSERT_TRUE(io.AddTiffPage()) << io.AbortReason();
        ASSERT_TRUE(io.EndTiffDocument());
    }
    EXPECT_GT(fs::file_size(file), uintmax_t(1) << 32);
    std::string log;
    ASSERT_EQ(Tool({"tiffdump", file.string()}, log), 0) << log.substr(0, 2000);
    const std::string dump = log;
    EXPECT_NE(dump.substr(0, 300).find("<BigTIFF>"), std::string::npos)
        << dump.substr(0, 300);  // the header
    ASSERT_EQ(Tool({"tiffinfo", file.string()}, log), 0) << log;
    EXPECT_EQ(Occurrences(log, "TIFF Directory"), 3);
    // Strip offsets past 4 GiB are 64-bit values.
    bool long8 = false;
    for (size_t at = dump.find("StripOffsets"); at != std::string::npos;
         at = dump.find("StripOffsets", at + 1))
        long8 =
            long8 || dump.substr(at, dump.find('\n', at) - at).find("LONG8") != std::string::npos;
    EXPECT_TRUE(long8) << dump.substr(0, 2000);
    for (int i = 0; i < 3; ++i) {
        ExpectMagickPage(file, i, pages[i]);
        TImgBitmap back;
        TImageIO io(&back);
        io.Params().SetImageIndex(i);
        ASSERT_TRUE(io.LoadImage(file)) << io.AbortReason();
        EXPECT_TRUE(io.Params().TiffBig);
        back.SetPixelFormat(img24RGB);
        EXPECT_TRUE(test::SamePixels(back, pages[i])) << i;
    }
}

// Files that cannot pass 4 GiB refuse the page with a reason and stay as they were: a classic
// TIFF of another program (its data right behind the header leaves no room for the BigTIFF
// one) and a DCX (32-bit page offsets).
TEST(MergedPages, FilesThatCannotPass4GiBRefuseThePage) {
    test::TScratchDir t;
    const fs::path tif = t.Path() / "foreign.tif";
    std::string log;
    ASSERT_EQ(Tool({"convert", "-size", "8x8", "xc:red", "-compress", "none", tif.string()}, log),
              0)
        << log;
    const fs::path dcx = t.Path() / "full.dcx";
    TImgBitmap page;
    Page(page, 1);
    {
        TImageIO io(&page);
        RgbParams(io);
        ASSERT_TRUE(io.BeginDcxDocument(dcx));
        ASSERT_TRUE(io.AddDcxPage());
        ASSERT_TRUE(io.EndDcxDocument());
    }
    struct TCase {
        fs::path file;
        bool (TImageIO::*append)(const fs::path&);
        int64_t below4G;
        const char* reason;
    };
    const TCase cases[] = {
        {tif, &TImageIO::AppendTiffPage, 3000, "no room for a BigTIFF header"},
        {dcx, &TImageIO::AppendDcxPage, -100, "4 GB"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.string());
        GrowSparse(c.file, c.below4G);
        const int pagesBefore = ImgGetPageCount(c.file);
        const uintmax_t size = fs::file_size(c.file);
        TImageIO io(&page);
        RgbParams(io);
        io.Params().SetImageIndex(pagesBefore);
        EXPECT_FALSE((io.*c.append)(c.file));
        EXPECT_NE(io.AbortReason().find(c.reason), std::string::npos) << io.AbortReason();
        EXPECT_EQ(fs::file_size(c.file), size);
        EXPECT_EQ(ImgGetPageCount(c.file), pagesBefore);
    }
}

}  // namespace
}  // namespace qm
