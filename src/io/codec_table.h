// The dispatcher's codec tables, indexed by format id. A codec is a set of plain functions in its
// own folder; it plugs in by exporting one TImgFormatDescriptor from its `<fmt>_codec.h` and
// adding that descriptor to the list in codec_table.cpp. Nothing else changes: the registry's
// CanRead/CanWrite, the dispatcher, the pipeline and the driver ask the descriptor, and the codec
// contract test (tests/io/codec_contract_test.cpp) checks every listed format. Entry points are
// named <Fmt>ReadImage / <Fmt>WriteImage; sizes and counts from a file are checked with
// io/limits.h, multi-byte fields read with io/byte_order.h.
//
// Contract for every procedure below (the abort-flag contract):
//  - never throw, never show anything; on bad data, an unsupported variant, a short write or a
//    failed allocation call progress.Abort("FMT: short reason") and return;
//  - the stream's current position is the start of the file (the dispatcher may hand a view that
//    starts after a 12-byte stream header); readers treat it as offset 0 of the file;
//  - report progress per row through progress.Report and stop when progress.Aborted().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "io/content_probe.h"
#include "proc/colour_profile.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads the page Params.ImageIndex into Bitmap (nothing is decoded when ParamsOnly: only the
// size, bits, resolution, page count and metadata of Params are set).
using TImgReadProc = void (*)(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                              TProgressRec& progress, bool paramsOnly);
// What a reader may keep between loads of one file by one I/O object (the composed canvas of an
// animation, so that frame k + 1 goes on from frame k). The I/O object drops it when it loads
// another file, or the file changed.
class TImgReaderState {
  public:
    virtual ~TImgReaderState() = default;
};
// A reader with such a state (it may take, keep or replace State).
using TImgReadKeptProc = void (*)(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                                  TProgressRec& progress, bool paramsOnly,
                                  std::unique_ptr<TImgReaderState>& state);
// Writes Bitmap as one file.
using TImgWriteProc = void (*)(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                               TProgressRec& progress);
// Inserts Bitmap as page Params.ImageIndex into the existing file open read-write in Stream
// (TIFF, DCX).
using TImgAppendProc = void (*)(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                                TProgressRec& progress);
// Number of pages of the file in Stream; 0 when it cannot be read. Must not throw.
using TImgPageCountProc = int (*)(TImgStream& stream);

// What a writer accepts; the dispatcher prepares the attached bitmap in place before the call.
enum class TImgWriterInput : uint8_t {
    Any,              // the writer handles every pixel format itself
    RgbOrBlackWhite,  // everything except img1g and img24RGB becomes img24RGB first
};

// An open multi-page document (PostScript, PDF) between Begin...Document and End...Document.
// It writes to the stream given at creation, which the I/O object owns and keeps open until End.
class TImgDocumentWriter {
  public:
    virtual ~TImgDocumentWriter() = default;
    // Adds one page from Bitmap (img1g or img24RGB; the dispatcher converts others first).
    virtual void AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) = 0;
    // Adds one page whose picture is the baseline or progressive 8-bit JPEG stream Jpeg (Width x
    // Height, Components 1 for grey or 3 for colour), stored as it is. False when this document
    // cannot hold JPEG data unchanged (the caller then decodes it and calls AddPage).
    virtual bool AddJpegPage(const std::vector<uint8_t>& /*jpeg*/, int /*width*/, int /*height*/,
                             int /*components*/, TIOParams& /*params*/,
                             TProgressRec& /*progress*/) {
        return false;
    }
    // Writes the document's closing structures; called exactly once.
    virtual void End(TIOParams& params, TProgressRec& progress) = 0;
};
// Whether a document written under Params stores colour pages as JPEG data, so that AddJpegPage
// may take a JPEG source's data as it is.
using TImgJpegPagesProc = bool (*)(const TIOParams& params);
using TImgDocumentProc = std::unique_ptr<TImgDocumentWriter> (*)(TImgStream& stream,
                                                                 TIOParams& params,
                                                                 TProgressRec& progress);

// A multi-page file (TIFF, DCX) open for pages added at its end, one at a time, without copying
// the pages already there. The file is complete after every page, so a run that stops keeps what
// was written; a page that fails leaves the file as it was before it.
class TImgPageAppender {
  public:
    virtual ~TImgPageAppender() = default;
    // Adds Bitmap as the last page (the dispatcher prepares it as for the format's writer).
    virtual void AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) = 0;
    virtual int PageCount() const = 0;
};
// Opens the file in Stream (read-write) for appending; an empty stream becomes a new file with
// its first page. nullptr (abort flag set) when the stream holds no file of the format.
using TImgPageAppenderProc = std::unique_ptr<TImgPageAppender> (*)(TImgStream& stream,
                                                                   TProgressRec& progress);

