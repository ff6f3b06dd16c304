/*
 * Runs one page through a conversion driven by the settings in s_. LoadSourceImage decodes the
 * page, at reduced size where the later resize allows it, and turns it upright. ProcessImage then
 * flattens transparency the output cannot keep, rotates, resizes, sets the canvas, draws the
 * watermark, reduces colours and adjusts tone, in that order. SetSaveParams and
 * PrepareAlphaForSave shape the write. CopyExifIfWanted runs on the already written file, reading
 * it back to rebuild its EXIF block.
 */
#include "core/pipeline.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "core/output_formats.h"
#include "core/save_options.h"
#include "image/arith.h"
#include "io/codec_table.h"
#include "io/format_detect.h"
#include "io/format_registry.h"
#include "io/io_params.h"
#include "proc/canvas.h"
#include "proc/colour_reduction.h"
#include "proc/compositing.h"
#include "proc/image_proc.h"
#include "proc/resample.h"
#include "proc/rotate.h"

namespace qm {
namespace {

// A preview page is decoded and resampled so that both of its sides fit within this many pixels.
constexpr int kPreviewBox = 500;
constexpr int kWicThreshold = 65536;
constexpr double kCmToPoints = 0.3937007874015748 * 72;  // the page sheet of the preview
constexpr TRGB kAlphaBackground{255, 255, 255};          // what transparent parts are shown over

// The factors the resize of S applies to a W x H picture (as the resize sees it), in both
// directions.
void ResizeFactors(const ConversionSettings& s, double w, double h, double& sx, double& sy) {
    // Scale mode gives one factor, Scale/100. In box mode, fit takes the smaller side factor so
    // the picture lies inside the box, and stretch-crop takes the larger so the picture covers it;
    // any other mode scales each side on its own. For example, 4000 x 3000 into 800 x 800 gives
    // 0.2 for fit and 0.2667 for stretch-crop.
    sx = sy = s.Scale / 100.0;
    if (s.ResizeByScale) return;
    const double fx = s.Width / w, fy = s.Height / h;
    switch (s.ResizeMode) {
        case rmFit:
            sx = sy = std::min(fx, fy);
            break;
        case rmStretchCrop:
            sx = sy = std::max(fx, fy);
            break;
        default:
            sx = fx;
            sy = fy;
            break;
    }
}

}  // namespace

TAlphaKeep AlphaKeptBy(int formatId, int colorChoice) {
    // An unknown format keeps no alpha. Black-and-white and true colour read their own entries of
    // the format's alpha table; every other colour choice, grey included, reads Reduced.
    const TImgFormatDescriptor* format = ImgFormatDescriptor(formatId);
    if (!format) return akNone;
    const TImgAlphaKept kept = colorChoice == ccBlackWhite  ? format->Alpha.BlackWhite
                               : colorChoice == ccTrueColor ? format->Alpha.TrueColor
                                                            : format->Alpha.Reduced;
    return kept == TImgAlphaKept::Full ? akFull : kept == TImgAlphaKept::Binary ? akBinary : akNone;
}

namespace {

// Bg + floor((P - Bg) * A / 256) for one 24-bit pixel, as the alpha merge of the bitmap does.
inline void BlendOver(uint8_t* p, uint8_t a, TRGB bg) {
    // Channels are in blue, green, red memory order. The arithmetic shift by 18 of a product with
    // 1024 divides by 256 and floors, negative differences included: p = 200, bg = 255, a = 128
    // gives 255 + floor(-27.5) = 227.
    const int b[3] = {bg.b, bg.g, bg.r};
    for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(b[c] + (((p[c] - b[c]) * a * 1024) >> 18));
}

// True when some pixel is neither opaque nor fully transparent.
bool HasPartialAlpha(const TImgBitmap& plane) {
    for (int y = 0; y < plane.Height(); ++y) {
        const uint8_t* a = plane.ScanLine(y);
        for (int x = 0; x < plane.Width(); ++x)
            if (a[x] != 0 && a[x] != 255) return true;
    }
    return false;
}

}  // namespace

void FlattenAlpha(TImgBitmap& page, TRGB background) {
    const TImgBitmap* alpha = page.AlphaChannelOrNone();
    if (!alpha) return;
    // A fully opaque plane, or an empty page, is dropped without a merge; otherwise the page
    // becomes 24-bit so the merge over Background works on colour pixels.
    if (alpha->AlphaFull() || page.IsEmpty()) {
        page.RemoveAlphaChannel(false);
        return;
    }
    // Original is kept so that a grey page can return to grey after the merge; a 16-bit grey page
    // comes back as 8-bit grey.
    const ImgPixelFormat original = page.PixelFormat();
    if (original != img24RGB) page.SetPixelFormat(img24RGB);
    page.RemoveAlphaChannel(true, background);
    // Grey over a grey background stays grey; keep the page in its grey layout.
    if ((original == img8g || original == img16gray) && background.r == background.g &&
        background.g == background.b)
        page.SetPixelFormat(img8g);
}

void BinarizeAlpha(TImgBitmap& page, TRGB background) {
    TImgBitmap* alpha = page.AlphaChannelOrNone();
    if (!alpha || page.IsEmpty() || alpha->AlphaFull()) return;
    // Alpha of 128 or more is blended over Background and made opaque, and lower alpha becomes
    // fully transparent with its colour untouched. A plane that already holds only 0 and 255 skips
    // the pass and keeps its layout.
    if (HasPartialAlpha(*alpha)) {
        if (page.PixelFormat() != img24RGB) page.SetPixelFormat(img24RGB);
        // The plane is looked up again after the layout change, so the loop writes into the plane
        // the page holds now.
        alpha = page.AlphaChannelOrNone();
        for (int y = 0; y < page.Height(); ++y) {
            uint8_t* p = page.ScanLine(y);
            uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < page.Width(); ++x, p += 3) {
                if (a[x] >= 128) {
                    BlendOver(p, a[x], background);
                    a[x] = 255;
                } else {
                    a[x] = 0;
                }
            }
        }
    }
}

