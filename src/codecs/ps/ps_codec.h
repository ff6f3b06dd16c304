// Level 2 PostScript writer with document structuring comments: one image per page, fitted to
// the paper at its top-left corner. Written as it goes; the page count in the header is
// rewritten in place as pages are added.
#pragma once

#include <memory>
#include <string>

#include "io/codec_table.h"
#include "io/compression.h"
#include "io/format_registry.h"
#include "io/io_params.h"

namespace qm {

// Writes the header to Stream and returns the open document.
std::unique_ptr<TImgDocumentWriter> PsBeginDocument(TImgStream& stream, TIOParams& params,
                                                    TProgressRec& progress);

// Title as it goes after "%%Title: ": plain printable ASCII as it is, anything else (line breaks,
// control or non-ASCII bytes, parentheses, backslashes) as a PostScript string "(...)" with octal
// escapes, so a title can never start a new comment line or leave the header.
std::string PsTitleText(const std::string& title);

// Colour pages are stored as JPEG data under these parameters.
inline bool PsJpegPages(const TIOParams& params) {
    return params.PsCompression == pscJpeg;
}

inline constexpr TImgFormatDescriptor kPsFormat{
    .Id = kImgFmtPs,
    .Name = "PostScript",
    .Extensions = "PS;EPS",
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .BeginDocument = PsBeginDocument,
    .JpegPages = PsJpegPages,
};

}  // namespace qm
