// The codec tables. Adding a format: include its header below and add its rows, one line per
// direction, each row in its own paragraph (a blank line before and after) so that codecs added
// on different branches merge without touching each other's lines.
#include "io/codec_table.h"

#include "io/format_registry.h"

#include "codecs/raster/wbmp_codec.h"

#include "codecs/raster/bmp_codec.h"

#include "codecs/lib/jpeg_exif.h"
#include "codecs/lib/jpeg_read.h"
#include "codecs/lib/jpeg_write.h"

#include "codecs/lib/png_codec.h"

namespace qm {
namespace {

// ---- readers: (stream, bitmap, params, progress, paramsOnly) ----
constexpr TImgReaderRow kReaders[] = {

    {kImgFmtWbmp, WbmpRead},

    {kImgFmtBmp, BmpReadImage},

    {kImgFmtJpeg, JpegReadImage},

    {kImgFmtPng, ReadPngStream},

};

// ---- writers: (stream, bitmap, params, progress) ----
constexpr TImgWriterRow kWriters[] = {

    {kImgFmtWbmp, WbmpWrite, TImgWriterInput::RgbOrBlackWhite},

    {kImgFmtBmp, BmpWriteImage, TImgWriterInput::Any},

    {kImgFmtJpeg, JpegWriteImage, TImgWriterInput::RgbOrBlackWhite},

    {kImgFmtPng, WritePngStream, TImgWriterInput::Any},

};

// ---- page inserters of multi-page files (TIFF, DCX) ----
constexpr TImgAppendRow kAppenders[] = {

    {0, nullptr, TImgWriterInput::Any},

};

// ---- page counters (TIFF, GIF, ICO, DCX) ----
constexpr TImgPageCountRow kPageCounters[] = {

    {0, nullptr},

};

// ---- open documents (PostScript, PDF) ----
constexpr TImgDocumentRow kDocuments[] = {

    {0, nullptr},

};

// ---- multi-image writers (merged ICO) ----
constexpr TImgMultiWriterRow kMultiWriters[] = {

    {0, nullptr},

};

// ---- EXIF insertion into finished files (JPEG) ----
constexpr TImgExifInsertRow kExifInserters[] = {

    {0, nullptr},

    {kImgFmtJpeg, JpegInsertExif},

};

template <typename Row, size_t N>
const Row* Find(const Row (&rows)[N], int id) {
    if (id <= 0) return nullptr;
    for (const Row& r : rows) {
        if (r.Id == id && r.Proc != nullptr) return &r;
    }
    return nullptr;
}

}  // namespace

TImgReadProc ImgReaderFor(int id) {
    const auto* r = Find(kReaders, id);
    return r ? r->Proc : nullptr;
}
const TImgWriterRow* ImgWriterFor(int id) { return Find(kWriters, id); }
const TImgAppendRow* ImgAppenderFor(int id) { return Find(kAppenders, id); }
TImgPageCountProc ImgPageCounterFor(int id) {
    const auto* r = Find(kPageCounters, id);
    return r ? r->Proc : nullptr;
}
TImgDocumentProc ImgDocumentWriterFor(int id) {
    const auto* r = Find(kDocuments, id);
    return r ? r->Proc : nullptr;
}
TImgMultiWriteProc ImgMultiWriterFor(int id) {
    const auto* r = Find(kMultiWriters, id);
    return r ? r->Proc : nullptr;
}
TImgExifInsertProc ImgExifInserterFor(int id) {
    const auto* r = Find(kExifInserters, id);
    return r ? r->Proc : nullptr;
}

}  // namespace qm
