/*
 * Connects the JPEG library to the program's streams. Fatal library errors are turned into a
 * stored message plus a longjmp back into one of the Try* wrappers, which then returns false. A
 * progress monitor caps the number of progressive scans. The source manager feeds stream bytes
 * through a caller-supplied buffer and replaces a truncated end with an end-of-image marker. The
 * destination manager flushes the buffer through CheckedWrite and turns a failed write into a
 * fatal error. InitErrorMgr must run before any Try* call, because both the create calls and the
 * guard read cinfo->err.
 */
#include "codecs/jpeg/jpeg_lib.h"

#include <cstring>

#include "io/progress.h"
#include "io/stream.h"

#include <jerror.h>

namespace qm::jpeg {

namespace {

// ---- error manager ----

void ErrorExit(j_common_ptr cinfo) {
    // The cast holds because pub is the first member and InitErrorMgr points cinfo->err at it.
    auto* err = reinterpret_cast<TErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    err->failed = true;
    // Callers read failed and tooFewScanlines after the Try* returns false to choose how to report
    // the error.
    err->tooFewScanlines = cinfo->err->msg_code == JERR_TOO_LITTLE_DATA;
    // Lands in the setjmp of the Try* that is currently running, which then returns false.
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the library can step over) are counted, never shown.
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    // A negative level is a warning; trace levels (zero and above) are ignored entirely.
    if (msgLevel < 0) cinfo->err->num_warnings++;
}

// Left empty so that the library never prints to the console.
void OutputMessage(j_common_ptr) {}

// The library calls this between passes. Past kMaxScans it fails the same way ErrorExit does: scan
// 501 stops the decode.
void ScanLimitMonitor(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxScans) return;
    auto* err = reinterpret_cast<TErrorMgr*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "Too many scans (more than %d)", kMaxScans);
    err->failed = true;
    err->tooFewScanlines = false;
    std::longjmp(err->jump, 1);
}

// ---- source manager ----
// The callbacks below may end in a fatal error (a longjmp through them); the stream calls that
// could throw are kept in separate noexcept helpers so these frames hold no C++ objects.

int64_t ReadSome(TSourceMgr* src) noexcept {
    try {
        // An exception is reported as zero bytes read, which FillInputBuffer treats as the end of
        // the data.
        return src->stream->Read(src->buffer, static_cast<int64_t>(kBufferSize));
    } catch (...) {
        return 0;
    }
}

void SkipStream(TSourceMgr* src, int64_t count) noexcept {
    try {
        TImgStream& s = *src->stream;
        const int64_t target = s.Position() + count;
        const int64_t size = s.Size();
        // Clamping to the size keeps seeks inside the stream; the next fill then reads nothing and
        // supplies the end marker.
        s.Seek(target < size ? target : size);
    } catch (...) {
    }
}

