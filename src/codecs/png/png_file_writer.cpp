/*
 * Writes a PNG file through the PNG library: header chunks from a THeaderPlan, then the image
 * data, then the end chunk. Each library call that can fail sits in a small setjmp-guarded
 * function with no destructible C++ objects, so a library error becomes a false or 0 return
 * instead of a jump across live objects. Non-interlaced data skips the library's row writer: rows
 * go to TPngIdatEncoder, whose zlib bytes are gathered into fixed-size IDAT chunks and written
 * with png_write_chunk, followed by a bare IEND. Interlaced rows go through png_write_row for
 * every pass. WritePngFile runs these in order and turns each failure or exception into an abort
 * message and an end code.
 */
#include "codecs/png/png_file_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "codecs/png/png_deflate.h"
#include "codecs/png/png_internal.h"
#include "image/arith.h"
#include "image/resolution.h"
#include "proc/colour_profile.h"

namespace qm::png_detail {

namespace {

// ---- library calls guarded by setjmp; no C++ object with a destructor lives in these frames ----

// Hands the colour profile to the library in a frame of its own: a profile the library refuses
// is left out, and the file is written without it. False when it was refused.
bool SafeSetIcc(png_structp png, png_infop info, const THeaderPlan* p) {
    // A refusal inside png_set_iCCP jumps back here. IHDR is set first so the info already holds
    // the colour type when the profile is checked.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, p->width, p->height, p->depth, p->colorType, p->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, p->icc, p->iccLength);
    return true;
}

// Writes the header chunks; returns the number of passes, 0 when the library failed.
int SafeWriteHeader(png_structp png, png_infop info, const THeaderPlan* p) {
    // A library error lands here and returns 0, which cannot be a pass count, since
    // png_set_interlace_handling returns at least 1.
    if (setjmp(png_jmpbuf(png))) return 0;
    png_set_IHDR(png, info, p->width, p->height, p->depth, p->colorType, p->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p->plteCount > 0) png_set_PLTE(png, info, p->plte, p->plteCount);
    if (p->trnsCount > 0) png_set_tRNS(png, info, p->trns, p->trnsCount, nullptr);
    png_set_pHYs(png, info, p->ppmX, p->ppmY, PNG_RESOLUTION_METER);
    if (p->hasBkgd) png_set_bKGD(png, info, &p->bkgd);
    if (p->textCount > 0) png_set_text(png, info, p->texts, p->textCount);
    // A mask of -1 leaves the library's default filter choice.
    if (p->filterMask >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, p->filterMask);
    png_set_compression_level(png, p->level);
    png_write_info(png, info);
    // The BGR transform and interlace handling come after png_write_info and act only on rows
    // given to png_write_row. The deflated path swaps the bytes itself.
    if (p->bgr) png_set_bgr(png);
    int passes = png_set_interlace_handling(png);
    return passes;
}

bool SafeWriteRow(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool SafeWriteChunk(png_structp png, const char* name, const uint8_t* data, size_t size) {
    if (setjmp(png_jmpbuf(png))) return false;
    // png_write_chunk frames the data with its length, type and CRC, so the IDAT and IEND chunks
    // bypass the library's own image data writer.
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, size);
    return true;
}

bool SafeWriteEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

// PngFilter value -> the library's filter mask (2 is Paeth, 3 is up); -1 leaves the default.
int FilterMask(int pngFilter) {
    switch (pngFilter) {
        case 0:
            return PNG_FILTER_NONE;
        case 1:
            return PNG_FILTER_SUB;
        case 2:
            return PNG_FILTER_PAETH;
        case 3:
            return PNG_FILTER_UP;
        case 4:
            return PNG_FILTER_AVG;
        case 5:
            return PNG_ALL_FILTERS;
        default:
            return -1;
    }
}

// Everything the row-writing phase needs.
struct TRowWriter {
    png_structp png;
    png_infop info;
    const THeaderPlan& plan;
    const TPngRowOf& rowOf;
    TProgressRec& progress;
};

// Non-interlaced image data: filtered and deflated here (in parallel bands), written as IDAT
// chunks of a fixed size (the last one shorter) whatever the bands; the library writes the chunks
// around it. Null on success, else what failed.
const char* WriteDeflatedRows(const TRowWriter& wr) {
    const THeaderPlan& plan = wr.plan;
    const int channels = plan.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : plan.colorType == PNG_COLOR_TYPE_RGB     ? 3
                                                                    : 1;
    const size_t bitsPerPixel = size_t(channels) * size_t(plan.depth);
    // Packed row length, rounded up to whole bytes. For example, 10 grey pixels at depth 1 give
    // (10 + 7) / 8 = 2 bytes, and 10 RGB pixels at depth 8 give 30.
    const size_t rowBytes = (size_t(plan.width) * bitsPerPixel + 7) / 8;
    const int filterMask =
        EffectiveFilterMask(plan.filterMask, plan.colorType == PNG_COLOR_TYPE_PALETTE, plan.depth,
                            plan.width, plan.height);
    // IDAT payload size of 256 KB, chosen independently of the band size, so chunk boundaries
    // never depend on how the encoder splits its output.
    constexpr size_t kChunk = size_t(1) << 18;
    std::vector<uint8_t> pending;
    pending.reserve(kChunk);
    // Appends to pending and writes each full chunk at once. With 200000 bytes pending and 100000
    // arriving, 62144 bytes complete a chunk that is written, and 37856 start the next one.
    auto emit = [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            const size_t take = std::min(size, kChunk - pending.size());
            pending.insert(pending.end(), data, data + take);
            data += take;
            size -= take;
            if (pending.size() == kChunk) {
                if (!SafeWriteChunk(wr.png, "IDAT", pending.data(), pending.size())) return false;
                pending.clear();
            }
        }
        return true;
    };
    // Bytes per whole pixel for the filters, at least 1. RGBA at depth 16 gives 8, and grey at
    // depth 1 gives 0, raised to 1.
    TPngIdatEncoder encoder(rowBytes, std::max<size_t>(1, bitsPerPixel / 8), filterMask, plan.level,
                            plan.height, emit);
    for (png_uint_32 y = 0; y < plan.height; ++y) {
        // A cancel returns no failure, so the run ends as Done without IDAT remainder or IEND.
        if (wr.progress.Aborted()) return nullptr;
        const uint8_t* out = wr.rowOf(static_cast<int>(y));
        uint8_t* dst = encoder.RowBuffer();
        // Swaps the first and third byte of each pixel and copies alpha unchanged, because the
        // encoder takes rows as stored in the file.
        if (plan.bgr) {
            for (size_t i = 0; i + 2 < rowBytes; i += size_t(channels)) {
                dst[i] = out[i + 2];
                dst[i + 1] = out[i + 1];
                dst[i + 2] = out[i];
                if (channels == 4) dst[i + 3] = out[i + 3];
            }
        } else {
            std::memcpy(dst, out, rowBytes);
        }
        if (!encoder.AddRow()) return "cannot write the image data";
        wr.progress.Report(int64_t(y) + 1);
    }
    // Finish fails if rows are missing or bands were left unsent. The leftover bytes then form a
    // shorter last IDAT, and IEND is written as a bare chunk because png_write_end is not used on
    // this path.
    if (!encoder.Finish() ||
        (!pending.empty() && !SafeWriteChunk(wr.png, "IDAT", pending.data(), pending.size())) ||
        !SafeWriteChunk(wr.png, "IEND", nullptr, 0)) {
        return "cannot write the image data";
    }
    return nullptr;
}

// Interlaced image data: every pass hands all rows to the library. Null on success.
const char* WriteInterlacedRows(const TRowWriter& wr, int passes) {
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < wr.plan.height; ++y) {
            if (wr.progress.Aborted()) return nullptr;
            if (!SafeWriteRow(wr.png, wr.rowOf(static_cast<int>(y))))
                return "cannot write the image data";
            wr.progress.Report(++done);
        }
    }
    // A cancelled run skips png_write_end and leaves the file without its end.
    if (!wr.progress.Aborted() && !SafeWriteEnd(wr.png, wr.info)) return "cannot finish the file";
    return nullptr;
}

}  // namespace

