// The list of formats that have code. Adding a format: include its `<fmt>_codec.h` and add its
// descriptor to kFormats, one line each, so that codecs added on different branches merge
// without touching each other's lines. The registry, content detection, the output-format list
// and the front ends' file filters are built from this list.
#include "io/codec_table.h"

#include <vector>

#include "io/format_registry.h"

#include "codecs/avif/avif_codec.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/dcx/dcx_codec.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/heif/heif_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jxl/jxl_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/pdf/pdf_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/pnm/pnm_codec.h"
#include "codecs/ps/ps_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/raw/raw_codec.h"
#include "codecs/tga/tga_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/wbmp/wbmp_codec.h"
#include "codecs/webp/webp_codec.h"

namespace qm {
namespace {

// In the order of the format registry: the first format listing an extension owns it. One line
// per format, so that formats added on different branches merge without touching each other.
// clang-format off
constexpr const TImgFormatDescriptor* kFormats[] = {
    &kTiffFormat,
    &kGifFormat,
    &kJpegFormat,
    &kPcxFormat,
    &kBmpFormat,
    &kIcoFormat,
    &kCurFormat,
    &kPngFormat,
    &kTgaFormat,
    &kPnmFormat,
    &kWbmpFormat,
    &kJp2Format,
    &kJ2kFormat,
    &kPsFormat,
    &kPdfFormat,
    &kDcxFormat,
    &kPsdFormat,
    &kWebpFormat,
    &kAvifFormat,
    &kHeifFormat,
    &kJxlFormat,
    &kRawFormat,
};
// clang-format on

// Writer and appender rows, built once from the descriptors so that callers may keep pointers.
struct TRowTables {
    std::vector<TImgWriterRow> Writers, Appenders;
    TRowTables() {
        for (const TImgFormatDescriptor* d : kFormats) {
            if (d->Write) Writers.push_back({d->Id, d->Write, d->WriteInput});
            if (d->Append) Appenders.push_back({d->Id, d->Append, d->WriteInput});
        }
    }
};
const TRowTables& Rows() {
    static const TRowTables rows;
    return rows;
}
const TImgWriterRow* FindRow(const std::vector<TImgWriterRow>& rows, int id) {
    for (const TImgWriterRow& r : rows)
        if (r.Id == id) return &r;
    return nullptr;
}

}  // namespace

const TImgFormatDescriptor* const* ImgFormatDescriptors(size_t& count) {
    count = std::size(kFormats);
    return kFormats;
}

const TImgFormatDescriptor* ImgFormatDescriptor(int id) {
    if (id <= 0) return nullptr;
    for (const TImgFormatDescriptor* d : kFormats)
        if (d->Id == id) return d;
    return nullptr;
}

TProfileTarget ImgProfileTarget(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    TProfileTarget target;
    if (d) {
        target.Carries = d->CarriesProfile;
        target.MatrixShaperOnly = d->MatrixProfileOnly;
        target.RgbInput =
            d->WriteInput == TImgWriterInput::RgbOrBlackWhite || d->BeginDocument != nullptr;
    }
    return target;
}

void ImgMatchProfileToWriter(TImgBitmap& bitmap, int id) {
    MatchProfileToOutput(bitmap, ImgProfileTarget(id));
}

TImgReadProc ImgReaderFor(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->Read : nullptr;
}
const TImgWriterRow* ImgWriterFor(int id) {
    return FindRow(Rows().Writers, id);
}
const TImgAppendRow* ImgAppenderFor(int id) {
    return FindRow(Rows().Appenders, id);
}
TImgPageCountProc ImgPageCounterFor(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->CountPages : nullptr;
}
TImgDocumentProc ImgDocumentWriterFor(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->BeginDocument : nullptr;
}

TImgPageAppenderProc ImgPageAppenderFor(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->OpenPages : nullptr;
}
TImgMultiWriteProc ImgMultiWriterFor(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->WriteMulti : nullptr;
}
TImgExifInsertProc ImgExifInserterFor(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->InsertExif : nullptr;
}

}  // namespace qm
