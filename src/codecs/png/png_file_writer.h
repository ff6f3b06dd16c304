// The file layer both PNG writers share: what goes into the header chunks, and the run that writes
// those chunks, the image data and the end of the file. The whole-image writer plans the colour
// model from a bitmap; the row writer takes 24-bit rows as they come. Both hand their rows to the
// same run, so that a picture they both can write comes out byte for byte the same.
#pragma once

#include <png.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm::png_detail {

// Everything the header step hands to the library; pointers refer to buffers of the caller.
struct THeaderPlan {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    int interlace = PNG_INTERLACE_NONE;
    png_uint_32 ppmX = 0;
    png_uint_32 ppmY = 0;
    int filterMask = -1;  // -1: the library's choice
    int level = 5;
    bool bgr = false;
    const png_color* plte = nullptr;
    int plteCount = 0;
    const png_byte* trns = nullptr;
    int trnsCount = 0;
    bool hasBkgd = false;
    png_color_16 bkgd{};
    png_text* texts = nullptr;
    int textCount = 0;
    const png_byte* icc = nullptr;  // colour profile, checked to fit the colour type
    png_uint_32 iccLength = 0;
};

// Clamps the parameters' depth to one the file can hold; the choice is kept in Params.
void NormaliseDepth(TIOParams& params);

// Text chunks: one per index up to the shorter list; keys must be 1..79 bytes. Texts with bytes
// outside ASCII go into iTXt (UTF-8), the rest into tEXt. The entries point into Params.
std::vector<png_text> CollectTexts(const TIOParams& params);

// The fields that come from the parameters whatever the colour model: interlacing, resolution,
// filter, compression level and texts (Texts holds the entries Plan points to).
void PlanFromParams(const TIOParams& params, std::vector<png_text>& texts, THeaderPlan& plan);

// bKGD of a grey or colour file (palette files give an index instead).
void PlanDirectBackground(TRGB bg, THeaderPlan& plan);

// The pixels' profile, only over the colour model it describes: grey profiles with grey files,
// RGB profiles with colour and palette files. Plan's colour type must be set.
void PlanIcc(const std::vector<uint8_t>& icc, THeaderPlan& plan);

// Row Y in the layout the library takes under Plan (blue first when Plan.bgr); asked for once per
// row of a non-interlaced file, once per row and pass of an interlaced one.
using TPngRowOf = std::function<const uint8_t*(int y)>;

// How a file run ended.
enum class TPngWriteEnd {
    Done,           // complete, or stopped by a cancel
    ShortWrite,     // the stream did not take the bytes (abort flag set)
    LibraryFailed,  // the library refused (abort flag set)
};

// Writes the whole file to Stream: signature and header chunks from Plan, then the image data
// (non-interlaced rows filtered and deflated in bands here, interlaced ones by the library), then
// the end chunk. Progress counts rows (times passes). Never throws.
TPngWriteEnd WritePngFile(TImgStream& stream, const THeaderPlan& plan, TProgressRec& progress,
                          const TPngRowOf& rowOf);

}  // namespace qm::png_detail