void KeptDepth(const TImgBitmap& page, const TIOParams& source, int& bitsPerSample,
               int& samplesPerPixel) {
    const TImgBitmap* alpha = page.AlphaChannelOrNone();
    // Pages with soft transparency are written in colour with alpha.
    const bool seeThrough = alpha && !alpha->AlphaFull();
    const ImgPixelFormat f = page.PixelFormat();
    // The defaults are 16 bits for 48-bit colour and 16-bit grey, 8 bits otherwise, and three
    // samples. A plane that is not fully opaque stops here, so the page is written in colour.
    bitsPerSample = f == imgRGB48 || f == img16gray ? 16 : 8;
    samplesPerPixel = 3;
    if (seeThrough) return;
    // A 1-bit page gets one bit per pixel, and so does a 1-bit one-sample source not read into
    // 24-bit colour. Grey, palette and other one-sample pages get one sample with 8 or 16 bits, so
    // a 16-bit grey page stays 16-bit grey.
    if (f == img1g || (source.SamplesPerPixel == 1 && source.BitsPerSample == 1 && f != img24RGB)) {
        bitsPerSample = samplesPerPixel = 1;
    } else if (f == img8g || f == img16gray || f == img8p || source.SamplesPerPixel == 1) {
        // A grey or palette source read into colour pixels is written grey or as a palette again
        // (writers reduce colour pages that hold no more than the source's colours losslessly).
        samplesPerPixel = 1;
    }
}

int TConversionPipeline::OutputType() const {
    if (outputType_ > 0) return outputType_;
    return OutputFileType(s_.OutputFormat);
}

int TConversionPipeline::IconSize() const {
    return IconSizeOf(s_);
}

int StoredOrientation(const TIOParams& p) {
    // A TIFF orientation of 2 to 8 wins. A TIFF value of 1 or out of range falls through to EXIF,
    // and with neither the page counts as upright (1).
    if (p.TiffOrientation >= 2 && p.TiffOrientation <= 8) return p.TiffOrientation;
    if (p.ExifPresent) return p.ExifInfo.Orientation();
    return 1;
}

