// PNG row writer: the file the whole-image writer makes for a 24-bit picture without alpha, from
// rows that come one at a time, so that memory does not grow with the picture's height.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_file_writer.h"

namespace qm {

using namespace png_detail;

namespace {

// The file the whole-image writer makes of an img24RGB picture under Params: 8-bit colour, or
// 8-bit grey levels (taken from red) when one sample is asked for and the picture is grey. True
// when it is one of these two; False for 1-bit, 16-bit grey, interlaced (every pass needs every
// row) and palette files.
bool PlanRowFile(const TIOParams& params, bool& grey) {
    if (params.PngInterlaced) return false;
    int bits = params.BitsPerSample;
    if (bits > 8) bits = 16;
    grey = params.SamplesPerPixel == 1;
    if (!grey) return true;  // colour rows are written as 8-bit colour whatever the depth asked
    if (bits != 1 && bits != 16) bits = 8;
    return bits == 8;
}

}  // namespace

bool PngWritesRows(const TIOParams& params) {
    bool grey = false;
    return PlanRowFile(params, grey);
}

void PngWriteRows(TImgStream& stream, int width, int height, TIOParams& params,
                  TProgressRec& progress, const TImgRowSource& rowOf) {
    bool grey = false;
    if (width <= 0 || height <= 0) return progress.Abort("PNG: the image is empty");
    if (!PlanRowFile(params, grey))
        return progress.Abort("PNG: these settings need the whole picture");
    try {
        NormaliseDepth(params);
        THeaderPlan plan;
        plan.width = static_cast<png_uint_32>(width);
        plan.height = static_cast<png_uint_32>(height);
        plan.colorType = grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
        plan.depth = 8;
        plan.bgr = !grey;
        std::vector<png_text> texts;
        PlanFromParams(params, texts, plan);
        PlanDirectBackground(params.PngBackground, plan);
        PlanIcc(params.IccProfile, plan);

        // A row that is missing, or not grey where grey levels are written, would make a file
        // the whole-image writer does not make: the write stops instead.
        const size_t w = static_cast<size_t>(width);
        std::vector<uint8_t> spare(grey ? w : w * 3, 0);
        const TPngRowOf rows = [&](int y) -> const uint8_t* {
            const uint8_t* src = rowOf(y);
            if (!src) {
                progress.Abort("PNG: a row of the picture is missing");
                return spare.data();
            }
            if (!grey) return src;
            for (size_t x = 0; x < w; ++x, src += 3) {
                if (src[0] != src[2] || src[1] != src[2]) {
                    progress.Abort("PNG: the rows are not grey");
                    break;
                }
                spare[x] = src[2];
            }
            return spare.data();
        };
        WritePngFile(stream, plan, progress, rows);
    } catch (const std::bad_alloc&) {
        progress.Abort("PNG: not enough memory");
    } catch (const std::exception& e) {
        progress.Abort(std::string("PNG: ") + e.what());
    }
}

}  // namespace qm
