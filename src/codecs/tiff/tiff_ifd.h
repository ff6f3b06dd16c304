// TIFF directories: the header, the reader of one image file directory (entries, values with
// defaults, byte order) and the writer that collects 12-byte entries while their data is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

class TImgStream;
struct TProgressRec;

// Size in bytes of one value of TIFF field type Type; 0 for unknown types.
int TiffTypeSize(int type);

// One directory entry as read. Inline values are kept as their raw field bytes.
struct TTiffEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint64_t Offset = 0;     // the data's offset when not inline
    uint8_t Inline[8] = {};  // the value field
    bool IsInline = false;
};

// The file header: byte order, classic or BigTIFF, first directory offset.
struct TTiffHeader {
    bool LittleEndian = true;
    bool Big = false;
    uint64_t FirstIfd = 0;
};
// Reads the header at position At (normally 0) of Stream; false (with Reason) when it is not a
// TIFF header or the first directory offset is 0 or beyond the stream.
bool TiffReadHeader(TImgStream& stream, TTiffHeader& header, std::string& reason, int64_t at = 0);

// Offsets of the directories of the main chain, in order. The walk stops at an entry count of 0,
// at an offset below 8 or at or past the end, at an offset already visited, or after MaxPages.
std::vector<uint64_t> TiffWalkChain(TImgStream& stream, const TTiffHeader& header,
                                    size_t maxPages = 65536);

class TImgTIFFIFDReader {
  public:
    TImgTIFFIFDReader(TImgStream& stream, const TTiffHeader& header)
        : stream_(stream), le_(header.LittleEndian), big_(header.Big) {}

    // Loads the entries of the directory at Offset; false when it cannot be read. NextIfd gets the
    // offset of the next directory.
    bool Load(uint64_t offset);
    uint64_t NextIfd() const { return next_; }
    const std::vector<TTiffEntry>& Entries() const { return entries_; }
    const TTiffEntry* Find(uint16_t tag) const;
    bool Has(uint16_t tag) const { return Find(tag) != nullptr; }

    // The entry's data bytes as stored (file byte order); false when they lie outside the stream
    // or exceed MaxBytes.
    bool Raw(const TTiffEntry& e, std::vector<uint8_t>& out, uint64_t maxBytes = 1u << 28) const;
    // The entry's values as unsigned integers (BYTE, SHORT, LONG, LONG8, IFD types and their
    // signed forms); at most MaxCount values.
    bool Ints(uint16_t tag, std::vector<uint64_t>& out, uint64_t maxCount = 1u << 26) const;
    // Value Index of Tag as an integer (rationals and floats truncated), or Default.
    int64_t Int(uint16_t tag, int64_t def, size_t index = 0) const;
    // Value Index of Tag as a real number, or Default.
    double Real(uint16_t tag, double def, size_t index = 0) const;
    // ASCII text up to the first 0 byte (empty when missing).
    std::string Text(uint16_t tag) const;

    bool LittleEndian() const { return le_; }
    bool Big() const { return big_; }
    uint16_t U16(const uint8_t* p) const;
    uint32_t U32(const uint8_t* p) const;
    uint64_t U64(const uint8_t* p) const;

  private:
    // Value Index of E as a real number; false when missing.
    bool Value(const TTiffEntry& e, size_t index, double& v) const;

    TImgStream& stream_;
    bool le_;
    bool big_;
    uint64_t next_ = 0;
    std::vector<TTiffEntry> entries_;
};

// Collects the entries of one directory while the out-of-line data is written to the stream
// (little-endian), then writes the sorted directory: 12-byte entries of a classic file, or 20-byte
// entries of a BigTIFF file. The form may change from classic to BigTIFF up to WriteDirectory
// (SetBig): values of up to 8 bytes are remembered and then stored inline. In a classic directory
// a value or position past 4 GiB cannot be stored: WriteDirectory then fails (abort flag).
class TImgTIFFIFDWriter {
  public:
    TImgTIFFIFDWriter(TImgStream& stream, TProgressRec& progress, bool big = false)
        : stream_(stream), progress_(progress), big_(big) {}

    bool Big() const { return big_; }
    void SetBig(bool big);

    // Raw entry: the value field holds Value (inline data, left-aligned, little-endian, or the
    // offset of the data).
    void AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t value);
    // Count values of Type given as their bytes (file order, little-endian): inline when they fit
    // the value field, else written at the next even position.
    void AddData(uint16_t tag, uint16_t type, uint64_t count, const uint8_t* data, size_t size);
    void AddShort(uint16_t tag, uint16_t v);
    void AddLong(uint16_t tag, uint32_t v);
    // Arrays: inline when they fit in the value field, else written at the next even position.
    void AddShorts(uint16_t tag, const std::vector<uint16_t>& v);
    void AddLongs(uint16_t tag, const std::vector<uint32_t>& v);
    // File offsets (strips): LONG values, LONG8 in a BigTIFF directory when one passes 4 GiB.
    void AddOffsets(uint16_t tag, const std::vector<uint64_t>& v);
    // The offset of a sub-directory (EXIF, GPS): LONG, or IFD8 past 4 GiB in a BigTIFF directory.
    void AddIfdPointer(uint16_t tag, uint64_t offset);
    // ASCII text: up to the value field's size inline with count = length; longer ones out of line
    // with a 0 terminator and count = length + 1. Empty texts are not written.
    void AddText(uint16_t tag, const std::string& s);
    void AddRational(uint16_t tag, double v);
    // Bytes of Type (BYTE or UNDEFINED; LONG counts the bytes in 4-byte units, rounded up).
    void AddBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& data);

    // Writes Data at the next even position; returns that position.
    uint64_t WriteBlock(const void* data, size_t size);
    // Pads the stream to an even position.
    void Align();
    // Sorts and writes the directory at the next even position with the next-IFD offset Next;
    // returns the directory's position (0 with the abort flag set when a classic directory
    // cannot hold an offset).
    uint64_t WriteDirectory(uint64_t next);
    bool HasTag(uint16_t tag) const;
    void RemoveTag(uint16_t tag);
    size_t EntryCount() const { return entries_.size(); }

  private:
    struct TEntry {
        uint16_t Tag, Type;
        uint64_t Count, Value;
        uint8_t Bytes[8];  // the data when it is at most 8 bytes long
        uint8_t Size;      // its length in bytes; 0xFF: longer, stored out of line at Value
    };
    size_t InlineLimit() const { return big_ ? 8 : 4; }

    TImgStream& stream_;
    TProgressRec& progress_;
    bool big_ = false;
    std::vector<TEntry> entries_;
};

// Rational approximation of V by continued fractions (within 5e-9; integers n/1; tiny values
// 1/999999999).
void TiffRational(double v, uint32_t& num, uint32_t& den);

}  // namespace qm
