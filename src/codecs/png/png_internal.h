// Shared glue between the PNG reader, the writer and libpng: the error and warning callbacks and
// the owners of the library's structures.
//
// libpng reports fatal errors by calling our error callback, which must not return: it records the
// message and jumps back (longjmp) to the setjmp point of the small C-style function that made the
// library call. Those functions hold no C++ objects with destructors, and neither do the callbacks
// at the moment they raise an error, so no destructor is ever skipped by the jump.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>

#include "io/stream.h"

namespace qm::png_detail {

// Plain data shared with the callbacks through the library's error and I/O pointers.
struct TPngGlue {
    TImgStream* stream = nullptr;
    char message[160] = {};  // last error text of the library
    bool failed = false;     // the error callback ran
    bool shortIO = false;    // a read came back short or a write was not taken whole
    bool ioException = false;
    // Chunk framing of the bytes read so far (signature, then length + type, data, CRC per
    // chunk): lets the read callback refuse a chunk whose declared length runs past the end of
    // the stream before the library allocates a buffer for it.
    int framePhase = 0;     // 0 signature, 1 chunk header, 2 chunk data and CRC
    int64_t frameLeft = 8;  // bytes left in the current phase
    uint8_t header[8] = {};
};

inline void SetMessage(TPngGlue& g, const char* msg) {
    std::strncpy(g.message, msg ? msg : "unknown error", sizeof(g.message) - 1);
    g.message[sizeof(g.message) - 1] = '\0';
}

// Error callback: record and jump back; never returns.
[[noreturn]] void ErrorFn(png_structp png, png_const_charp msg);
// Warnings are ignored.
void WarningFn(png_structp png, png_const_charp msg);

// True when Msg is the library's complaint about image data beyond the last row ("Extra compressed
// data"), possibly with a chunk prefix. That condition is tolerated: the rows read are kept.
bool IsExtraCompressedData(const char* msg);

// Owner of a read structure and its two info structures.
class TPngReadHandle {
  public:
    explicit TPngReadHandle(TPngGlue& glue);
    ~TPngReadHandle();
    TPngReadHandle(const TPngReadHandle&) = delete;
    TPngReadHandle& operator=(const TPngReadHandle&) = delete;
    bool Ok() const { return png != nullptr && info != nullptr && endInfo != nullptr; }

    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
};

// Owner of a write structure and its info structure.
class TPngWriteHandle {
  public:
    explicit TPngWriteHandle(TPngGlue& glue);
    ~TPngWriteHandle();
    TPngWriteHandle(const TPngWriteHandle&) = delete;
    TPngWriteHandle& operator=(const TPngWriteHandle&) = delete;
    bool Ok() const { return png != nullptr && info != nullptr; }

    png_structp png = nullptr;
    png_infop info = nullptr;
};

}  // namespace qm::png_detail