// One image of a multi-image file (merged icons).
struct TImgMultiImage {
    TImgBitmap* Bitmap = nullptr;
    TIOParams* Params = nullptr;
};
// Writes every image of Images into one file (ICO).
using TImgMultiWriteProc = void (*)(TImgStream& stream, std::vector<TImgMultiImage>& images,
                                    TProgressRec& progress);

// A reader of one page as 24-bit rows (blue, green, red), top row first, for pages converted band
// by band without holding the whole picture.
class TImgRowReader {
  public:
    enum class TOpen {
        Started,          // rows can be read
        Failed,           // the file cannot be read (abort flag and reason set)
        NeedsWholeImage,  // this file or these parameters need the whole-page reader
    };
    virtual ~TImgRowReader() = default;
    // Reads the header from Stream (which must outlive the reader) and fills Params as the
    // whole-page reader would.
    virtual TOpen Open(TImgStream& stream, TIOParams& params, TProgressRec& progress) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual const std::vector<uint8_t>& IccProfile() const = 0;
    // Decodes the next Count rows (3 x Width bytes each) into Rows. False (abort flag set) on an
    // error or missing rows.
    virtual bool ReadRows(uint8_t* const* rows, int count) = 0;
};
using TImgRowReaderProc = std::unique_ptr<TImgRowReader> (*)();

// Row Y of a picture written band by band (3 x width bytes, blue, green, red); asked for once
// each, top row first.
using TImgRowSource = std::function<const uint8_t*(int y)>;
// Writes the file the format's writer would write for a Width x Height img24RGB picture without
// alpha whose rows come from RowOf.
using TImgRowWriteProc = void (*)(TImgStream& stream, int width, int height, TIOParams& params,
                                  TProgressRec& progress, const TImgRowSource& rowOf);
// Whether the row writer makes the same file as the writer under Params (nullptr: always).
using TImgRowWriteAcceptsProc = bool (*)(const TIOParams& params);

// Writes the JPEG file Jpeg as a file of the format that keeps its coded data unchanged, so that
// the JPEG file can be rebuilt from it byte for byte (abort flag set when this file cannot).
using TImgFromJpegProc = void (*)(TImgStream& stream, const std::vector<uint8_t>& jpeg,
                                  TIOParams& params, TProgressRec& progress);

// Whether a page with this header (as ReadParams leaves it) is read in the file's own layout
// (TIOParams::NativePixelFormat) when it is written back in its own format, so that the depth or
// palette the writer can keep reaches it.
using TImgNativeWhenKeptProc = bool (*)(const TIOParams& header);

// Rewrites the JPEG file Jpeg into Out so that it carries the EXIF block of Params; false (Out
// untouched) when Jpeg is not a valid marker sequence or has no APP0/APP1 marker.
using TImgExifInsertProc = bool (*)(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out,
                                    const TIOParams& params);

// A quarter turn or flip of a picture, or both (the eight ways a picture can lie).
enum class TImgTurn : uint8_t {
    None,
    FlipHorizontal,  // the left column becomes the right column
    FlipVertical,    // the top row becomes the bottom row
    Transpose,       // mirrored across the diagonal from the top-left corner
    Transverse,      // mirrored across the diagonal from the top-right corner
    Clockwise90,
    Rotate180,
    Clockwise270,  // a quarter turn counter-clockwise
};

// Writes the JPEG file Jpeg turned by Turn without decoding it (its DCT blocks are moved), as a
// JPEG file whose markers are those the format's writer writes under Params (density, ICC
// profile; no other metadata). Edge blocks that a turn cannot move (a size that is not a whole
// number of MCU blocks) make it fail, or, with Trim, are dropped, and the picture is that much
// smaller. Abort flag set when this file cannot be turned so (arithmetic coding, CMYK, 12-bit).
using TImgLosslessTurnProc = void (*)(TImgStream& stream, const std::vector<uint8_t>& jpeg,
                                      TImgTurn turn, bool trim, TIOParams& params,
                                      TProgressRec& progress);

// How much of an alpha channel a writer stores.
enum class TImgAlphaKept : uint8_t {
    None,    // none: transparency is flattened onto the background first
    Binary,  // one transparent colour: pixels at least half opaque stay visible, the rest vanish
    Full,    // every alpha value
};
// What a writer keeps of an alpha channel, by the colour depth it is asked to write.
struct TImgAlphaByDepth {
    TImgAlphaKept BlackWhite = TImgAlphaKept::None;
    TImgAlphaKept Reduced = TImgAlphaKept::None;  // grey or a palette of up to 256 colours
    TImgAlphaKept TrueColor = TImgAlphaKept::None;
    constexpr bool Any() const {
        return TrueColor != TImgAlphaKept::None || Reduced != TImgAlphaKept::None;
    }
};