TLoadResult TConversionPipeline::LoadSourceImage(const std::filesystem::path& fileName,
                                                 TImgBitmap& page, int pageIndex, bool preview,
                                                 TImageIO* io) const {
    TLoadResult r;
    // Without a given loader a private one is made. Either way Page is attached only for this call
    // and detached before returning.
    std::unique_ptr<TImageIO> own;
    if (!io) {
        own = std::make_unique<TImageIO>();
        io = own.get();
    }
    io->SetAttachedBitmap(&page);
    TIOParams& p = io->Params();
    if (preview) {
        p.Width = kPreviewBox;
        p.Height = kPreviewBox;
        p.JpegDctMethod = 1;
        p.SetGetThumbnail(false);
        p.JpegScale = 0;
    }
    p.SetImageIndex(pageIndex);
    if (!preview) {
        // A full load turns a denominator of 2, 4 or 8 into JpegScale 2, 3 or 4; a denominator of
        // 1 leaves the scale as it was.
        switch (ReducedDecodeDenominator(fileName, pageIndex)) {
            case 2:
                p.JpegScale = 2;
                break;
            case 4:
                p.JpegScale = 3;
                break;
            case 8:
                p.JpegScale = 4;
                break;
            default:
                break;
        }
    }
    SetRawWantedSize(fileName, preview, p);
    // A source kept in its own format is read in its own layout where its writer keeps that
    // layout (PNG's grey, palette and 16-bit colour; TIFF's 16-bit pages), so that its depth
    // reaches the writer.
    if (s_.OutputFormat == ofOriginal && !preview) {
        const TImgFormatDescriptor* source =
            ImgFormatDescriptor(ImgFormatFromExtension(ImgFileExtension(fileName)));
        // The probe reads only the parameters of the same page; a failed read or an exception
        // leaves the native layout off.
        if (source && source->NativeWhenKept) {
            TImageIO probe;
            probe.Params().SetImageIndex(pageIndex);
            try {
                p.NativePixelFormat =
                    probe.ReadParams(fileName, false) && source->NativeWhenKept(probe.Params());
            } catch (const std::exception&) {
                p.NativePixelFormat = false;
            }
        }
    }
    // The fourth byte of a 32-bit BMP is taken as alpha; a reader drops a plane that is all 0 or
    // all 255, which is what files that leave the byte unused hold.
    p.BmpWithAlpha = true;
    try {
        r.Ok = io->LoadImage(fileName, true);
    } catch (const std::exception&) {
        r.Ok = false;
    }
    if (r.Ok) {
        // The reader's original size, when reported, stands for the stored size, so a reduced
        // decode still reports the file's full sides. Orientations 5 to 8 swap the two sides.
        r.StoredWidth = p.OriginalWidth > 0 ? p.OriginalWidth : page.Width();
        r.StoredHeight = p.OriginalHeight > 0 ? p.OriginalHeight : page.Height();
        if (s_.AutoOrient) {
            const int orientation = StoredOrientation(p);
            if (orientation >= 2 && orientation <= 8) {
                OrientUpright(page, orientation);
                if (orientation >= 5) std::swap(r.StoredWidth, r.StoredHeight);
                // The written picture is upright: outputs that keep EXIF or TIFF fields say so.
                if (p.ExifPresent && p.ExifInfo.Has(edMain, kExifTagOrientation))
                    p.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
                p.TiffOrientation = 1;
            }
        }
        if (preview && (page.Width() > kPreviewBox || page.Height() > kPreviewBox)) {
            // A 1000 x 400 preview gives 2 > 0.8 and is resampled to 500 x 200.
            const double w = page.Width(), h = page.Height();
            if (w / kPreviewBox > h / kPreviewBox) {
                Resample(page, kPreviewBox, Round(h * kPreviewBox / w), rfFastLinear);
            } else {
                Resample(page, Round(w * kPreviewBox / h), kPreviewBox, rfFastLinear);
            }
        }
    }
    io->SetAttachedBitmap(nullptr);
    return r;
}

int TConversionPipeline::ReducedDecodeDenominator(const std::filesystem::path& fileName,
                                                  int pageIndex) const {
    // Only page 0 may be decoded reduced, and only with resizing on, exact shrink off and no
    // format with its own sizes. The result for the last file and page is cached in the mutable
    // members, so repeated calls for that file skip the probe read.
    if (s_.ExactShrink || !s_.Resize || pageIndex != 0 || HasOwnSizes(s_.OutputFormat)) return 1;
    if (pageIndex == reducedPage_ && fileName == reducedFor_) return reduced_;
    reducedFor_ = fileName;
    reducedPage_ = pageIndex;
    reduced_ = ReadReducedDecodeDenominator(fileName);
    return reduced_;
}

