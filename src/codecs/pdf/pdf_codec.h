// PDF 1.4 writer: one image per page, single files and merged documents through begin/add/end.
// The document is kept as a list of objects (page data waits in an anonymous temporary file) and
// written at the end in one pass with a cross-reference table of the actual byte positions.
#pragma once

#include <memory>
#include <string>

#include "io/codec_table.h"
#include "io/compression.h"
#include "io/format_registry.h"
#include "io/io_params.h"

namespace qm {

// Starts a document that will be written to Stream when it ends.
std::unique_ptr<TImgDocumentWriter> PdfBeginDocument(TImgStream& stream, TIOParams& params,
                                                     TProgressRec& progress);

// A PDF literal string "(...)" of Text (UTF-8): pure ASCII is written as it is, anything else as
// UTF-16BE with a byte-order mark; "(", ")", "\" and the control characters b t n f r escaped.
std::string PdfStringLiteral(const std::string& text);

// Colour pages are stored as JPEG data under these parameters.
inline bool PdfJpegPages(const TIOParams& params) {
    return params.PdfCompression == pdcJpeg;
}

inline constexpr TImgFormatDescriptor kPdfFormat{
    .Id = kImgFmtPdf,
    .Name = "Adobe PDF",
    .Extensions = "PDF",
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .BeginDocument = PdfBeginDocument,
    .JpegPages = PdfJpegPages,
};

}  // namespace qm
