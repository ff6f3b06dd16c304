/*
 * Connects libpng to the program's streams. The read and write callbacks move bytes through
 * TImgStream and turn a short transfer or a thrown exception into png_error. The error callback
 * marks the glue as failed and longjmps back to the caller's setjmp point. The handles create the
 * library structures and release them, even when they are only partly built.
 */
#include "codecs/png/png_internal.h"

namespace qm::png_detail {

void ErrorFn(png_structp png, png_const_charp msg) {
    auto* g = static_cast<TPngGlue*>(png_get_error_ptr(png));
    if (g) {
        g->failed = true;
        // A short transfer or a stream exception has already stored a more precise message, so the
        // library's generic "Read Error" or "Write Error" text must not replace it.
        if (!g->shortIO && !g->ioException) SetMessage(*g, msg);
    }
    png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) {}

bool IsExtraCompressedData(const char* msg) {
    // Newer libraries word the same condition "Too much image data".
    return msg != nullptr && (std::strstr(msg, "Extra compressed data") != nullptr ||
                              std::strstr(msg, "Too much image data") != nullptr);
}

namespace {

// Follows the chunk framing over N bytes just read; false when a chunk header declares more data
// than the stream still holds.
bool TrackFraming(TPngGlue& g, const uint8_t* data, int64_t n) {
    // Example: framing starts in phase 0 with 8 bytes left. A 13-byte read uses those 8 signature
    // bytes and moves to phase 1 with 8 left. It then copies 5 header bytes and stops with 3 still
    // owed.
    while (n > 0) {
        const int64_t take = n < g.frameLeft ? n : g.frameLeft;
        if (g.framePhase == 1)
            std::memcpy(g.header + (8 - g.frameLeft), data, static_cast<size_t>(take));
        data += take;
        n -= take;
        g.frameLeft -= take;
        if (g.frameLeft > 0) break;
        if (g.framePhase == 1) {
            // The chunk length is the big-endian first word of the 8-byte header. The type word
            // follows it and is not needed here.
            const uint32_t len = (uint32_t(g.header[0]) << 24) | (uint32_t(g.header[1]) << 16) |
                                 (uint32_t(g.header[2]) << 8) | uint32_t(g.header[3]);
            // Bytes of this chunk not yet read: what is left of this read plus the stream.
            if (int64_t(len) + 4 > n + g.stream->Remaining()) return false;
            g.framePhase = 2;
            // Data plus the 4-byte CRC, after which the next chunk header begins.
            g.frameLeft = int64_t(len) + 4;
        } else {
            g.framePhase = 1;
            g.frameLeft = 8;
        }
    }
    return true;
}

void ReadFn(png_structp png, png_bytep data, size_t length) {
    auto* g = static_cast<TPngGlue*>(png_get_io_ptr(png));
    int64_t got = -1;
    try {
        got = g->stream->Read(data, static_cast<int64_t>(length));
    } catch (...) {
        g->ioException = true;
        SetMessage(*g, "stream read failed");
    }
    // After an exception got stays -1, so the comparison fails. Framing is tracked only on
    // complete reads.
    if (got != static_cast<int64_t>(length) || !TrackFraming(*g, data, got)) {
        if (!g->ioException) {
            g->shortIO = true;
            SetMessage(*g, "unexpected end of file");
        }
        png_error(png, "Read Error");
    }
}

void WriteFn(png_structp png, png_bytep data, size_t length) {
    auto* g = static_cast<TPngGlue*>(png_get_io_ptr(png));
    int64_t put = -1;
    try {
        put = g->stream->Write(data, static_cast<int64_t>(length));
    } catch (...) {
        g->ioException = true;
        SetMessage(*g, "stream write failed");
    }
    if (put != static_cast<int64_t>(length)) {
        if (!g->ioException) {
            g->shortIO = true;
            SetMessage(*g, "write failed (disk full or device error)");
        }
        png_error(png, "Write Error");
    }
}

void FlushFn(png_structp) {}

}  // namespace

TPngReadHandle::TPngReadHandle(TPngGlue& glue) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &glue, ErrorFn, WarningFn);
    // When creation fails, info and endInfo stay null, so Ok() reports false.
    if (!png) return;
    info = png_create_info_struct(png);
    endInfo = png_create_info_struct(png);
    png_set_read_fn(png, &glue, ReadFn);
}

TPngReadHandle::~TPngReadHandle() {
    // Null info pointers are passed as null, so a partly built handle is still released.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
}

TPngWriteHandle::TPngWriteHandle(TPngGlue& glue) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &glue, ErrorFn, WarningFn);
    if (!png) return;
    info = png_create_info_struct(png);
    png_set_write_fn(png, &glue, WriteFn, FlushFn);
}

TPngWriteHandle::~TPngWriteHandle() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
}

}  // namespace qm::png_detail