void TConversionPipeline::SetRawWantedSize(const std::filesystem::path& fileName, bool preview,
                                           TIOParams& p) const {
    // The raw fields are reset first, so a reused loader never keeps the previous file's wanted
    // size.
    p.RawUsePreview = false;
    p.RawWantedWidth = p.RawWantedHeight = 0;
    if (!s_.RawUsePreview) return;
    const TImgFormatDescriptor* source =
        ImgFormatDescriptor(ImgFindFileFormat(fileName, TImgFindMode::ExtensionAsFallback));
    if (!source || !source->ReadsToSize) return;
    TImageIO probe;
    try {
        if (!probe.ReadParams(fileName, false)) return;
    } catch (const std::exception&) {
        return;
    }
    // The developed picture's upright size, and the factors it is resized by on the way out.
    const double w = probe.Params().Width, h = probe.Params().Height;
    if (w < 1 || h < 1) return;
    double sx = 1, sy = 1;
    // Preview and icon targets only shrink (factor at most 1). A quarter rotation computes the
    // factors on the turned sides and swaps them back to the stored sides.
    if (preview) {
        sx = sy = std::min(1.0, kPreviewBox / std::max(w, h));
    } else if (HasOwnSizes(s_.OutputFormat)) {
        sx = sy = std::min(1.0, IconSize() / std::max(w, h));
    } else if (s_.Resize) {
        const bool quarter = s_.Rotate && (s_.RotateChoice == rcCounterClockwise90 ||
                                           s_.RotateChoice == rcClockwise90);
        ResizeFactors(s_, quarter ? h : w, quarter ? w : h, sx, sy);
        if (quarter) std::swap(sx, sy);
    }
    p.RawUsePreview = true;
    // A product that should be 800 but comes out a hair above it would otherwise round up to 801.
    p.RawWantedWidth = static_cast<int>(std::ceil(w * sx - 1e-6));
    p.RawWantedHeight = static_cast<int>(std::ceil(h * sy - 1e-6));
}

int TConversionPipeline::ReadReducedDecodeDenominator(const std::filesystem::path& fileName) const {
    const TImgFormatDescriptor* source =
        ImgFormatDescriptor(ImgFindFileFormat(fileName, TImgFindMode::Content));
    if (!source || !source->ReadsReduced) return 1;
    TImageIO probe;
    try {
        if (!probe.ReadParams(fileName, false)) return 1;
    } catch (const std::exception&) {
        return 1;
    }
    const TIOParams& p = probe.Params();
    if (p.Width < 1 || p.Height < 1) return 1;
    // The page's sides as the resize sees them: after the upright turn and a quarter rotation.
    bool swapped = s_.AutoOrient && StoredOrientation(p) >= 5 && StoredOrientation(p) <= 8;
    if (s_.Rotate && (s_.RotateChoice == rcCounterClockwise90 || s_.RotateChoice == rcClockwise90))
        swapped = !swapped;
    const double w = swapped ? p.Height : p.Width, h = swapped ? p.Width : p.Height;
    double sx = 1, sy = 1;
    ResizeFactors(s_, w, h, sx, sy);
    // Returns the largest denominator whose decoded size still has at least twice the final factor
    // on both sides. For 6000 x 4000 fit into 800 x 800 the factor is 0.133: 1/8 and 1/4 fall
    // short of 0.267, so 2 is returned.
    for (int d : {8, 4, 2}) {
        if (1.0 / d >= 2 * sx && 1.0 / d >= 2 * sy) return d;
    }
    return 1;
}

void TConversionPipeline::PlannedOutputSize(int width, int height, bool iconAware, int& ow,
                                            int& oh) const {
    int w = width, h = height;
    // Quarter rotations swap the sides first, as ProcessImage does, so the plan describes the
    // turned picture.
    if (s_.Rotate && (s_.RotateChoice == rcCounterClockwise90 || s_.RotateChoice == rcClockwise90))
        std::swap(w, h);
    ComputeOutputSize(w, h, iconAware, ow, oh);
    if ((iconAware && HasOwnSizes(s_.OutputFormat)) || !s_.Resize || s_.ResizeByScale || w <= 0 ||
        h <= 0)
        return;
    // A box: stretched, or the picture's aspect kept and the box's canvas around it (crop, and
    // fit with a fill), or the aspect kept inside the box with no canvas (fit alone).
    if (s_.ResizeMode != rmFit || s_.Fill) return;
    // With fit and no fill, the output is the picture scaled into the box, not the box itself.
    // With 4000 x 3000 into 800 x 800, 0.267 >= 0.2, so the width is fixed at 800. If ResampleSize
    // fails, the box size is kept.
    const int tw = ow, th = oh;
    const bool taller = double(th) / h >= double(tw) / w;
    if (!ResampleSize(w, h, taller ? tw : -1, taller ? -1 : th, false, ow, oh)) {
        ow = tw;
        oh = th;
    }
}

void TConversionPipeline::ComputeOutputSize(int width, int height, bool iconAware, int& tw,
                                            int& th) const {
    // With iconAware, icon formats ignore the resize settings. Scale mode rounds each side: 1234
    // at 50 percent gives 617.
    if (iconAware && HasOwnSizes(s_.OutputFormat)) {
        tw = th = IconSize();
    } else if (!s_.Resize) {
        tw = width;
        th = height;
    } else if (!s_.ResizeByScale) {
        tw = s_.Width;
        th = s_.Height;
    } else {
        tw = Round(static_cast<double>(width) * s_.Scale / 100.0);
        th = Round(static_cast<double>(height) * s_.Scale / 100.0);
    }
}

