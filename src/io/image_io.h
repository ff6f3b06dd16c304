// TImageIO: the I/O object. It is attached to a TImgBitmap, owns a TIOParams, loads a file into
// the bitmap by choosing the reader of the detected format and saves the bitmap by choosing the
// writer of the format given by the caller or by the file name's extension.
//
// Every operation starts by clearing the abort flag and ends by finishing: progress 100 through
// OnProgress, then OnFinishWork, exactly once per operation. Codec failures never throw: loads
// return false and saves leave Aborting() true; AbortReason() tells why. Failures to open or
// create a file propagate as EImgError.
//
// Saves never destroy an existing file on failure: the data goes to a temporary file in the
// target's folder which replaces the target only when the writer succeeded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/types.h"
#include "io/io_params.h"
#include "io/progress.h"

namespace qm {

enum class TImgTurn : uint8_t;  // io/codec_table.h

class TImgStream;
class TImgDocumentWriter;
class TImgPageAppender;
class TImgReaderState;
class TFileStream;
class TAtomicFileWriter;
enum class TImgWriterInput : uint8_t;

class TImageIO {
  public:
    using TProgressEvent = std::function<void(TImageIO& sender, int percent)>;
    using TNotifyEvent = std::function<void(TImageIO& sender)>;

    TImageIO();
    // Attached to Bitmap at once (nullptr = the own bitmap).
    explicit TImageIO(TImgBitmap* bitmap);
    // Ends an open PostScript or PDF document (the file is completed and kept).
    ~TImageIO();
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    // ---- properties ----
    TImgBitmap* AttachedBitmap() const { return bitmap_; }
    // nullptr goes back to the own bitmap.
    void SetAttachedBitmap(TImgBitmap* bitmap);
    TIOParams& Params() { return params_; }
    const TIOParams& Params() const { return params_; }
    // Abort flag of the current operation (true = failed or cancelled). A progress handler may
    // call SetAborting(true) to cancel; readers and writers stop at the next row.
    bool Aborting() const { return aborting_; }
    void SetAborting(bool v) { SetFailed(v); }
    // Short English reason of the last failure ("WBMP: width is zero"); empty when none.
    const std::string& AbortReason() const { return abortReason_; }
    bool NativePixelFormat() const { return params_.NativePixelFormat; }
    void SetNativePixelFormat(bool v) { params_.NativePixelFormat = v; }

    TProgressEvent OnProgress;  // (Sender, Percent)
    TNotifyEvent OnFinishWork;  // (Sender)
    // After a load with DpiX != DpiY, resample the image to equal resolutions.
    bool AutoAdjustDPI = false;
    // Stream saves prefix a 12-byte block (tag, zero, length) for the formats that have one.
    bool StreamHeaders = false;
    // Kept for completeness; there is no platform imaging service, the switch has no effect.
    bool WicFastLoading = false;
    // Colour used by some readers (PNG background).
    TRGB Background{255, 255, 255};

    // ---- loading ----
    // Extension first, then (ProbeContent) the format detected from the content.
    bool LoadImage(const std::filesystem::path& fileName, bool probeContent = true);
    // FileType 0 = detect from the content.
    bool LoadImageAs(const std::filesystem::path& fileName, int fileType);
    // Size, bits, resolution, page count and metadata without decoding pixels.
    bool ReadParams(const std::filesystem::path& fileName, bool useExtension);
    // Loads from Stream's current position; FileType 0 = detect from the content.
    bool LoadFromStream(TImgStream& stream, int fileType = 0);
    bool ReadParamsFromStream(TImgStream& stream, int fileType = 0);

    // ---- saving ----
    // FileType <= 0: by the save-extension table, else Params().FileType, else JPEG. Returns
    // !Aborting() (a save of an empty FileName does nothing and returns false).
    bool SaveImage(const std::filesystem::path& fileName, int fileType = 0);
    // Writes at Stream's current position; with StreamHeaders, behind the 12-byte block.
    bool SaveToStream(TImgStream& stream, int fileType);

