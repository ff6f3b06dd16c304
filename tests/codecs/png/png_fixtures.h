// Test helpers for the PNG codec: PNG files built with libpng directly (independent of our
// writer), a chunk parser, IDAT inflation and bitmap-to-RGBA flattening.
#pragma once

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "support/rgba.h"
#include "support/tool_run.h"

namespace qm::pngtest {

// A PNG to build: rows are given in the file's own sample layout (packed, big-endian).
struct TPngRecipe {
    // Width and height in pixels; rows must hold exactly height entries, because MakePng hands
    // libpng one row pointer per entry.
    int width = 1;
    int height = 1;
    // Bits per sample, paired with colorType as PNG allows; the row byte count follows from both,
    // e.g. 10 one-bit grey pixels need 2 bytes and one 16-bit RGB pixel needs 6.
    int depth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    // When set, the file is written with Adam7 interlacing; rows stay full image rows, because
    // png_write_png splits them into the seven passes itself.
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;
    // Written as PLTE whenever it is non-empty, also for colour types other than palette.
    std::vector<png_color> palette;
    // One alpha per palette entry in index order; under the PNG rules, entries past the end of the
    // list are opaque.
    std::vector<uint8_t> trnsAlpha;  // palette tRNS
    bool hasTrnsColor = false;
    // Single transparent colour: the gray field for grey images, red/green/blue for RGB, in the
    // file's sample depth.
    png_color_16 trnsColor{};
    bool hasBkgd = false;
    // Background in the file's own terms: index for palette images, gray for grey, red/green/blue
    // for RGB, at the sample depth.
    png_color_16 bkgd{};
    bool hasPhys = false;
    png_uint_32 physX = 0, physY = 0;
    // PNG_RESOLUTION_METER makes physX/physY pixels per metre; PNG_RESOLUTION_UNKNOWN gives them
    // only as an aspect ratio.
    int physUnit = PNG_RESOLUTION_METER;
    // Key/value pairs written as uncompressed text chunks, in this order.
    std::vector<std::pair<std::string, std::string>> texts;
};

namespace detail {
// Output callback installed by MakePng: appends each block libpng emits to the vector given as the
// io pointer, so the whole file builds up in memory.
inline void WriteCb(png_structp png, png_bytep data, size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Nothing to flush, because the output is an in-memory vector.
inline void FlushCb(png_structp) {}
// C-style: no destructors in this frame.
inline bool WriteAll(png_structp png, png_infop info, const TPngRecipe* s, png_bytepp rows,
                     png_textp texts, int textCount) {
    // libpng reports errors by longjmp to this buffer, which makes setjmp return nonzero here, so
    // a failure in any libpng call below ends as false for MakePng.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, s->width, s->height, s->depth, s->colorType,
                 s->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s->palette.empty()) png_set_PLTE(png, info, s->palette.data(), int(s->palette.size()));
    if (!s->trnsAlpha.empty())
        png_set_tRNS(png, info, s->trnsAlpha.data(), int(s->trnsAlpha.size()), nullptr);
    // A count of 1 with a colour and no alpha table is how libpng takes grey or RGB transparency.
    if (s->hasTrnsColor) png_set_tRNS(png, info, nullptr, 1, &s->trnsColor);
    if (s->hasBkgd) png_set_bKGD(png, info, &s->bkgd);
    if (s->hasPhys) png_set_pHYs(png, info, s->physX, s->physY, s->physUnit);
    if (textCount > 0) png_set_text(png, info, texts, textCount);
    png_set_rows(png, info, rows);
    // PNG_TRANSFORM_IDENTITY writes the rows unchanged, so they must already be packed, big-endian
    // file samples.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}
}  // namespace detail

// Builds the file in memory with libpng and throws std::runtime_error if libpng reported an error;
// both libpng structs are destroyed before the throw.
inline std::vector<uint8_t> MakePng(const TPngRecipe& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, detail::WriteCb, detail::FlushCb);
    std::vector<png_bytep> rows;
    // libpng's row type is non-const; the pointers refer to the recipe's own row vectors, so s
    // must stay alive and unchanged until WriteAll returns.
    for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    std::vector<png_text> texts;
    for (const auto& t : s.texts) {
        png_text pt{};
        pt.compression = PNG_TEXT_COMPRESSION_NONE;
        // Key and text point into the recipe's strings, which outlive the write.
        pt.key = const_cast<char*>(t.first.c_str());
        pt.text = const_cast<char*>(t.second.c_str());
        pt.text_length = t.second.size();
        texts.push_back(pt);
    }
    // The libpng calls that can fail run inside WriteAll, so the longjmp never crosses this frame
    // and the vectors here are destroyed normally.
    bool ok = detail::WriteAll(png, info, &s, rows.data(), texts.data(), int(texts.size()));
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("test PNG could not be built");
    return out;
}

struct TChunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and IHDR sizes; p
// needs 4 readable bytes.
inline uint32_t BE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Splits a file after its 8-byte signature. Each chunk takes 12 + len bytes (length, type, data,
// CRC), so an IHDR with 13 data bytes starts at 8 and the next chunk at 33. CRCs are not checked,
// and parsing stops without error at a chunk that runs past the end.
inline std::vector<TChunk> Chunks(const std::vector<uint8_t>& png) {
    std::vector<TChunk> out;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t len = BE32(&png[pos]);
        if (pos + 12 + len > png.size()) break;
        TChunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        c.data.assign(png.begin() + pos + 8, png.begin() + pos + 8 + len);
        out.push_back(std::move(c));
        pos += 12 + len;
    }
    return out;
}

// Returns the first chunk of that type, or nullptr; the pointer points into chunks and is valid
// only while that vector is.
inline const TChunk* Find(const std::vector<TChunk>& chunks, const std::string& type) {
    for (const auto& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// Concatenated IDAT data, inflated: the filtered rows with their filter-type bytes.
inline std::vector<uint8_t> InflateIdat(const std::vector<uint8_t>& png) {
    // A zlib stream may be split across several IDAT chunks at arbitrary points, so their data is
    // joined in file order before inflating.
    std::vector<uint8_t> z;
    for (const auto& c : Chunks(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    std::vector<uint8_t> out;
    z_stream s{};
    inflateInit(&s);
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    std::vector<uint8_t> buf(65536);
    int ret;
    do {
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        ret = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
    } while (ret == Z_OK);
    inflateEnd(&s);
    return out;
}

// Zlib-compressed bytes (for hand-made IDAT chunks).
inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    // compressBound gives the worst-case output size, so a single compress call fits; n then
    // shrinks to the real length.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(n);
    compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

// Appends a chunk with its CRC.
inline void PutChunk(std::vector<uint8_t>& png, const char* type,
                     const std::vector<uint8_t>& data) {
    // Layout is a big-endian length, then type, data and CRC; per PNG the CRC covers type and data
    // but not the length.
    uint32_t len = static_cast<uint32_t>(data.size());
    uint8_t hdr[8] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
    std::memcpy(hdr + 4, type, 4);
    png.insert(png.end(), hdr, hdr + 8);
    png.insert(png.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // Skipped for empty data such as IEND, where the CRC covers the type alone.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    png.insert(png.end(), c, c + 4);
}

inline std::vector<uint8_t> Signature() {
    // The eight-byte PNG file signature that every PNG starts with.
    return {137, 80, 78, 71, 13, 10, 26, 10};
}

inline std::vector<uint8_t> Ihdr(uint32_t w, uint32_t h, int depth, int colorType,
                                 int interlace = 0) {
    // IHDR data, 13 bytes: width and height big-endian, bit depth, colour type, compression method
    // 0, filter method 0, then the interlace method (0 none, 1 Adam7).
    return {uint8_t(w >> 24),
            uint8_t(w >> 16),
            uint8_t(w >> 8),
            uint8_t(w),
            uint8_t(h >> 24),
            uint8_t(h >> 16),
            uint8_t(h >> 8),
            uint8_t(h),
            uint8_t(depth),
            uint8_t(colorType),
            0,
            0,
            uint8_t(interlace)};
}

// The bitmap as RGBA bytes (alpha 255 where it has no alpha plane).
inline std::vector<uint8_t> ToRgba(const TImgBitmap& bmp) {
    return test::BitmapRgba(bmp).px;
}

}  // namespace qm::pngtest