void TConversionPipeline::ComputePreviewScale(int width, int height, double& factor, int& tw,
                                              int& th) const {
    int a = 0, b = 0;
    ComputeOutputSize(width, height, true, a, b);
    // The planned output is shrunk so its longer side is 500, and never enlarged: 2000 x 1000
    // gives 0.25 and 500 x 250. ProcessImage passes this factor on to the watermark and the page
    // sheet.
    factor = (a > kPreviewBox || b > kPreviewBox) ? double(kPreviewBox) / std::max(a, b) : 1.0;
    tw = Round(a * factor);
    th = Round(b * factor);
}

bool TConversionPipeline::NeedsAlphaRemoval(const TImgBitmap& page) const {
    // This is also true for a page without alpha or an unknown output format. ProcessImage checks
    // for a plane first, so there only the format's rule decides.
    if (!page.HasAlphaChannel()) return true;
    const OutputFormatInfo* f = FindOutputFormat(s_.OutputFormat);
    if (!f) return true;
    switch (f->Alpha) {
        case EAlphaRule::UserChoice:
            return s_.RemoveAlpha;
        case EAlphaRule::Keep:
            return false;
        case EAlphaRule::Flatten:
            break;
    }
    return true;
}

void ApplyWatermarkOpacity(TImgBitmap& image, int opacity) {
    ApplyWatermarkTransparency(image, opacity);
}

void PrepareWatermark(const ConversionSettings& s, const TImgBitmap& watermark, bool preview,
                      TImgBitmap& out) {
    // Works on a copy, so the caller's watermark stays unchanged. The scale is a percentage of the
    // mark's own size, and opacity is applied only below 255.
    out.Assign(watermark);
    if (s.WatermarkScale != 100)
        ResampleBy(out, preview ? rfFastLinear : rfLanczos3, s.WatermarkScale / 100.0);
    if (s.WatermarkOpacity < 255) ApplyWatermarkOpacity(out, s.WatermarkOpacity);
}

TImgRect WatermarkRect(const ConversionSettings& s, int markW, int markH, int W, int H,
                       double factor) {
    // Positions 1 to 9 run row by row over a 3 x 3 grid: 1-3 top, 4-6 middle, 7-9 bottom, each
    // left, centre and right. A centred axis ignores its margin, and any other value leaves that
    // axis at 0. With W = 500, a mark 100 wide, margin 10 and position 3, left = 390.
    const int p = s.WatermarkPosition;
    const int ww = Round(markW * factor), wh = Round(markH * factor);
    const int mx = Round(s.WatermarkMarginX * factor), my = Round(s.WatermarkMarginY * factor);
    int left = 0, top = 0;
    if (p == 1 || p == 4 || p == 7)
        left = mx;
    else if (p == 2 || p == 5 || p == 8)
        left = (W - ww) / 2;
    else if (p == 3 || p == 6 || p == 9)
        left = W - mx - ww;
    if (p == 1 || p == 2 || p == 3)
        top = my;
    else if (p == 4 || p == 5 || p == 6)
        top = (H - wh) / 2;
    else if (p == 7 || p == 8 || p == 9)
        top = H - my - wh;
    return TImgRect{left, top, ww, wh};
}

void TConversionPipeline::DrawWatermark(TImgBitmap& page, const TImgBitmap& watermark, bool preview,
                                        double f) {
    // watermarkWork_ is a member buffer reused across calls. F scales the mark and its margins to
    // the preview and is 1 for full output.
    PrepareWatermark(s_, watermark, preview, watermarkWork_);
    const TImgRect place = WatermarkRect(s_, watermarkWork_.Width(), watermarkWork_.Height(),
                                         page.Width(), page.Height(), f);
    // The blend works on 24-bit pages: a page in another layout is made 24-bit first.
    if (page.PixelFormat() != img24RGB) page.SetPixelFormat(img24RGB);
    MergeBitmapRect(watermarkWork_, page, place,
                    TImgRect{0, 0, watermarkWork_.Width(), watermarkWork_.Height()},
                    preview ? rfFastLinear : rfLanczos3);
}