void NormaliseDepth(TIOParams& params) {
    // Any depth above 8 becomes 16. A single sample at depth 2 or 4 then becomes 8, so 12 becomes
    // 16 and 4 becomes 8.
    if (params.BitsPerSample > 8) params.BitsPerSample = 16;
    if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
        params.BitsPerSample != 16)
        params.BitsPerSample = 8;
}

std::vector<png_text> CollectTexts(const TIOParams& params) {
    const size_t textCount = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
    std::vector<png_text> texts;
    for (size_t i = 0; i < textCount; ++i) {
        const std::string& key = params.PngTextKeys[i];
        const std::string& val = params.PngTextValues[i];
        if (key.empty() || key.size() > 79) continue;
        const bool ascii =
            std::all_of(val.begin(), val.end(), [](char c) { return (unsigned char)c < 0x80; });
        png_text t{};
        // Non-ASCII text is stored in iTXt without compression. The length goes in text_length for
        // tEXt and in itxt_length for iTXt.
        t.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(val.c_str());
        t.text_length = ascii ? val.size() : 0;
        t.itxt_length = ascii ? 0 : val.size();
        texts.push_back(t);
    }
    return texts;
}

void PlanFromParams(const TIOParams& params, std::vector<png_text>& texts, THeaderPlan& plan) {
    plan.interlace = params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    plan.ppmX = PixelsPerMetreFromDpi(params.DpiX);
    plan.ppmY = PixelsPerMetreFromDpi(params.DpiY);
    plan.filterMask = FilterMask(params.PngFilter);
    plan.level = ClampTo(params.PngCompressionLevel, 0, 9);
    texts = CollectTexts(params);
    // The plan points into Texts, so Texts must outlive every use of the plan.
    plan.texts = texts.empty() ? nullptr : texts.data();
    plan.textCount = static_cast<int>(texts.size());
}

