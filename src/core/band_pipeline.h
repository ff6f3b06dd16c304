// The streamed page conversion: a page whose every stage can work on bands of rows is decoded,
// processed and encoded a band at a time, so that memory grows with the image width only. The
// file written is byte for byte the one the whole-page conversion writes; pages with a stage
// that needs the whole page (quarter turns, flips, canvas changes, palette
// reduction, black and white, contrast, documents, most output formats) keep the whole-page path.
#pragma once

#include <filesystem>

#include "core/pipeline.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "proc/resample_filter.h"

namespace qm {

// What the streamed conversion of one page does, once the source size is known.
struct TStreamPlan {
    int SourceWidth = 0;
    int SourceHeight = 0;
    int Width = 0;  // result size
    int Height = 0;
    bool Resample = false;  // Width x Height differs from the source size
    TResampleFilter Filter = rfLanczos3;
    bool Watermark = false;  // the watermark is drawn on the rows it covers
    bool Grey = false;       // colour depth: grey (R = G = B)
    bool Intensity = false;  // brightness: every channel moved by IntensityDelta
    int IntensityDelta = 0;
};

// The one place that decides whether a page may be streamed. False as soon as some setting asks
// for a stage that needs the whole page, the source's format has no row reader (JPEG, PNG, TIFF) or
// the output's no row writer (JPEG, PNG, BMP, TIFF; only for the layouts their WritesRows accepts,
// which ConvertPageStreamed checks once the save parameters are known), or the resample would not
// be the band-wise one. SourceFormat and OutputType are format ids.
bool PlanStreamedPage(const ConversionSettings& s, const TConversionPipeline& pipeline,
                      int sourceFormat, int pageIndex, int outputType, bool watermark,
                      int sourceWidth, int sourceHeight, TStreamPlan& plan);

enum class TStreamedResult {
    Written,   // Target holds the finished file; LoadIO's and SaveIO's parameters are set
    NotTaken,  // nothing written: convert the page the whole-page way
};

// Converts page PageIndex of Source into the file Target (written through a temporary file that
// replaces Target only when complete) when PlanStreamedPage allows it. Any failure on the way
// (unreadable data, a short write) leaves Target untouched and returns NotTaken, so that the
// whole-page conversion runs and reports the failure in its own words.
TStreamedResult ConvertPageStreamed(const ConversionSettings& s, TConversionPipeline& pipeline,
                                    TImageIO& loadIO, TImageIO& saveIO,
                                    const std::filesystem::path& source, int pageIndex,
                                    const TImgBitmap* watermark, int outputType, bool keepFormat,
                                    const std::filesystem::path& target);

// Switches the streamed conversion on or off for the whole process (on by default); tests and
// benchmarks compare it with the whole-page path.
void SetStreamedPagesEnabled(bool enabled);

}  // namespace qm