bool TConversionPipeline::ProcessImage(TImgBitmap& page, const TImgBitmap* watermark,
                                       int storedWidth, int storedHeight, bool preview,
                                       std::string* error) {
    // Any exception from the steps below is caught and turned into false, with its text stored in
    // Error when given.
    try {
        TImageProc proc;
        proc.SetAttachedBitmap(&page);
        proc.SetUndoLimit(0);
        proc.SetBackground(s_.FillColor);

        // Transparency the output cannot keep is flattened before anything else; the outputs
        // that keep only one transparent colour get it decided before the colours are reduced.
        const int outputType = OutputType();
        // With no output type (0 or less), full alpha is kept until the save. Flattening first
        // keeps rotation, resize and watermark from working on a plane the output would drop.
        const TAlphaKeep alphaKeep =
            outputType > 0 ? AlphaKeptBy(outputType, ColorChoiceIndex(s_)) : akFull;
        if (page.HasAlphaChannel() && (NeedsAlphaRemoval(page) || alphaKeep == akNone))
            FlattenAlpha(page, kAlphaBackground);

        int w = storedWidth, h = storedHeight;
        if (s_.Rotate) {
            switch (s_.RotateChoice) {
                case rcCounterClockwise90:
                    proc.Rotate(90, 1, -1);
                    break;
                case rcClockwise90:
                    proc.Rotate(-90, 1, -1);
                    break;
                case rcRotate180:
                    proc.Rotate(180, 1, -1);
                    break;
                case rcFlipVertical:
                    proc.Flip(fdVertical);
                    break;
                case rcFlipHorizontal:
                    proc.Flip(fdHorizontal);
                    break;
                default:
                    break;
            }
            if (s_.RotateChoice == rcCounterClockwise90 || s_.RotateChoice == rcClockwise90) {
                std::swap(w, h);
            }
        }

        int tw = 0, th = 0;
        double f = 1.0;
        if (preview) {
            ComputePreviewScale(w, h, f, tw, th);
        } else {
            ComputeOutputSize(w, h, false, tw, th);
        }
        // Stored sides above 65536 switch to rfWICLinear; otherwise previews use the fast filter
        // and outputs use Lanczos3.
        const TResampleFilter filter = (storedWidth > kWicThreshold || storedHeight > kWicThreshold)
                                           ? rfWICLinear
                                           : (preview ? rfFastLinear : rfLanczos3);
        const bool boxMode = s_.Resize && !s_.ResizeByScale;
        int rw = tw, rh = th;
        // Box mode fixes one side and passes -1 for the other. Stretch-crop fixes the side that
        // needs the larger factor, so the picture covers the box; fit fixes the other, so it lies
        // inside. Stretch keeps both sides set.
        if (boxMode && w > 0 && h > 0) {
            const bool taller = double(th) / h >= double(tw) / w;
            if (s_.ResizeMode == rmStretchCrop) {
                rw = taller ? -1 : tw;
                rh = taller ? th : -1;
            } else if (s_.ResizeMode == rmFit) {
                rw = taller ? tw : -1;
                rh = taller ? -1 : th;
            }
        }
        if ((rw > 0 || rh > 0) && !proc.Resample(rw, rh, filter)) {
            throw EImgError("not enough memory to resize the image");
        }

        // Stretch-crop then cuts the overflow to the box, centred, and fit with fill pads the
        // picture out to the box.
        if (boxMode && (s_.ResizeMode == rmStretchCrop || (s_.ResizeMode == rmFit && s_.Fill))) {
            proc.ResizeCanvas(tw, th, caCentre, caCentre, 255);
        }

        if (s_.Watermark && watermark && !watermark->IsEmpty()) {
            DrawWatermark(page, *watermark, preview, f);
        }

        // Binary alpha is settled before the colour reduction, so the reduction sees the blended
        // edge colours.
        if (alphaKeep == akBinary && page.HasAlphaChannel()) BinarizeAlpha(page, kAlphaBackground);
        switch (ColorChoiceIndex(s_)) {
            case ccBlackWhite:
                proc.ConvertToBlackWhite();
                break;
            case ccGray:
                proc.ConvertToGray();
                break;
            case cc16Colors:
                proc.ConvertToPalette(16, 0);
                break;
            case cc32Colors:
                proc.ConvertToPalette(32, 0);
                break;
            case cc64Colors:
                proc.ConvertToPalette(64, 0);
                break;
            case cc128Colors:
                proc.ConvertToPalette(128, 0);
                break;
            case cc256Colors:
                proc.ConvertToPalette(256, 0);
                break;
            case ccTrueColor:
                // A kept format keeps the source's depth (grey, 1-bit, 16-bit stay so).
                if (!preview && s_.OutputFormat != ofOriginal) proc.ConvertTo24Bit();
                break;
            default:
                break;
        }

        // Brightness and contrast run after the colour reduction; a decrease passes the negated
        // value.
        const int bv = s_.BrightnessValue;
        if (s_.BrightnessMode == tmIncrease)
            proc.AdjustIntensity(bv, bv, bv);
        else if (s_.BrightnessMode == tmDecrease)
            proc.AdjustIntensity(-bv, -bv, -bv);
        const double cv = s_.ContrastValue;
        if (s_.ContrastMode == tmIncrease)
            proc.AdjustContrast(cv);
        else if (s_.ContrastMode == tmDecrease)
            proc.AdjustContrast(-cv);

        if (preview && HasPaper(s_.OutputFormat)) BuildPageSheet(page, f);
        return true;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return false;
    }
}