    // ---- format entries the converter calls ----
    bool WriteTiff(const std::filesystem::path& fileName);
    // Inserts the attached bitmap as page Params().ImageIndex of an existing TIFF file. A missing
    // file throws EImgError.
    bool AppendTiffPage(const std::filesystem::path& fileName);
    bool WriteDcx(const std::filesystem::path& fileName);
    bool AppendDcxPage(const std::filesystem::path& fileName);
    // A merged TIFF or DCX file built page by page and kept open in between: Begin names it, each
    // Add writes the attached bitmap as its last page (the first page creates the file, replacing
    // an existing one only once that page is written), End closes it. The file on disk is
    // complete after every page, and a page that fails leaves it as it was. Begin while a file is
    // open ends the open one first.
    bool BeginTiffDocument(const std::filesystem::path& fileName);
    bool AddTiffPage();
    bool EndTiffDocument();
    bool BeginDcxDocument(const std::filesystem::path& fileName);
    bool AddDcxPage();
    bool EndDcxDocument();
    bool WriteWbmp(const std::filesystem::path& fileName);
    bool WritePng(const std::filesystem::path& fileName);
    bool ReadPng(const std::filesystem::path& fileName);
    // A PostScript / PDF document: Begin creates it, Add appends the attached bitmap as a page,
    // End completes the file. Begin while a document is open ends the open one first.
    bool BeginPsDocument(const std::filesystem::path& fileName);
    bool AddPsPage();
    bool EndPsDocument();
    bool BeginPdfDocument(const std::filesystem::path& fileName);
    bool AddPdfPage();
    bool EndPdfDocument();
    // A merged file of format Id, in the way its descriptor takes pages: a document (PDF,
    // PostScript) or a multi-page file (TIFF, DCX), as the calls above for that format.
    bool BeginMergedFile(const std::filesystem::path& fileName, int id);
    bool AddMergedPage(int id);
    bool EndMergedFile(int id);
    // Writes the JPEG file Jpeg as a file of format Id that keeps its coded data unchanged
    // (descriptor FromJpeg); replaces FileName only on success.
    bool SaveFromJpeg(const std::filesystem::path& fileName, int id,
                      const std::vector<uint8_t>& jpeg);
    // Writes the JPEG file Jpeg turned by Turn as a file of format Id without decoding it
    // (descriptor LosslessTurn; Trim drops the edge blocks a turn cannot move); replaces FileName
    // only on success.
    bool SaveLosslessTurn(const std::filesystem::path& fileName, int id,
                          const std::vector<uint8_t>& jpeg, TImgTurn turn, bool trim);
    // Adds a page to the open PostScript or PDF document whose picture is the JPEG stream Jpeg,
    // kept as it is (see TImgDocumentWriter::AddJpegPage). False with no page added when the
    // document cannot take it so.
    bool AddJpegDocumentPage(const std::vector<uint8_t>& jpeg, int width, int height,
                             int components);
    // Drops an open PostScript / PDF document without keeping its file (a document no page
    // could be added to).
    void AbandonDocument();
    // The system error (errno) of the last write into an open document or merged file that
    // failed, 0 when none: a full disk rather than a page the format cannot take.
    int DocumentWriteError() const { return writeError_; }
    // Rewrites the existing JPEG file so that it carries the EXIF block of Params().
    bool CopyExifIntoJpeg(const std::filesystem::path& fileName);

    // What a reader kept of the file it read last (the composed frames of an animation), handed
    // from one I/O object to the next so that reading page k+1 of a file after page k goes on
    // from page k. It is matched to the file's identity on every load, so it can only ever serve
    // the same file unchanged.
    struct TKeptReaderState {
        std::unique_ptr<TImgReaderState> State;
        std::string Key;
    };
    TKeptReaderState TakeReaderState();
    void AdoptReaderState(TKeptReaderState&& kept);

  private:
    void BeginOperation();
    // Clears the abort flag and reason before one reader or writer call.
    void BeginAttempt();
    // The only place the abort flag is written (besides the progress record that points at it).
    void SetFailed(bool failed);
    // Runs Call; a failed allocation inside becomes the abort reason "FMT: out of memory".
    void Guarded(TProgressRec& progress, int id, const std::function<void()>& call);
    // Replaces File's target when the operation succeeded, drops the data when it failed.
    void CommitOrDiscard(TAtomicFileWriter& file, int id);
    // Progress 100 (unless it was the last value reported), then OnFinishWork.
    void Finish();
    void Fail(const std::string& reason);
    TProgressRec MakeProgress();
    // KeepState: the reader may use and keep readerState_ (loads of a file by name).
    bool RunReader(TImgStream& stream, int id, bool paramsOnly, bool keepState = false);
    // Drops the kept reader state unless it belongs to FileName as it is now (format Id).
    void MatchReaderState(const std::filesystem::path& fileName, int id);
    bool LoadFileAs(const std::filesystem::path& fileName, int id);
    bool ReadFromStream(TImgStream& stream, int fileType, bool paramsOnly);
    void RunWriter(TImgStream& stream, int id);
    bool WriteFileAs(const std::filesystem::path& fileName, int id);
    bool AppendPage(const std::filesystem::path& fileName, int id);
    bool BeginDocument(const std::filesystem::path& fileName, int id);
    bool AddDocumentPage(int id);
    bool EndDocument(int id);
    // Ends an open document and keeps its file (used by Begin... and the destructor).
    void CloseDocument();
    bool BeginPageFile(const std::filesystem::path& fileName, int id);
    bool AddPageToFile(int id);
    bool EndPageFile(int id);
    void ClosePageFile();
    // Appends in place when the page goes after the last one; false when that cannot be done
    // (the caller then rebuilds the file).
    bool AppendInPlace(const std::filesystem::path& fileName, int id);
    void PrepareForWriter(TImgWriterInput writerInput);

    TImgBitmap ownBitmap_;
    TImgBitmap* bitmap_ = &ownBitmap_;
    TIOParams params_;
    bool aborting_ = false;
    std::string abortReason_;
    int lastPercent_ = -1;
    int writeError_ = 0;  // see DocumentWriteError

    // Open PostScript / PDF document.
    int docId_ = 0;
    std::unique_ptr<TAtomicFileWriter> docFile_;
    std::unique_ptr<TImgDocumentWriter> docWriter_;

    // What the last reader kept of the file it read (see TImgReaderState), and that file.
    std::unique_ptr<TImgReaderState> readerState_;
    std::string readerStateKey_;

    // Open merged TIFF / DCX file.
    int pageFileId_ = 0;
    std::filesystem::path pageFileName_;
    std::unique_ptr<TFileStream> pageFile_;
    std::unique_ptr<TImgPageAppender> appender_;
};

}  // namespace qm
