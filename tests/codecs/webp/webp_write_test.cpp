// WebP writing, judged by the format's own tools: lossless pixels exact, lossy within a stated
// PSNR, alpha and the metadata chunks kept, the size limit, the image I/O object's round trip and
// merged pages as an animation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/webp/webp_fixtures.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "proc/icc_test_profiles.h"

namespace qm {
namespace {

using namespace webptest;

std::vector<uint8_t> Write(TImgBitmap& b, TIOParams& p) {
    return test::WriteToMemory(WebpWriteImage, b, p);
}

// Runs once without and once with alpha. The reference decoder's RGBA must match the source bitmap
// exactly, the project's reader must give the same pixels, and the reader must report 3 or 4
// samples per pixel.
TEST(WebpWrite, LosslessIsExactForTheReferenceDecoder) {
    test::TScratchDir dir;
    for (bool alpha : {false, true}) {
        TImgBitmap b;
        Picture(b, 37, 23, alpha);
        TIOParams p;
        p.WebpLossless = true;
        // The same scratch file is overwritten on each pass, so the second pass never reads the
        // first pass's output.
        WriteBytes(dir / "a.webp", Write(b, p));
        const test::TRgba ref = Dwebp(dir / "a.webp");
        // Every byte, the colour under fully transparent pixels too.
        EXPECT_EQ(ref.px, test::BitmapRgba(b).px) << "alpha " << alpha;
        // The project's reader decodes the same bytes and is compared with the reference decoding,
        // so the two decoders are held to one another as well as to the source.
        TRead r;
        Read(r, ReadBytes(dir / "a.webp"));
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(test::BitmapRgba(r.Bitmap).px, ref.px);
        // The sample count follows the source: 3 for the opaque picture and 4 for the one with
        // alpha, so an opaque lossless file must not come back with an alpha plane.
        EXPECT_EQ(r.Params.SamplesPerPixel, alpha ? 4 : 3);
    }
}

// Writes the same 96 x 64 picture with alpha at quality 20 and at 90, then compares the two
// encodings with each other and with a fixed PSNR floor.
TEST(WebpWrite, LossyFollowsTheQualityAndKeepsAlpha) {
    test::TScratchDir dir;
    TImgBitmap b;
    Picture(b, 96, 64, true);
    const test::TRgba want = test::BitmapRgba(b);
    // Index 0 holds the results at quality 20 and index 1 the results at quality 90, in the order
    // of qualities.
    double psnr[2] = {};
    size_t bytes[2] = {};
    const int qualities[2] = {20, 90};
    for (int i = 0; i < 2; ++i) {
        TIOParams p;
        p.WebpQuality = qualities[i];
        const std::vector<uint8_t> file = Write(b, p);
        bytes[i] = file.size();
        WriteBytes(dir / "a.webp", file);
        const test::TRgba ref = Dwebp(dir / "a.webp");
        // Colour fidelity is measured on what the reference decoder makes of the file, not on the
        // project's own reader.
        psnr[i] = Psnr(ref, want);
        // Alpha is stored losslessly beside the lossy colour.
        for (size_t k = 3; k < ref.px.size(); k += 4) ASSERT_EQ(ref.px[k], want.px[k]) << k;
    }
    // Both PSNR values are recorded as test properties, so they appear in the test report even
    // when every expectation passes.
    RecordProperty("psnr_q20", std::to_string(psnr[0]));
    RecordProperty("psnr_q90", std::to_string(psnr[1]));
    // The smooth test picture: at 90 the colour of visible pixels stays above 38 dB.
    EXPECT_GT(psnr[1], 38.0);
    // Higher quality must give both a better PSNR and a larger file. If the quality setting were
    // ignored, the two encodings would match and both of these expectations would fail.
    EXPECT_GT(psnr[1], psnr[0]);
    EXPECT_GT(bytes[1], bytes[0]);
}

// Attaches an Adobe RGB profile, an EXIF block with orientation 3 and tag 271, and an XMP packet,
// then uses webpmux and exiftool to check that each one lands in its own chunk.
TEST(WebpWrite, ProfileExifAndXmpReachTheChunks) {
    test::TScratchDir dir;
    TImgBitmap b;
    Picture(b, 20, 10, false);
    b.IccProfile() = icctest::AdobeRgbProfile();
    TIOParams p;
    p.ExifPresent = true;
    // Orientation 3 is read back below as a plain number through exiftool's "#" suffix, which
    // turns off its print conversion.
    p.ExifInfo.SetShort(edMain, kExifTagOrientation, 3);
    // exiftool reads tag 271 back as Make, which gives the first line of the expected output
    // below.
    p.ExifInfo.SetText(edMain, 271, "QmCam");
    p.XmpText = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const fs::path file = dir / "a.webp";
    WriteBytes(file, Write(b, p));

    // webpmux -info lists the chunks it finds. Each feature name must appear somewhere in that
    // listing.
    const std::string info = Webpmux({"-info", file.string()});
    for (const char* feature : {"ICC profile", "EXIF metadata", "XMP metadata"})
        EXPECT_NE(info.find(feature), std::string::npos) << info;
    // Extracts the ICC chunk into a file, so its bytes can be compared with the profile attached
    // to the bitmap.
    Webpmux({"-get", "icc", file.string(), "-o", (dir / "icc.bin").string()});
    EXPECT_EQ(ReadBytes(dir / "icc.bin"), b.IccProfile());
    // -s3 prints bare values, one per line, in the order asked for. ExifImageWidth was never set
    // in p, so the expected 20 must come from the writer filling it from the bitmap width.
    const test::TToolResult exif = test::RunTool(
        {"exiftool", "-s3", "-Make", "-Orientation#", "-ExifImageWidth", file.string()});
    EXPECT_EQ(exif.Out, "QmCam\n3\n20\n") << exif.Err;
    // The extra chunks must still leave the image decodable at its 20-pixel width.
    EXPECT_EQ(Dwebp(file).w, 20);
}

// Tries a width and then a height one past kWebpMaxSide. Each must abort through the progress
// record, give a reason naming 16383, and leave the stream empty.
TEST(WebpWrite, SidesAboveTheFormatsLimitAreRefused) {
    for (auto [w, h] : {std::pair{kWebpMaxSide + 1, 1}, std::pair{1, kWebpMaxSide + 1}}) {
        TImgBitmap b;
        // A single row or column of kWebpMaxSide + 1 pixels keeps the allocation small, so the
        // refusal comes from the side length alone.
        ASSERT_TRUE(b.Allocate(w, h, img24RGB));
        TIOParams p;
        TMemoryStream s;
        test::TProgressRecorder run;
        TProgressRec pr = run.Rec();
        WebpWriteImage(s, b, p, pr);
        EXPECT_TRUE(run.aborted);
        EXPECT_NE(run.reason.find("16383"), std::string::npos) << run.reason;
        // The check must come before any output, so the stream stays at zero bytes.
        EXPECT_EQ(s.Size(), 0);
    }
    // The registry's format entry must advertise the same limit that the writer enforces.
    EXPECT_EQ(kWebpFormat.MaxSide, kWebpMaxSide);
}

// Saves through TImageIO with an explicit format id under a .bin name and loads it back. Then
// saves again under a .webp name with no id, so the extension has to choose the format.
TEST(WebpWrite, SaveAndLoadThroughTheImageObject) {
    test::TScratchDir dir;
    TImgBitmap b;
    Picture(b, 16, 9, true);
    TImageIO out(&b);
    out.Params().WebpLossless = true;
    // By the format id, and found by content behind another extension.
    ASSERT_TRUE(out.SaveImage(dir / "a.bin", kImgFmtWebp)) << out.AbortReason();
    TImgBitmap back;
    TImageIO in(&back);
    ASSERT_TRUE(in.LoadImage(dir / "a.bin", true)) << in.AbortReason();
    // The .bin extension gives no hint, so a FileType of WebP after loading shows the file was
    // recognised by its contents.
    EXPECT_EQ(in.Params().FileType, kImgFmtWebp);
    // The file was saved lossless, so every RGBA byte of the 16 x 9 picture with alpha must come
    // back unchanged.
    EXPECT_EQ(test::BitmapRgba(back).px, test::BitmapRgba(b).px);
    // No format id is given here, so the .webp extension must select WebP; the FileType checked
    // next confirms it.
    ASSERT_TRUE(out.SaveImage(dir / "b.webp")) << out.AbortReason();
    EXPECT_EQ(out.Params().FileType, kImgFmtWebp);
}

// Writes three pages of different sizes and pixel formats as one animation. webpmux checks the
// canvas, frame count, durations and the absence of an ICC chunk, then the reader decodes each
// frame and compares it with its page.
TEST(WebpWrite, MergedPagesBecomeAnAnimation) {
    test::TScratchDir dir;
    TImgBitmap pages[3];
    Picture(pages[0], 20, 10, false);
    Picture(pages[1], 12, 16, true);
    Picture(pages[2], 8, 8, false);
    // The third page is turned into 8-bit grey, so the writer must take a one-sample page
    // alongside RGB pages.
    pages[2].SetPixelFormat(img8g);
    TIOParams params[3];
    for (TIOParams& p : params) p.WebpLossless = true;
    // Only the second page sets a duration. The other two are expected to show 500 ms in the
    // webpmux listing below.
    params[1].WebpFrameDuration = 250;
    // Pages with different profiles: none is stored, the pixels become sRGB.
    pages[0].IccProfile() = icctest::AdobeRgbProfile();
    std::vector<TImgMultiImage> images;
    // Each entry points at a page and its own parameters; both arrays outlive the write call.
    for (int k = 0; k < 3; ++k) images.push_back({&pages[k], &params[k]});
    TMemoryStream s;
    test::TProgressRecorder run;
    TProgressRec pr = run.Rec();
    WebpWriteImages(s, images, pr);
    ASSERT_FALSE(run.aborted) << run.reason;
    const fs::path file = dir / "anim.webp";
    WriteBytes(file, s.Data());

    const std::string info = Webpmux({"-info", file.string()});
    // The canvas is the widest page (20, the first) by the tallest (16, the second), not the size
    // of the first page.
    EXPECT_NE(info.find("Canvas size: 20 x 16"), std::string::npos) << info;
    EXPECT_NE(info.find("Number of frames: 3"), std::string::npos) << info;
    EXPECT_EQ(info.find("ICC profile"), std::string::npos) << info;
    // Both 500, for the pages without a duration, and 250, for the second page, must appear in the
    // frame listing.
    for (const char* ms : {"500", "250"}) EXPECT_NE(info.find(ms), std::string::npos) << info;

    // One state object, empty at first, is handed to all three reads, each with its own frame
    // index k.
    std::unique_ptr<TImgReaderState> state;
    for (int k = 0; k < 3; ++k) {
        TRead r;
        Read(r, s.Data(), k, &state);
        ASSERT_TRUE(r.Ok) << r.Reason;
        // Every frame reports the count of all three frames, not just its own.
        EXPECT_EQ(r.Params.ImageCount, 3);
        const test::TRgba got = test::BitmapRgba(r.Bitmap), page = test::BitmapRgba(pages[k]);
        // Every frame comes back at the 20 x 16 canvas size, whatever the size of its page.
        ASSERT_EQ(got.w, 20);
        ASSERT_EQ(got.h, 16);
        // The page at the top-left corner; the canvas beyond it stays transparent.
        int wrong = 0;
        for (int y = 0; y < got.h; ++y)
            for (int x = 0; x < got.w; ++x) {
                const uint8_t* g = got.At(x, y);
                // Canvas pixels outside the page only have to be fully transparent; their colour
                // is not checked. For example, on the 12 x 16 page, pixel (15, 3) lies outside
                // because x >= 12.
                if (x >= page.w || y >= page.h) {
                    wrong += g[3] != 0;
                    continue;
                }
                const uint8_t* w = page.At(x, y);
                // Inside the page, alpha must always match, but colour is compared only where the
                // page's alpha is nonzero, so colour under transparent pixels is not held to the
                // source.
                wrong +=
                    g[3] != w[3] || (w[3] != 0 && (g[0] != w[0] || g[1] != w[1] || g[2] != w[2]));
            }
        EXPECT_EQ(wrong, 0) << "page " << k;
    }
}

}  // namespace
}  // namespace qm
