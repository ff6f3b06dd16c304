#include "core/pipeline.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "core/output_formats.h"
#include "image/arith.h"
#include "io/io_params.h"
#include "proc/canvas.h"
#include "proc/colour_reduction.h"
#include "proc/compositing.h"
#include "proc/image_proc.h"
#include "proc/rotate.h"
#include "proc/resample.h"

namespace qm {
namespace {

constexpr int kPreviewBox = 500;
constexpr int kWicThreshold = 65536;
constexpr double kCmToPoints = 0.3937007874015748 * 72;

// The number at the start of an option item ("80", "5"), Fallback when it is not one.
int NumberOf(const std::string& text, int fallback) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i || j - i > 9) return fallback;
    return std::stoi(text.substr(i, j - i));
}

}  // namespace

int TConversionPipeline::IconSize() const {
    const int choice = OptionChoice(s_, olICON);
    const auto& items = OptionItems(olICON);
    if (choice < 0 || choice >= static_cast<int>(items.size())) return 48;
    return IconSizeFromItem(items[static_cast<size_t>(choice)]);
}

TLoadResult TConversionPipeline::LoadSourceImage(const std::filesystem::path& fileName,
                                                 TImgBitmap& page, int pageIndex, bool preview,
                                                 TImageIO* io) const {
    TLoadResult r;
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
    try {
        r.Ok = io->LoadImage(fileName, true);
    } catch (const std::exception&) {
        r.Ok = false;
    }
    if (r.Ok) {
        r.StoredWidth = p.OriginalWidth > 0 ? p.OriginalWidth : page.Width();
        r.StoredHeight = p.OriginalHeight > 0 ? p.OriginalHeight : page.Height();
        if (preview && (page.Width() > kPreviewBox || page.Height() > kPreviewBox)) {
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

void TConversionPipeline::ComputeOutputSize(int width, int height, bool iconAware, int& tw,
                                            int& th) const {
    if (iconAware && s_.OutputFormat == ofICON) {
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
    factor = (a > kPreviewBox || b > kPreviewBox) ? double(kPreviewBox) / std::max(a, b) : 1.0;
    tw = Round(a * factor);
    th = Round(b * factor);
}

bool TConversionPipeline::NeedsAlphaRemoval(const TImgBitmap& page) const {
    if (!page.HasAlphaChannel()) return true;
    switch (s_.OutputFormat) {
        case ofOriginal:
        case ofTIFF:
        case ofPNG:
        case ofGIF:
        case ofTGA:
        case ofPSD: return s_.RemoveAlpha;
        case ofICON: return false;
        default: return true;
    }
}

void ApplyWatermarkOpacity(TImgBitmap& image, int opacity) {
    ApplyWatermarkTransparency(image, opacity);
}

void TConversionPipeline::DrawWatermark(TImgBitmap& page, const TImgBitmap& watermark,
                                        bool preview, double f) {
    const TResampleFilter filter = preview ? rfFastLinear : rfLanczos3;
    watermarkWork_.Assign(watermark);
    if (s_.WatermarkScale != 100) ResampleBy(watermarkWork_, filter, s_.WatermarkScale / 100.0);
    if (s_.WatermarkOpacity < 255) ApplyWatermarkOpacity(watermarkWork_, s_.WatermarkOpacity);
    const int p = s_.WatermarkPosition;
    const int ww = Round(watermarkWork_.Width() * f);
    const int wh = Round(watermarkWork_.Height() * f);
    const int mx = Round(s_.WatermarkMarginX * f);
    const int my = Round(s_.WatermarkMarginY * f);
    const int W = page.Width(), H = page.Height();
    int left = 0, top = 0;
    if (p == 1 || p == 4 || p == 7) left = mx;
    else if (p == 2 || p == 5 || p == 8) left = (W - ww) / 2;
    else if (p == 3 || p == 6 || p == 9) left = W - mx - ww;
    if (p == 1 || p == 2 || p == 3) top = my;
    else if (p == 4 || p == 5 || p == 6) top = (H - wh) / 2;
    else if (p == 7 || p == 8 || p == 9) top = H - my - wh;
    // The blend works on 24-bit pages: a page in another layout is made 24-bit first.
    if (page.PixelFormat() != img24RGB) page.SetPixelFormat(img24RGB);
    MergeBitmapRect(watermarkWork_, page, TImgRect{left, top, ww, wh},
                    TImgRect{0, 0, watermarkWork_.Width(), watermarkWork_.Height()}, filter);
}

bool TConversionPipeline::ProcessImage(TImgBitmap& page, const TImgBitmap* watermark,
                                       int storedWidth, int storedHeight, bool preview,
                                       std::string* error) {
    try {
        TImageProc proc;
        proc.SetAttachedBitmap(&page);
        proc.SetUndoLimit(0);
        proc.SetBackground(s_.FillColor);

        if (NeedsAlphaRemoval(page)) page.RemoveAlphaChannel(true, TRGB{255, 255, 255});

        int w = storedWidth, h = storedHeight;
        if (s_.Rotate) {
            switch (s_.RotateChoice) {
                case rcCounterClockwise90: proc.Rotate(90, 1, -1); break;
                case rcClockwise90: proc.Rotate(-90, 1, -1); break;
                case rcRotate180: proc.Rotate(180, 1, -1); break;
                case rcFlipVertical: proc.Flip(fdVertical); break;
                case rcFlipHorizontal: proc.Flip(fdHorizontal); break;
                default: break;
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
        const TResampleFilter filter = (storedWidth > kWicThreshold || storedHeight > kWicThreshold)
                                           ? rfWICLinear
                                           : (preview ? rfFastLinear : rfLanczos3);
        const bool boxMode = s_.Resize && !s_.ResizeByScale;
        int rw = tw, rh = th;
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
        if (rw > 0 || rh > 0) Resample(page, rw, rh, filter);

        if (boxMode && (s_.ResizeMode == rmStretchCrop || (s_.ResizeMode == rmFit && s_.Fill))) {
            ResizeCanvas(page, tw, th, caCentre, caCentre, 255, s_.FillColor);
        }

        if (s_.Watermark && watermark && !watermark->IsEmpty()) {
            DrawWatermark(page, *watermark, preview, f);
        }

        switch (ColorChoiceIndex(s_)) {
            case ccBlackWhite: ConvertToBlackWhite(page); break;
            case ccGray: ConvertToGray(page); break;
            case cc16Colors: ConvertToPalette(page, 16, 0); break;
            case cc32Colors: ConvertToPalette(page, 32, 0); break;
            case cc64Colors: ConvertToPalette(page, 64, 0); break;
            case cc128Colors: ConvertToPalette(page, 128, 0); break;
            case cc256Colors: ConvertToPalette(page, 256, 0); break;
            case ccTrueColor:
                if (!preview) ConvertTo24Bit(page);
                break;
            default: break;
        }

        const int bv = s_.BrightnessValue;
        if (s_.BrightnessMode == tmIncrease) proc.AdjustIntensity(bv, bv, bv);
        else if (s_.BrightnessMode == tmDecrease) proc.AdjustIntensity(-bv, -bv, -bv);
        const double cv = s_.ContrastValue;
        if (s_.ContrastMode == tmIncrease) proc.AdjustContrast(cv);
        else if (s_.ContrastMode == tmDecrease) proc.AdjustContrast(-cv);

        if (preview && (s_.OutputFormat == ofPDF || s_.OutputFormat == ofPS)) BuildPageSheet(page, f);
        return true;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return false;
    }
}

void TConversionPipeline::BuildPageSheet(TImgBitmap& page, double f) const {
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
    auto optionText = [&](EOptionList list) {
        const int choice = OptionChoice(s_, list);
        const auto& items = OptionItems(list);
        return (choice >= 0 && choice < static_cast<int>(items.size())) ? items[static_cast<size_t>(choice)]
                                                                         : std::string();
    };
    const bool bw = c == ccBlackWhite;
    switch (outputType) {
        case 1: {
            if (keepFormat) {
                p.TiffCompression = (c == ccGray || c == ccTrueColor) ? 7 : 5;
                break;
            }
            const std::string t = optionText(olTIFF);
            if (t == "TIFF_UNCOMPRESSED") p.TiffCompression = 0;
            else if (t == "TIFF_CCITT1D(B/W)") p.TiffCompression = bw ? 1 : 5;
            else if (t == "TIFF_G3FAX1D(B/W)") p.TiffCompression = bw ? 2 : 5;
            else if (t == "TIFF_G3FAX2D(B/W)") p.TiffCompression = bw ? 3 : 5;
            else if (t == "TIFF_G4FAX(B/W)") p.TiffCompression = bw ? 4 : 5;
            else if (t == "TIFF_LZW") p.TiffCompression = 5;
            else if (t == "TIFF_JPEG") p.TiffCompression = (c == ccGray || c == ccTrueColor) ? 7 : 5;
            else if (t == "TIFF_PACKBITS") p.TiffCompression = 8;
            else if (t == "TIFF_ZIP") p.TiffCompression = 9;
            else if (t == "TIFF_DEFLATE") p.TiffCompression = 10;
            break;
        }
        case 3: p.JpegQuality = keepFormat ? 80 : NumberOf(optionText(olJPEG), 80); break;
        case 5: p.BmpCompression = (c == cc16Colors || c == cc256Colors) ? 1 : 0; break;
        case 6: {
            const int sz = IconSize();
            p.IcoBitCounts[0] = 32;
            p.IcoSizes[0] = {sz, sz};
            break;
        }
        case 8:
            p.PngFilter = 2;
            p.PngCompressionLevel = keepFormat ? 5 : NumberOf(optionText(olPNG), 5);
            break;
        case 13:
        case 14: p.J2kRate = keepFormat ? 0.07 : NumberOf(optionText(olJP2000), 7) / 100.0; break;
        case 17:
        case 8211: {
            if (keepFormat) {
                p.PsCompression = c != ccBlackWhite ? 3 : 1;
            } else if (c > 0) {
                p.PsCompression = 3;
            } else {
                const std::string t = optionText(olPS);
                p.PsCompression = t == "PS_G4FAX(B/W)" ? 1 : (t == "PS_G3FAX2D(B/W)" ? 2 : 0);
            }
            if (!keepFormat) p.SetPsPaperSize(ImgPaperSizeFromName(s_.Paper, 4));
            break;
        }
        case 18:
        case 8196:
        case 8222: {
            if (keepFormat) {
                p.PdfCompression = c != ccBlackWhite ? 4 : 5;
            } else {
                const std::string t = optionText(olPDF);
                if (t == "PDF_UNCOMPRESSED") p.PdfCompression = 0;
                else if (c > 0) p.PdfCompression = 4;
                else if (t == "PDF_LZW") p.PdfCompression = 5;
                else if (t == "PDF_RLE") p.PdfCompression = 1;
                else if (t == "PDF_G4FAX(B/W)") p.PdfCompression = 2;
                else if (t == "PDF_G3FAX2D(B/W)") p.PdfCompression = 3;
                p.SetPdfPaperSize(ImgPaperSizeFromName(s_.Paper, 4));
                p.PdfPageMargin = Round(s_.PdfMargin * kCmToPoints);
            }
            break;
        }
        default: break;
    }
}

void TConversionPipeline::PrepareAlphaForSave(TImgBitmap& page, int outputType) const {
    static const int kKeepsAlpha[] = {1, 2, 6, 7, 8, 11, 24};
    if (page.HasAlphaChannel() &&
        std::find(std::begin(kKeepsAlpha), std::end(kKeepsAlpha), outputType) == std::end(kKeepsAlpha)) {
        page.RemoveAlphaChannel(true, TRGB{255, 255, 255});
    }
    if (outputType == 6 && !page.HasAlphaChannel() && s_.IconTransparency && !page.IsEmpty()) {
        const TRGB corner = page.GetPixelColor(0, 0);
        page.SetTransparentColors(corner, corner, 0);
    }
}

bool TConversionPipeline::CopyExifIfWanted(TImageIO& loadIO, int outputType,
                                           const std::filesystem::path& fileName) const {
    const bool visible = OptionVisibility(s_.OutputFormat).Exif;
    if (!visible || !s_.KeepExif || outputType != 3 || !loadIO.Params().ExifPresent) return true;
    return loadIO.CopyExifIntoJpeg(fileName);
}

}  // namespace qm
