// EXIF fields of the I/O parameters: the tag values of the main, EXIF, interoperability and GPS
// directories, the user comment and the camera maker note. Values are kept in TIFF field form
// (type, count, bytes) in little-endian order whatever the order of the file they came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// EXIF tag numbers that the reader and writer handle by name.
enum : uint16_t {
    kExifTagOrientation = 274,
    kExifTagXResolution = 282,
    kExifTagYResolution = 283,
    kExifTagResolutionUnit = 296,
    kExifTagExifIfd = 34665,
    kExifTagGpsIfd = 34853,
    kExifTagUserComment = 37510,
    kExifTagMakerNote = 37500,
    kExifTagInteropIfd = 40965,
    kExifTagPixelXDimension = 40962,
    kExifTagPixelYDimension = 40963,
};

// The directories an EXIF value belongs to.
enum TImgExifDir : int { edMain = 0, edExif = 1, edInterop = 2, edGps = 3 };

// One stored tag value: Data holds Count values of Type, little-endian.
struct TImgExifTag {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data;
    friend bool operator==(const TImgExifTag&, const TImgExifTag&) = default;
};

// A row of the maker-note device table.
struct TImgEXIFMakerNoteDeviceInfo {
    const char* Prefix;  // bytes compared with the note's start
    int PrefixLength;    // 0 for the catch-all row
    int HeaderKind;      // 0 none, 1 an 8-byte TIFF header follows, 2 a 4-byte directory offset
    int OffsetBase;      // 0, 2 the EXIF block's header; 1 the embedded header or the note's start
    int ByteOrder;       // 0 the EXIF block's, 1 the embedded header's, 2 little, 3 big-endian
};

// One directory entry of a parsed maker note. Value holds the 4-byte value field (inline values,
// in the note's byte order as read); Block the out-of-line data when the value does not fit.
struct TImgMakerNoteEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};
    bool OutOfLine = false;
    std::vector<uint8_t> Block;
    friend bool operator==(const TImgMakerNoteEntry&, const TImgMakerNoteEntry&) = default;
};

// The maker-note record: the note's bytes as read, the device row that matched and the parsed
// directory. A note that is not parsed is not kept (Bytes empty).
struct TImgTagsHandler {
    std::vector<uint8_t> Bytes;
    int Device = -1;         // row of the device table, -1 none
    bool BigEndian = false;  // byte order the entries were read in
    uint8_t Header[8] = {};  // embedded TIFF header (header kind 1)
    uint32_t Position = 0;   // where the note sat, counted as the block's offsets count
    uint32_t DirStart = 0;   // where its directory starts inside the note
    std::vector<TImgMakerNoteEntry> Entries;
    bool Parsed() const { return Device >= 0 && !Bytes.empty(); }
    void Clear() { *this = TImgTagsHandler{}; }
    friend bool operator==(const TImgTagsHandler&, const TImgTagsHandler&) = default;
};

class TImgExifInfo {
  public:
    std::vector<TImgExifTag> Dirs[4];  // indexed by TImgExifDir
    std::string UserCommentCode;       // 8-byte character code (empty: "UNICODE")
    std::string UserComment;           // UTF-8 for the Unicode code, else the 8-bit text
    TImgTagsHandler MakerNote;

    bool Empty() const;
    void Clear() { *this = TImgExifInfo{}; }

    const TImgExifTag* Find(TImgExifDir dir, uint16_t tag) const;
    bool Has(TImgExifDir dir, uint16_t tag) const { return Find(dir, tag) != nullptr; }
    // Value Index as an integer (rationals truncated), or Default.
    int64_t Int(TImgExifDir dir, uint16_t tag, int64_t def, size_t index = 0) const;
    // Value Index as a real number, or Default.
    double Real(TImgExifDir dir, uint16_t tag, double def, size_t index = 0) const;
    // ASCII text up to the first 0 byte.
    std::string Text(TImgExifDir dir, uint16_t tag) const;

    // Replaces (or adds) Tag of Dir, kept sorted by tag number.
    void Set(TImgExifDir dir, TImgExifTag value);
    void SetShort(TImgExifDir dir, uint16_t tag, uint16_t v);
    void SetLong(TImgExifDir dir, uint16_t tag, uint32_t v);
    void SetRational(TImgExifDir dir, uint16_t tag, double v);
    void SetText(TImgExifDir dir, uint16_t tag, const std::string& s);
    void Remove(TImgExifDir dir, uint16_t tag);

    int Orientation() const { return static_cast<int>(Int(edMain, kExifTagOrientation, 1)); }
    // Dots per inch of the main directory's resolution (unit 3 counts per centimetre); 0 when
    // missing.
    double ResolutionX() const;
    double ResolutionY() const;

    friend bool operator==(const TImgExifInfo&, const TImgExifInfo&) = default;
};

// The character code and text of a stored user comment (37510, little-endian): empty for a
// comment that is empty or only spaces.
void ExifDecodeUserComment(const std::vector<uint8_t>& raw, std::string& code, std::string& text);

// Whether the EXIF reader keeps Tag of Dir as a value that the writer copies: every tag except
// pointers (rebuilt by the writer) and, in the main directory, the tags of the page's own pixels.
bool ExifTagKnown(TImgExifDir dir, uint16_t tag);

}  // namespace qm