void TConversionPipeline::BuildPageSheet(TImgBitmap& page, double f) const {
    // A preview of a paged output: sheet, margin and printable area are scaled by F. A picture
    // larger than the area grows the sheet instead, keeping the area's aspect and the margin's
    // share, and a picture smaller on both sides is enlarged to fill the area. A 1 cm margin at F
    // = 0.5 gives Round(14.17) = 14.
    const int paper = ImgPaperSizeFromName(s_.Paper, 4);
    const auto [pw, ph] = ImgPaperSizeExtent(paper);
    int M = Round(s_.PdfMargin * kCmToPoints * f);
    int PW = Round(pw * f), PH = Round(ph * f);
    int AW = PW - 2 * M, AH = PH - 2 * M;
    const int W = page.Width(), H = page.Height();
    if (AW <= 0 || AH <= 0) return;
    if (W > AW || H > AH) {
        if (double(W) / AW > double(H) / AH) {
            M = Round(double(W) * M / AW);
            AH = Round(double(W) * AH / AW);
            AW = W;
        } else {
            M = Round(double(H) * M / AH);
            AW = Round(double(H) * AW / AH);
            AH = H;
        }
        PW = AW + 2 * M;
        PH = AH + 2 * M;
    }
    if (W < AW && H < AH) {
        if (double(W) / AW > double(H) / AH) {
            Resample(page, AW, -1, rfFastLinear);
        } else {
            Resample(page, -1, AH, rfFastLinear);
        }
    }
    const int w2 = page.Width(), h2 = page.Height();
    // The extra 2 pixels on each side leave room for the 2-pixel black frame drawn at the sheet's
    // edge.
    ResizeCanvasByMargins(page, M + 2, M + 2, PW - w2 - M + 2, PH - h2 - M + 2, 255, kColorWhite);
    TImgCanvas canvas(page);
    canvas.Pen().Width = 2.0;
    canvas.Pen().Mode = pmCopy;
    canvas.Pen().Style = psSolid;
    canvas.Pen().Color = kColorBlack;
    canvas.Brush().Style = bsClear;
    canvas.Rectangle(2, 2, page.Width() - 2, page.Height() - 2);
}

void TConversionPipeline::SetSaveParams(TImageIO& saveIO, const TImageIO& loadIO, int outputType,
                                        bool keepFormat) const {
    TIOParams& p = saveIO.Params();
    const int c = ColorChoiceIndex(s_);
    // Colour choices 0 to 7 index the bit table; true colour writes three samples and every other
    // choice one. A choice outside the range leaves these fields as they were.
    static const int kBits[8] = {1, 8, 4, 5, 6, 7, 8, 8};
    if (c >= 0 && c < 8) {
        p.BitsPerSample = kBits[c];
        p.SamplesPerPixel = c == ccTrueColor ? 3 : 1;
    }
    if (s_.SetDpi) {
        p.SetDpi(s_.DpiValue);
    } else {
        p.SetDpi(loadIO.Params().DpiX);
    }
    // Kept formats keep the depth of the processed page when no colour reduction was chosen.
    const TImgBitmap* page = saveIO.AttachedBitmap();
    // Only the true-colour choice lets a kept format keep the processed page's depth through
    // KeptDepth.
    if (keepFormat && c == ccTrueColor && page && !page->IsEmpty())
        KeptDepth(*page, loadIO.Params(), p.BitsPerSample, p.SamplesPerPixel);
    ApplyFormatSaveOptions(s_, outputType, keepFormat, p, &loadIO.Params());
    // The page's colour profile travels only where the output holds it; else sRGB pixels.
    if (TImgBitmap* target = saveIO.AttachedBitmap()) ImgMatchProfileToWriter(*target, outputType);
    // Keep-EXIF into formats whose writer stores the fields itself, with the page's own pixel
    // size and resolution.
    const TIOParams& lp = loadIO.Params();
    const TImgFormatDescriptor* writer = ImgFormatDescriptor(outputType);
    if (writer && writer->WritesExif && OptionVisibility(s_.OutputFormat).Exif && s_.KeepExif &&
        lp.ExifPresent) {
        // The thumbnail is dropped, and after a rotation the orientation is reset to 1, since the
        // written pixels are already turned.
        p.ExifPresent = true;
        p.ExifInfo = lp.ExifInfo;
        p.ExifThumbnail.reset();
        if (s_.Rotate && p.ExifInfo.Has(edMain, kExifTagOrientation))
            p.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
    }
}

