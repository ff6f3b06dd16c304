// JPEG reading on the JPEG library: header, kept markers, ICC profile, resolution, scaled decoding
// and rows straight into TImgBitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

struct TJpegReadOptions {
    // Abbreviated table data read before the image (JPEG-compressed TIFF strips); none for files.
    TImgStream* TableStream = nullptr;
    // Keep grey as img8g and CMYK as imgCMYK instead of converting to img24RGB.
    bool NativePixelFormat = false;
    // Rows to decode; negative = all.
    int MaxRows = -1;
    // Collect the ICC profile from the APP2 chunks.
    bool ReadIcc = true;
    // Apply the profile to the pixels while decoding (only when colour management on load is on).
    bool ApplyIcc = true;
    // Invert CMYK bytes before converting them.
    bool InvertCmyk = false;
    // Decode EXIF and XMP markers into their fields (also needs Params.ReadMetadata).
    bool ParseMetadata = true;
    // Deliver YCbCr files as Y, Cb, Cr bytes in the blue, green, red places.
    bool KeepYCbCr = false;
    // Read the header and metadata only; no pixels.
    bool ParamsOnly = false;
};

// Reads the JPEG image that starts within the first 150 bytes of Stream into Bitmap and Params.
// Returns the number of rows decoded. Failures set the abort flag of Progress (with a reason).
int JpegRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             const TJpegReadOptions& options = {});

struct TJpegDecodeState;

// One JPEG image decoded a few rows at a time, for pipelines that work on bands of rows. The
// header is read and Params filled exactly as JpegRead does with default options, and the rows
// are the same blue, green, red rows JpegRead puts into an img24RGB bitmap.
class TJpegRowReader : public TImgRowReader {
  public:
    TJpegRowReader();
    ~TJpegRowReader() override;
    TJpegRowReader(const TJpegRowReader&) = delete;
    TJpegRowReader& operator=(const TJpegRowReader&) = delete;

    // Reads the header and starts decompression. CMYK, a thumbnail, an orientation to apply or a
    // reduced decode asked for in Params need the whole-image reader.
    TOpen Open(TImgStream& stream, TIOParams& params, TProgressRec& progress) override;
    int Width() const override;
    int Height() const override;
    const std::vector<uint8_t>& IccProfile() const override;
    // After the last row the decompression is finished.
    bool ReadRows(uint8_t* const* rows, int count) override;

  private:
    std::unique_ptr<TJpegDecodeState> st_;
    TProgressRec* progress_ = nullptr;
    int row_ = 0;
};

// A row reader for the descriptor.
std::unique_ptr<TImgRowReader> JpegOpenRows();

// The reader entry of format id 3 for TImageIO (loads and parameter reads).
void JpegReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly);

}  // namespace qm
