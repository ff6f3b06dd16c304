// Pieces shared by the PostScript and PDF writers: the RunLengthDecode coder, the ASCII base-85
// coder, page rows in the byte order of the document formats and a spill file for page data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace qm {

// Appends the RunLengthDecode coding of Src[0..Count): runs of 2 to 128 equal bytes become
// 257 - n and the byte, literals of up to 128 bytes n - 1 and the bytes. No end byte (128).
void DocRunLengthEncode(const uint8_t* src, size_t count, std::vector<uint8_t>& out);

// ASCII base-85 coder that breaks lines (CR LF) once a line holds more than 74 characters.
class TAscii85Encoder {
  public:
    explicit TAscii85Encoder(std::string& out) : out_(out) {}
    void Put(const uint8_t* data, size_t count);
    // Flushes a final partial group and writes "~>" CR LF; the next Put starts a new block.
    void EndBlock();
    // Data characters written so far (line breaks and end markers not counted).
    int64_t Count() const { return count_; }

  private:
    void Group(const uint8_t* g, int n);
    std::string& out_;
    uint8_t buf_[4] = {};
    int have_ = 0;
    int line_ = 0;
    int64_t count_ = 0;
};

// Row Y of an img24RGB bitmap as R, G, B bytes (3 * width).
void DocRgbRow(const TImgBitmap& bitmap, int y, uint8_t* out);

// An anonymous temporary file (removed from the folder as soon as it is made, so it disappears
// on every path) that holds finished page data until the document is written.
class TDocSpillFile {
  public:
    TDocSpillFile() = default;
    ~TDocSpillFile();
    TDocSpillFile(const TDocSpillFile&) = delete;
    TDocSpillFile& operator=(const TDocSpillFile&) = delete;
    // Creates the file in Folder (empty: the system temporary folder). False when it cannot.
    bool Open(const std::filesystem::path& folder);
    // Appends Data; returns its offset in the file, -1 when writing fails.
    int64_t Append(const uint8_t* data, size_t size);
    // Reads Size bytes at Offset into Out; false on a short read.
    bool ReadAt(int64_t offset, uint8_t* out, size_t size) const;
    // The system error of the last failed Open or Append (errno), 0 when none.
    int Error() const { return error_; }

  private:
    int error_ = 0;
    int fd_ = -1;
    int64_t size_ = 0;
};

// Byte string Utf8 (UTF-8) as UTF-16BE with the byte-order mark FE FF; invalid sequences become
// U+FFFD.
std::string DocUtf16BeWithBom(const std::string& utf8);

}  // namespace qm