void PlanDirectBackground(TRGB bg, THeaderPlan& plan) {
    plan.hasBkgd = true;
    if (plan.colorType == PNG_COLOR_TYPE_GRAY) {
        const int g = ImgGrey(bg.r, bg.g, bg.b);
        // Depth 1 thresholds at 128, and depth 16 scales by 257 so that 255 becomes 65535. Other
        // depths take the 8-bit grey as it is.
        plan.bkgd.gray = static_cast<png_uint_16>(plan.depth == 1    ? (g >= 128 ? 1 : 0)
                                                  : plan.depth == 16 ? g * 257
                                                                     : g);
    } else {
        plan.bkgd.red = bg.r;
        plan.bkgd.green = bg.g;
        plan.bkgd.blue = bg.b;
    }
}

void PlanIcc(const std::vector<uint8_t>& icc, THeaderPlan& plan) {
    const bool greyFile =
        plan.colorType == PNG_COLOR_TYPE_GRAY || plan.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const TIccModel model = IccModelOf(icc);
    if ((greyFile && model == TIccModel::Gray) || (!greyFile && model == TIccModel::Rgb)) {
        plan.icc = icc.data();
        // The length comes from the size the profile declares, not from the vector's size.
        plan.iccLength = static_cast<png_uint_32>(IccDeclaredSize(icc));
    }
}

TPngWriteEnd WritePngFile(TImgStream& stream, const THeaderPlan& plan, TProgressRec& progress,
                          const TPngRowOf& rowOf) {
    TPngGlue glue;
    glue.stream = &stream;
    TPngWriteHandle hnd(glue);
    if (!hnd.Ok()) {
        progress.Abort("PNG: cannot create the encoder");
        return TPngWriteEnd::LibraryFailed;
    }
    auto fail = [&](const char* what) {
        std::string reason = "PNG: ";
        // The library's own message, when it recorded one, is preferred to the generic one.
        reason += glue.message[0] ? glue.message : what;
        progress.Abort(reason);
        return glue.shortIO ? TPngWriteEnd::ShortWrite : TPngWriteEnd::LibraryFailed;
    };
    try {
        // The profile gets its own frame before the header. If it is refused, png_set_invalid
        // drops iCCP and the header is written without it.
        if (plan.icc && !SafeSetIcc(hnd.png, hnd.info, &plan)) {
            png_set_invalid(hnd.png, hnd.info, PNG_INFO_iCCP);
            // Clearing the message keeps the profile's refusal out of any later failure report.
            glue.message[0] = 0;  // the refusal is no failure of the file
        }
        const int passes = SafeWriteHeader(hnd.png, hnd.info, &plan);
        if (passes <= 0) return fail("cannot write the header");
        // Progress counts rows per pass. For example, 100 rows give 100 non-interlaced or 700 with
        // Adam7.
        progress.SetTotal(int64_t(plan.height) * passes);
        const TRowWriter wr{hnd.png, hnd.info, plan, rowOf, progress};
        const char* failure = plan.interlace == PNG_INTERLACE_NONE
                                  ? WriteDeflatedRows(wr)
                                  : WriteInterlacedRows(wr, passes);
        if (failure) return fail(failure);
    } catch (const std::bad_alloc&) {
        progress.Abort("PNG: not enough memory");
        return TPngWriteEnd::LibraryFailed;
    } catch (const std::exception& e) {
        progress.Abort(std::string("PNG: ") + e.what());
        return TPngWriteEnd::LibraryFailed;
    }
    return TPngWriteEnd::Done;
}

}  // namespace qm::png_detail
