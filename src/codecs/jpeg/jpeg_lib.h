// The thin layer between the JPEG library and our code: error manager, stream source and
// destination managers, and the guarded calls.
//
// Fatal library errors end in a longjmp. The jump targets live in the small Try* functions of
// jpeg_lib.cpp, whose frames (and the library's own frames and our callbacks between them and the
// error) hold no C++ objects with destructors, so no destructor is ever skipped. Each Try* returns
// false after a fatal error; the library object may then only be destroyed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <vector>

#include <jpeglib.h>

namespace qm {

class TImgStream;
struct TProgressRec;

namespace jpeg {

// Memory the library may take for its own work (mostly the whole-image coefficient buffers of
// progressive and multi-scan files). Baseline decoding needs a few MCU rows; 768 MB holds the
// coefficients of a progressive 4:2:0 photo of about 250 megapixels. A crafted header cannot make
// the library ask for more: it fails with "Backing store not supported" instead.
inline constexpr long kMaxLibraryMemory = 768L << 20;
// Scans a progressive file may have before the decode is refused (ordinary files have about ten;
// thousands of tiny scans are a known way to make a small file take minutes).
inline constexpr int kMaxScans = 500;
// Size of the read and write buffers between the library and the stream.
inline constexpr size_t kBufferSize = 65536;

struct TErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool failed;
    bool tooFewScanlines;  // the failure was "Application transferred too few scanlines"
};

struct TSourceMgr {
    jpeg_source_mgr pub;
    TImgStream* stream;
    uint8_t* buffer;
    bool startOfFile;
    bool hitEnd;  // the data ended early and an end-of-image marker was supplied
};

struct TDestMgr {
    jpeg_destination_mgr pub;
    TImgStream* stream;
    TProgressRec* progress;
    uint8_t* buffer;
};

// Sets up Err as Common's error manager: no output, warnings ignored, fatal errors jump.
void InitErrorMgr(j_common_ptr common, TErrorMgr& err);
// Progress monitor that refuses files with more than kMaxScans scans.
void InitScanLimit(j_decompress_ptr cinfo, jpeg_progress_mgr& mgr);
// Reads from Stream's current position through Buffer (kBufferSize bytes).
void InitSource(j_decompress_ptr cinfo, TSourceMgr& src, TImgStream& stream, uint8_t* buffer);
// Writes to Stream through Buffer (kBufferSize bytes); a short write is a fatal error.
void InitDest(j_compress_ptr cinfo, TDestMgr& dst, TImgStream& stream, TProgressRec& progress,
              uint8_t* buffer);

// ---- guarded calls: false after a fatal library error ----
bool TryCreateDecompress(j_decompress_ptr cinfo);
// Keeps COM and APP0..APP15 markers of up to LengthLimit bytes.
bool TrySaveMarkers(j_decompress_ptr cinfo, unsigned lengthLimit);
bool TryReadHeader(j_decompress_ptr cinfo, bool requireImage, int* result);
bool TryCalcOutputDimensions(j_decompress_ptr cinfo);
bool TryStartDecompress(j_decompress_ptr cinfo);
bool TryReadScanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION maxRows, JDIMENSION* got);
bool TryFinishDecompress(j_decompress_ptr cinfo);

// Encoder settings applied in one guarded call (plain values only).
struct TCompressSetup {
    int width;
    int height;
    J_COLOR_SPACE inColorSpace;
    int inputComponents;
    J_COLOR_SPACE storedColorSpace;
    int quality;
    J_DCT_METHOD dctMethod;
    bool optimizeCoding;
    int smoothing;
    int lumaH;  // sampling factors of component 0 for stored YCbCr
    int lumaV;
    bool forceJfif;  // write the JFIF header even where the library would not (CMYK)
    int densityX;
    int densityY;
    bool progressive;
};
bool TryCreateCompress(j_compress_ptr cinfo);
bool TrySetupCompress(j_compress_ptr cinfo, const TCompressSetup* setup);
bool TryStartCompress(j_compress_ptr cinfo);
bool TryWriteMarker(j_compress_ptr cinfo, int marker, const uint8_t* data, unsigned length);
bool TryWriteScanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count);
bool TryFinishCompress(j_compress_ptr cinfo);

}  // namespace jpeg
}  // namespace qm
