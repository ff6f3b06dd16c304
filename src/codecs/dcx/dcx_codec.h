// DCX files: the magic 987654321, a table of 32-bit page offsets ended by 0 (at most 1024
// pages), then one complete PCX image per page.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

inline constexpr uint32_t kDcxMagic = 987654321;
inline constexpr int kDcxMaxPages = 1024;

// One page of a DCX file: its offset from the start of the file and its size (up to the next
// larger offset of the table, or to the end of the file).
struct TDcxPage {
    int64_t Offset = 0;
    int64_t Size = 0;
};

// Reads the page table of the DCX file at the stream's position; false (Pages empty) when the
// magic is missing, the table is cut short or an offset lies outside the stream. The stream's
// position is restored.
bool DcxReadTable(TImgStream& stream, std::vector<TDcxPage>& pages);
// True when the stream holds a DCX file whose offsets all lie inside it.
bool DcxCheck(TImgStream& stream);
// Number of pages of the DCX file in Stream; 0 when it is not one.
int DcxPageCount(TImgStream& stream);

// Reads page Params.DcxImageIndex (clamped to the pages there are and stored back in
// ImageIndex); ImageCount = the number of pages.
void DcxRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly);
// Inserts Bitmap as a PCX page at Params.DcxImageIndex into the DCX file in Stream (an empty
// stream: a new file), the pages after it moving back, and rewrites the whole stream. An index
// beyond the last page appends the page.
void DcxWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Opens the DCX file in Stream (or an empty stream: a new file with a table of 1024 slots) for
// pages added at its end; nullptr when it is no DCX file or its table has no free slot.
std::unique_ptr<TImgPageAppender> DcxOpenPages(TImgStream& stream, TProgressRec& progress);

// Content tests (dcx_probe.cpp).
bool DcxHasPageTable(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kDcxProbes[] = {
    {1900, DcxHasPageTable},
};

inline constexpr TImgFormatDescriptor kDcxFormat{
    .Id = kImgFmtDcx,
    .Name = "Multipage PCX",
    .Extensions = "DCX",
    .Probes = kDcxProbes,
    .Read = DcxRead,
    .Write = DcxWrite,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .Append = DcxWrite,
    .OpenPages = DcxOpenPages,
    .CountPages = DcxPageCount,
};

}  // namespace qm
