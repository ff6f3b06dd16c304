// The per-file conversion pipeline: loads one page, runs the processing stages in their fixed
// order and fills the save parameters. Used by the batch driver (conversion mode) and by the
// window's preview (preview mode). It reads the settings record, never widgets.
#pragma once

#include <filesystem>

#include "core/settings.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "proc/resample_filter.h"

namespace qm {

struct TLoadResult {
    bool Ok = false;
    int StoredWidth = 0;
    int StoredHeight = 0;
};

class TConversionPipeline {
  public:
    // Settings must outlive the pipeline; they are read when each stage runs.
    explicit TConversionPipeline(const ConversionSettings& settings) : s_(settings) {}

    // Loads page PageIndex of FileName into Page through IO (a temporary one when null). Preview
    // mode decodes reduced (500 x 500 hint, fast DCT) and shrinks the page to fit 500 x 500.
    TLoadResult LoadSourceImage(const std::filesystem::path& fileName, TImgBitmap& page,
                                int pageIndex, bool preview, TImageIO* io) const;

    // The format the processed page will be written in (a format id). Transparency is prepared
    // for what that writer can store. 0 (the default): the format of the settings' output, and
    // none when they keep each source's format.
    void SetOutputType(int formatId) { outputType_ = formatId; }

    // Runs every stage on Page in place; false when a stage raised an error (Error tells which).
    bool ProcessImage(TImgBitmap& page, const TImgBitmap* watermark, int storedWidth,
                      int storedHeight, bool preview, std::string* error = nullptr);

    // The denominator (2, 4 or 8) by which page PageIndex of FileName may be decoded reduced in
    // the DCT: the largest that leaves the decoded page at least twice the size it is resampled
    // to in both directions, so the final resampling keeps its quality. 1 when the page is not a
    // JPEG, the settings shrink it by less than half, or ExactShrink is on. Reads the header.
    int ReducedDecodeDenominator(const std::filesystem::path& fileName, int pageIndex) const;

    // The size ProcessImage gives a page stored as Width x Height: the turn, the resize and, in
    // a box, the fit or the canvas of the box. With IconAware an icon output is its icon size
    // (the icon writer scales to it). The window shows it as the output's size.
    void PlannedOutputSize(int width, int height, bool iconAware, int& ow, int& oh) const;

    // Target size of the resize settings for a Width x Height page.
    void ComputeOutputSize(int width, int height, bool iconAware, int& tw, int& th) const;
    // Preview factor and size (fits the result inside 500 x 500).
    void ComputePreviewScale(int width, int height, double& factor, int& tw, int& th) const;

    // Draws the watermark on Page by position, margins, opacity and scale.
    void DrawWatermark(TImgBitmap& page, const TImgBitmap& watermark, bool preview, double factor);
    bool NeedsAlphaRemoval(const TImgBitmap& page) const;

    void SetSaveParams(TImageIO& saveIO, const TImageIO& loadIO, int outputType,
                       bool keepFormat) const;
    void PrepareAlphaForSave(TImgBitmap& page, int outputType) const;
    // Copies the source's EXIF block into the written JPEG when asked; true when nothing was
    // wanted or the copy succeeded.
    bool CopyExifIfWanted(TImageIO& loadIO, int outputType,
                          const std::filesystem::path& fileName) const;

    // The icon size of the current ICON option (48 when the item is not a number).
    int IconSize() const;

  private:
    void BuildPageSheet(TImgBitmap& page, double factor) const;

    int OutputType() const;
    int ReadReducedDecodeDenominator(const std::filesystem::path& fileName) const;
    // Camera raw sources: lets the reader decode the embedded preview when the picture made is
    // no larger than it (the size wanted, upright, from the developed size and the resize).
    void SetRawWantedSize(const std::filesystem::path& fileName, bool preview, TIOParams& p) const;

    const ConversionSettings& s_;
    TImgBitmap watermarkWork_;  // reused between calls
    // The last ReducedDecodeDenominator answer and its page: the driver asks before choosing the
    // streamed path and the load asks again, and the header is read once.
    mutable std::filesystem::path reducedFor_;
    mutable int reducedPage_ = -1;
    mutable int reduced_ = 1;
    int outputType_ = 0;
};

// The orientation a viewer applies to the loaded page: the TIFF field, else the EXIF one (1 when
// neither says otherwise).
int StoredOrientation(const TIOParams& params);

// How much of an alpha plane a writer keeps.
enum TAlphaKeep : uint8_t {
    akNone,    // none: transparency is flattened onto the background first
    akBinary,  // one transparent colour: pixels at least half opaque stay visible, the rest vanish
    akFull,    // every alpha value
};
TAlphaKeep AlphaKeptBy(int formatId, int colorChoice);

// Bits per sample and samples per pixel that keep the depth of a processed page whose source had
// the load parameters Source (8 x 3 for colour).
void KeptDepth(const TImgBitmap& page, const TIOParams& source, int& bitsPerSample,
               int& samplesPerPixel);

// Blends every pixel over Background by its alpha and drops the plane. Any pixel format: pages
// that are not 24-bit are blended in 24 bits (a grey page stays grey).
void FlattenAlpha(TImgBitmap& page, TRGB background);
// Leaves only opaque and fully transparent pixels: those with alpha of 128 or more are blended
// over Background and made opaque, the others get alpha 0.
void BinarizeAlpha(TImgBitmap& page, TRGB background);

// Alpha subtraction with a floor at zero (no alpha plane: the plane is filled with Opacity).
void ApplyWatermarkOpacity(TImgBitmap& image, int opacity);

// The watermark as every page gets it, whole or in bands: Watermark scaled and made see-through
// as S says, into Out (a preview scales with the fast filter).
void PrepareWatermark(const ConversionSettings& s, const TImgBitmap& watermark, bool preview,
                      TImgBitmap& out);
// Where a prepared watermark of MarkW x MarkH goes on a W x H page, by S's position and margins;
// Factor is the scale at which the page is drawn (previews), 1 for the written page.
TImgRect WatermarkRect(const ConversionSettings& s, int markW, int markH, int W, int H,
                       double factor = 1.0);

}  // namespace qm