// Everything the rest of the program may ask about one file format. A codec's own header
// (`<fmt>_codec.h`) exports its descriptor; codec_table.cpp only lists them. A procedure left
// nullptr means the format cannot do that (a format is readable exactly when Read is set).
struct TImgFormatDescriptor {
    int Id = 0;             // format id of the registry (kImgFmt...)
    const char* Name = "";  // "TIFF Image": the registry's full name
    // Upper case, ";"-separated, no dots; the first is the one written.
    const char* Extensions = "";
    std::span<const TImgContentProbe>
        Probes{};  // content tests with their ranks (io/content_probe.h)
    TImgReadProc Read = nullptr;
    TImgReadKeptProc ReadKept = nullptr;  // Read with a state kept between loads
    TImgWriteProc Write = nullptr;
    TImgWriterInput WriteInput = TImgWriterInput::Any;  // what Write (and Append) accept
    TImgAppendProc Append = nullptr;                    // inserts a page into an existing file
    TImgPageAppenderProc OpenPages = nullptr;           // adds pages at the end of an open file
    TImgPageCountProc CountPages = nullptr;             // multi-page sources
    TImgDocumentProc BeginDocument = nullptr;           // PostScript, PDF
    TImgJpegPagesProc JpegPages = nullptr;              // ... keeping JPEG pages as they are
    TImgMultiWriteProc WriteMulti = nullptr;            // merged icons
    TImgExifInsertProc InsertExif = nullptr;            // EXIF into a finished file
    TImgFromJpegProc FromJpeg = nullptr;                // a JPEG file's data kept losslessly
    TImgLosslessTurnProc LosslessTurn = nullptr;        // a JPEG file turned without decoding
    TImgRowReaderProc OpenRows = nullptr;               // reads a page row by row
    TImgRowWriteProc WriteRows = nullptr;               // writes a picture row by row
    TImgRowWriteAcceptsProc WritesRows = nullptr;       // ... under these parameters
    TImgNativeWhenKeptProc NativeWhenKept = nullptr;    // ... own layout when kept
    const char* StreamHeaderTag = nullptr;  // tag of the 12-byte stream header block, if any
    TImgAlphaByDepth Alpha{};               // what the writer keeps of an alpha channel
    int MaxSide = 0;                        // largest width or height the writer takes; 0 = none
    // The reader takes TImageIO::Background in Params.PngBackground and leaves there the file's
    // own background colour, which the I/O object keeps.
    bool UsesBackground = false;
    bool CarriesProfile = false;  // the writer stores the ICC profile of the pixels
    // The writer stores the EXIF fields of Params (ExifInfo, when ExifPresent) with the written
    // picture's own sizes; formats without it may take EXIF through InsertExif afterwards.
    bool WritesExif = false;
    bool MatrixProfileOnly = false;  // ... but only a monochrome or matrix/curve profile
    // The reader decodes at 1/2, 1/4 or 1/8 of the stored size when Params.JpegScale asks (a
    // shrunk picture is then made from the reduced decode).
    bool ReadsReduced = false;
    // The file is one JPEG stream, which FromJpeg, LosslessTurn and AddJpegPage take as it is.
    bool JpegData = false;
    // The reader may give a smaller rendering of at least Params.RawWantedWidth x RawWantedHeight
    // when Params.RawUsePreview asks (camera raw files: the embedded preview).
    bool ReadsToSize = false;
};

// Every format with code, in registry order.
const TImgFormatDescriptor* const* ImgFormatDescriptors(size_t& count);
// The descriptor of Id, nullptr when no code exists for it.
const TImgFormatDescriptor* ImgFormatDescriptor(int id);

// Row views kept for the dispatcher's callers.
struct TImgWriterRow {
    int Id;
    TImgWriteProc Proc;
    TImgWriterInput Input;
};
using TImgAppendRow = TImgWriterRow;

// Makes Bitmap's colour profile fit the writer of format Id: kept where that file holds it and it
// describes the pixels the writer is given, otherwise the pixels are converted to sRGB and the
// profile dropped (a profile that cannot be used is dropped, the pixels left as they are).
void ImgMatchProfileToWriter(TImgBitmap& bitmap, int id);
// How the writer of format Id takes a profile.
TProfileTarget ImgProfileTarget(int id);

// Lookups by format id (nullptr when the format has no row).
TImgReadProc ImgReaderFor(int id);
const TImgWriterRow* ImgWriterFor(int id);
const TImgAppendRow* ImgAppenderFor(int id);
TImgPageCountProc ImgPageCounterFor(int id);
TImgDocumentProc ImgDocumentWriterFor(int id);
TImgPageAppenderProc ImgPageAppenderFor(int id);
TImgMultiWriteProc ImgMultiWriterFor(int id);
TImgExifInsertProc ImgExifInserterFor(int id);

}  // namespace qm