void TConversionPipeline::PrepareAlphaForSave(TImgBitmap& page, int outputType) const {
    // Repeats the flatten check against the actual output type, for a page that still holds a
    // plane the writer cannot keep.
    if (page.HasAlphaChannel() && AlphaKeptBy(outputType, ColorChoiceIndex(s_)) == akNone) {
        FlattenAlpha(page, kAlphaBackground);
    }
    // Icons offer a transparent colour instead: the top left pixel's.
    if (OptionVisibility(s_.OutputFormat).IconTransparency && s_.IconTransparency &&
        !page.HasAlphaChannel() && !page.IsEmpty()) {
        // Only pages without alpha get a transparent colour, taken from the pixel at (0, 0).
        const TRGB corner = page.GetPixelColor(0, 0);
        page.SetTransparentColors(corner, corner, 0);
    }
}

bool TConversionPipeline::CopyExifIfWanted(TImageIO& loadIO, int outputType,
                                           const std::filesystem::path& fileName) const {
    // Runs after the output file exists: it reads that file back and inserts the source's EXIF
    // block into it. It returns true when there is nothing to copy.
    const bool visible = OptionVisibility(s_.OutputFormat).Exif;
    if (!visible || !s_.KeepExif || !ImgExifInserterFor(outputType) ||
        !loadIO.Params().ExifPresent) {
        return true;
    }
    // The block is rebuilt for the written image: its pixel size, resolution and thumbnail, and
    // orientation 1 when the pixels were turned (the converter rotates the stored pixels).
    TIOParams& lp = loadIO.Params();
    // The loader's parameters are copied here and restored after the insert, so the changes below
    // shape only the written block.
    const TIOParams source = lp;
    TImageIO written;
    TImgBitmap reduced;
    written.SetAttachedBitmap(&reduced);
    // The read-back asks for a 160 x 120 box without metadata, which is enough for the DPI, the
    // stored size and a thumbnail.
    written.Params().Width = 160;
    written.Params().Height = 120;
    written.Params().JpegScale = 0;
    written.Params().ReadMetadata = false;
    bool readBack = false;
    try {
        readBack = written.LoadImageAs(fileName, outputType);
    } catch (const std::exception&) {
        readBack = false;
    }
    written.SetAttachedBitmap(nullptr);
    if (readBack) {
        const TIOParams& wp = written.Params();
        lp.DpiX = wp.DpiX;
        lp.DpiY = wp.DpiY;
        lp.ExifInfo.SetLong(edExif, kExifTagPixelXDimension,
                            static_cast<uint32_t>(wp.OriginalWidth));
        lp.ExifInfo.SetLong(edExif, kExifTagPixelYDimension,
                            static_cast<uint32_t>(wp.OriginalHeight));
        if (s_.Rotate && lp.ExifInfo.Has(edMain, kExifTagOrientation))
            lp.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
        if (lp.ExifThumbnail && !reduced.IsEmpty()) {
            // The thumbnail shows the picture as a viewer does: upright by the orientation.
            const double f = std::min(160.0 / reduced.Width(), 120.0 / reduced.Height());
            if (f < 1)
                Resample(reduced, std::max(1, Round(reduced.Width() * f)),
                         std::max(1, Round(reduced.Height() * f)), rfFastLinear);
            auto thumb = std::make_shared<TImgBitmap>();
            thumb->Assign(reduced);
            OrientUpright(*thumb, lp.ExifInfo.Orientation());
            lp.ExifThumbnail = std::move(thumb);
        }
    } else {
        lp.ExifThumbnail.reset();  // a thumbnail of the source would not match the output
    }
    const bool ok = loadIO.CopyExifIntoJpeg(fileName);
    lp = source;
    return ok;
}

}  // namespace qm