void InitSourceCb(j_decompress_ptr cinfo) {
    // Lets FillInputBuffer tell an empty input from a truncated one.
    reinterpret_cast<TSourceMgr*>(cinfo->src)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
    int64_t n = ReadSome(src);
    if (n <= 0) {
        // ERREXIT does not return; an input with no bytes at all is a fatal error.
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // Premature end: supply an end-of-image marker so the library finishes what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
        src->hitEnd = true;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    src->startOfFile = false;
    return TRUE;
}

// Skips that fit the buffer only move the pointer. Larger ones empty the buffer and seek past the
// rest, e.g. 100 bytes buffered and 250 requested seeks 150 further.
void SkipInputData(j_decompress_ptr cinfo, long numBytes) {
    if (numBytes <= 0) return;
    auto* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
    const size_t want = static_cast<size_t>(numBytes);
    if (want <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += want;
        src->pub.bytes_in_buffer -= want;
        return;
    }
    const int64_t rest = static_cast<int64_t>(want - src->pub.bytes_in_buffer);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 0;
    SkipStream(src, rest);
}

void TermSource(j_decompress_ptr) {}

// ---- destination manager ----

bool WriteSome(TDestMgr* dst, size_t count) noexcept {
    try {
        // Exceptions from the write are caught here, because throwing out of a noexcept function
        // would terminate the program.
        return CheckedWrite(*dst->stream, dst->buffer, static_cast<int64_t>(count), *dst->progress);
    } catch (...) {
        // Abort is guarded too, since it may throw inside the noexcept frame.
        try {
            dst->progress->Abort("JPEG: write failed");
        } catch (...) {
        }
        return false;
    }
}

void InitDestCb(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TDestMgr*>(cinfo->dest);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // The library calls this only when the whole buffer is full, so all kBufferSize bytes are
    // flushed.
    if (!WriteSome(dst, kBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // Flushes the partly filled last buffer once compression finishes.
    const size_t used = kBufferSize - dst->pub.free_in_buffer;
    if (used > 0 && !WriteSome(dst, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferSize;
}

}  // namespace

void InitErrorMgr(j_common_ptr common, TErrorMgr& err) {
    // Library defaults go in first, then the three hooks are overridden.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.message[0] = '\0';
    err.failed = false;
    err.tooFewScanlines = false;
    common->err = &err.pub;
}

void InitScanLimit(j_decompress_ptr cinfo, jpeg_progress_mgr& mgr) {
    // Zeroing leaves the pass counters cleared; only the monitor callback is set.
    std::memset(&mgr, 0, sizeof mgr);
    mgr.progress_monitor = ScanLimitMonitor;
    cinfo->progress = &mgr;
}

void InitSource(j_decompress_ptr cinfo, TSourceMgr& src, TImgStream& stream, uint8_t* buffer) {
    src.pub.init_source = InitSourceCb;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    // An empty buffer makes the library call FillInputBuffer on its first read.
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    src.stream = &stream;
    src.buffer = buffer;
    src.startOfFile = true;
    src.hitEnd = false;
    cinfo->src = &src.pub;
}

void InitDest(j_compress_ptr cinfo, TDestMgr& dst, TImgStream& stream, TProgressRec& progress,
              uint8_t* buffer) {
    dst.pub.init_destination = InitDestCb;
    dst.pub.empty_output_buffer = EmptyOutputBuffer;
    dst.pub.term_destination = TermDestination;
    dst.stream = &stream;
    dst.progress = &progress;
    dst.buffer = buffer;
    cinfo->dest = &dst.pub;
}

// ---- guarded calls ----
// Each function below is the target of the library's longjmp for the call it makes. They hold
// only plain values, and nothing assigned after setjmp is read after the jump.

#define QM_JPEG_GUARD(cinfo)                                          \
    TErrorMgr* guardErr = reinterpret_cast<TErrorMgr*>((cinfo)->err); \
    if (setjmp(guardErr->jump)) return false

bool TryCreateDecompress(j_decompress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    jpeg_create_decompress(cinfo);
    // Set after creation, because the memory manager exists only once create has run.
    cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
    return true;
}

bool TrySaveMarkers(j_decompress_ptr cinfo, unsigned lengthLimit) {
    QM_JPEG_GUARD(cinfo);
    jpeg_save_markers(cinfo, JPEG_COM, lengthLimit);
    // Covers APP0 through APP15 by offset from APP0.
    for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, lengthLimit);
    return true;
}

bool TryReadHeader(j_decompress_ptr cinfo, bool requireImage, int* result) {
    QM_JPEG_GUARD(cinfo);
    *result = jpeg_read_header(cinfo, requireImage ? TRUE : FALSE);
    return true;
}

bool TryCalcOutputDimensions(j_decompress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

bool TryStartDecompress(j_decompress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    jpeg_start_decompress(cinfo);
    return true;
}

bool TryReadScanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION maxRows,
                      JDIMENSION* got) {
    QM_JPEG_GUARD(cinfo);
    *got = jpeg_read_scanlines(cinfo, rows, maxRows);
    return true;
}

bool TryFinishDecompress(j_decompress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    jpeg_finish_decompress(cinfo);
    return true;
}

bool TryCreateCompress(j_compress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    jpeg_create_compress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
    return true;
}

bool TrySetupCompress(j_compress_ptr cinfo, const TCompressSetup* setup) {
    QM_JPEG_GUARD(cinfo);
    cinfo->image_width = static_cast<JDIMENSION>(setup->width);
    cinfo->image_height = static_cast<JDIMENSION>(setup->height);
    cinfo->input_components = setup->inputComponents;
    cinfo->in_color_space = setup->inColorSpace;
    // Defaults depend on in_color_space, so it is set first. Colorspace, quality and the other
    // fields then override those defaults.
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, setup->storedColorSpace);
    jpeg_set_quality(cinfo, setup->quality, TRUE);
    cinfo->dct_method = setup->dctMethod;
    cinfo->optimize_coding = setup->optimizeCoding ? TRUE : FALSE;
    cinfo->smoothing_factor = setup->smoothing;
    // Chroma stays at 1×1, so the luma factors alone set the subsampling: lumaH = lumaV = 2 gives
    // 4:2:0.
    if (setup->storedColorSpace == JCS_YCbCr) {
        cinfo->comp_info[0].h_samp_factor = setup->lumaH;
        cinfo->comp_info[0].v_samp_factor = setup->lumaV;
        for (int c = 1; c < 3; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    }
    if (setup->forceJfif) cinfo->write_JFIF_header = TRUE;
    // Density unit 1 means dots per inch in the JFIF header.
    cinfo->density_unit = 1;
    cinfo->X_density = static_cast<UINT16>(setup->densityX);
    cinfo->Y_density = static_cast<UINT16>(setup->densityY);
    // The scan script is built for the components already chosen, so progression comes last.
    if (setup->progressive) jpeg_simple_progression(cinfo);
    return true;
}

bool TryStartCompress(j_compress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    // TRUE writes a complete set of tables into the file.
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

bool TryWriteMarker(j_compress_ptr cinfo, int marker, const uint8_t* data, unsigned length) {
    QM_JPEG_GUARD(cinfo);
    // Markers are accepted only after start-compress and before the first scanline.
    jpeg_write_marker(cinfo, marker, data, length);
    return true;
}

bool TryWriteScanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count) {
    QM_JPEG_GUARD(cinfo);
    jpeg_write_scanlines(cinfo, rows, count);
    return true;
}

bool TryFinishCompress(j_compress_ptr cinfo) {
    QM_JPEG_GUARD(cinfo);
    jpeg_finish_compress(cinfo);
    return true;
}

#undef QM_JPEG_GUARD

}  // namespace qm::jpeg
