// EXIF block layout, maker-note parsing and rebuilding, GPS and user comments, and damaged blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/coders/exif_write.h"
#include "codecs/jpeg/jpeg_read.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_ifd.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian 16-bit value. at() throws std::out_of_range when the read runs past the
// buffer, so a bad offset fails the test with an exception instead of reading past the end.
uint16_t Le16(const Bytes& b, size_t at) {
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}
// Joins two Le16 halves, low half first. For example, bytes 08 00 00 00 give 8.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t(Le16(b, at)) | uint32_t(Le16(b, at + 2)) << 16;
}

// Appends a 16-bit value in either byte order. The default is little-endian, the order of most
// blocks built here.
void Put16(Bytes& b, uint16_t v, bool le = true) {
    if (le)
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    else
        b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
// For big-endian the shifts run 24, 16, 8, 0, so the most significant byte comes first.
void Put32(Bytes& b, uint32_t v, bool le = true) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(le ? v >> (8 * k) : v >> (24 - 8 * k)));
}
// Appends one 12-byte directory entry: tag, type, count, then a 4-byte value field.
void Entry(Bytes& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool le = true) {
    Put16(b, tag, le);
    Put16(b, type, le);
    Put32(b, count, le);
    // A single big-endian SHORT must sit in the first two bytes of the value field, followed by
    // two zero bytes. Every other case writes the field as one 32-bit value, which in
    // little-endian also puts a SHORT in the low bytes.
    if (!le && type == 3 && count == 1) {
        Put16(b, uint16_t(value), false);
        Put16(b, 0, false);
    } else {
        Put32(b, value, le);
    }
}

// Entries of the directory at Offset of a little-endian block: tag -> (type, count, value).
struct TDir {
    // Keyed by tag, so a repeated tag keeps its last entry and iteration runs in ascending tag
    // order. The value slot holds the raw 4-byte field, whether it is an inline value or an
    // offset.
    std::map<uint16_t, std::array<uint32_t, 3>> tags;
    // Offset of the following directory, or 0 when the chain ends.
    uint32_t next = 0;
};
// Reads little-endian only: a 2-byte count, then 12 bytes per entry, then the next-directory link
// at offset+2+12n. Inline values come back as packed bytes, so 'N',0 reads as 'N'.
TDir ReadDir(const Bytes& block, uint32_t offset) {
    TDir d;
    const uint16_t n = Le16(block, offset);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t p = offset + 2 + 12 * size_t(i);
        d.tags[Le16(block, p)] = {Le16(block, p + 2), Le32(block, p + 4), Le32(block, p + 8)};
    }
    d.next = Le32(block, offset + 2 + 12 * size_t(n));
    return d;
}

// Builds a 24-bit RGB picture where red steps by 16 per column and green by 16 per row. Blue is
// left as Allocate leaves it, and the uint8_t cast wraps after 16 steps.
std::shared_ptr<TImgBitmap> Picture(int w, int h) {
    auto b = std::make_shared<TImgBitmap>();
    b->Allocate(w, h, img24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->ScanLine(y)[3 * x] = uint8_t(x * 16), b->ScanLine(y)[3 * x + 1] = uint8_t(y * 16);
    return b;
}

// Builds a block with a Make text, orientation 1 and a 16x12 thumbnail, checks its layout by hand,
// then parses it back.
TEST(ExifBlock, ThumbnailIsTheSecondDirectoryInJpegInterchangeForm) {
    TIOParams p;
    p.ExifPresent = true;
    p.ExifInfo.SetText(edMain, 271, "Maker");
    p.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
    p.ExifThumbnail = Picture(16, 12);
    // With the flag true the block carries the 6-byte "Exif\0\0" prefix; the bytes after it must
    // equal a build without the prefix.
    const Bytes withPrefix = ExifBuildBlock(p, true);
    ASSERT_GT(withPrefix.size(), 6u);
    EXPECT_EQ(std::string(withPrefix.begin(), withPrefix.begin() + 6), std::string("Exif\0\0", 6));
    const Bytes block(withPrefix.begin() + 6, withPrefix.end());
    EXPECT_EQ(ExifBuildBlock(p, false), block);
    ASSERT_EQ(std::string(block.begin(), block.begin() + 4), std::string("II*\0", 4));
    // A first-directory offset of 8 puts IFD0 right after the 8-byte header, which every
    // ReadDir(block, 8) in this file relies on.
    EXPECT_EQ(Le32(block, 4), 8u);
    const TDir first = ReadDir(block, 8);
    ASSERT_NE(first.next, 0u);
    const TDir thumb = ReadDir(block, first.next);
    EXPECT_EQ(thumb.next, 0u);
    // The thumbnail directory closes the block.
    EXPECT_EQ(first.next + 2 + 12 * thumb.tags.size() + 4, block.size());
    ASSERT_TRUE(thumb.tags.count(259) && thumb.tags.count(513) && thumb.tags.count(514));
    // In the TIFF/EXIF standard, tag 259 is Compression and 6 marks a JPEG thumbnail; 513 and 514
    // give that JPEG's offset and length.
    EXPECT_EQ(thumb.tags.at(259)[2], 6u);
    const uint32_t at = thumb.tags.at(513)[2], len = thumb.tags.at(514)[2];
    ASSERT_LE(size_t(at) + len, block.size());
    // FF D8 and FF D9 are the JPEG start and end markers, so the given stretch holds exactly one
    // JPEG stream.
    EXPECT_EQ(block[at], 0xFF);
    EXPECT_EQ(block[at + 1], 0xD8);
    EXPECT_EQ(block[at + len - 2], 0xFF);
    EXPECT_EQ(block[at + len - 1], 0xD9);

    TIOParams back;
    // The parser is given the prefixed bytes with the prefix flag true. The Make text and a
    // thumbnail of the written size come back.
    ASSERT_TRUE(ExifParseBlock(withPrefix.data(), withPrefix.size(), back, true));
    EXPECT_EQ(back.ExifInfo.Text(edMain, 271), "Maker");
    ASSERT_TRUE(back.ExifThumbnail);
    EXPECT_EQ(back.ExifThumbnail->Width(), 16);
    EXPECT_EQ(back.ExifThumbnail->Height(), 12);
}

// Orientation 6 with a 16x8 thumbnail checks that the thumbnail is kept upright in memory but
// written turned.
TEST(ExifBlock, ThumbnailIsHeldUprightAndWrittenInTheStoredOrientation) {
    TIOParams p;
    p.ExifPresent = true;
    p.ExifInfo.SetShort(edMain, kExifTagOrientation, 6);
    p.ExifThumbnail = Picture(16, 8);
    const Bytes block = ExifBuildBlock(p, false);
    const TDir thumb = ReadDir(block, ReadDir(block, 8).next);
    // Copies the thumbnail's JPEG bytes out by its offset and length entries, so it can be decoded
    // on its own.
    TMemoryStream js(Bytes(block.begin() + thumb.tags.at(513)[2],
                           block.begin() + thumb.tags.at(513)[2] + thumb.tags.at(514)[2]));
    TIOParams jp;
    TImgBitmap stored;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    // JpegRead reports through pr; the aborting flag is checked afterwards to confirm the decode
    // ran to the end.
    JpegRead(js, stored, jp, pr);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(stored.Width(), 8);  // stored turned, as the orientation declares
    EXPECT_EQ(stored.Height(), 16);
    TIOParams back;
    ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), back, true));
    ASSERT_TRUE(back.ExifThumbnail);
    // Parsing gives back 16x8, so the turn made when writing is undone when reading.
    EXPECT_EQ(back.ExifThumbnail->Width(), 16);
    EXPECT_EQ(back.ExifThumbnail->Height(), 8);
}

TEST(ExifBlock, UserCommentEncodings) {
    struct TCase {
        const char* name;
        std::string code;
        std::string text;
        uint32_t count;
    };
    // Each count is the byte length of the written UNDEFINED value. In EXIF, that value starts
    // with an 8-byte character code before the text.
    const TCase cases[] = {
        {"default code, three characters", "", "abc", 16},
        {"Unicode, non-Latin text", std::string("UNICODE\0", 8), "\xE4\xB8\xAD\xE6\x96\x87", 14},
        {"ASCII code", std::string("ASCII\0\0\0", 8), "hello", 14},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        p.ExifPresent = true;
        // An empty code leaves the choice of encoding to the writer.
        p.ExifInfo.UserCommentCode = c.code;
        p.ExifInfo.UserComment = c.text;
        const Bytes block = ExifBuildBlock(p, false);
        const TDir exif = ReadDir(block, ReadDir(block, 8).tags.at(kExifTagExifIfd)[2]);
        ASSERT_TRUE(exif.tags.count(kExifTagUserComment));
        // Type 7 is the TIFF UNDEFINED type, as EXIF uses for the user comment.
        EXPECT_EQ(exif.tags.at(kExifTagUserComment)[0], 7u);
        EXPECT_EQ(exif.tags.at(kExifTagUserComment)[1], c.count);
        TIOParams back;
        ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), back, false));
        EXPECT_EQ(back.ExifInfo.UserComment, c.text);
    }
    // An empty comment is not written.
    TIOParams p;
    p.ExifPresent = true;
    // A lone EXIF-directory entry keeps that directory in the block, so the missing user comment
    // can be checked inside it.
    p.ExifInfo.SetShort(edExif, 41729, 1);
    const Bytes block = ExifBuildBlock(p, false);
    EXPECT_FALSE(ReadDir(block, ReadDir(block, 8).tags.at(kExifTagExifIfd)[2])
                     .tags.count(kExifTagUserComment));
}

TEST(ExifBlock, EveryStoredValueIsWrittenAsReadAndNothingIsAdded) {
    TIOParams p;
    p.ExifPresent = true;
    TImgExifInfo& x = p.ExifInfo;
    x.Set(edMain, {50341, 7, 6, {'P', 'r', 'I', 'M', 0, 1}});  // print settings
    x.Set(edExif, {37121, 7, 4, {1, 2, 3, 0}});                // components configuration
    x.SetShort(edExif, 41985, 0);                              // custom rendered
    // Count 3 for three characters with no terminating 0 byte.
    x.Set(edInterop, {1, 2, 3, {'R', '9', '8'}});              // a text stored without its 0 byte
    x.Set(edInterop, {2, 7, 4, {'0', '1', '0', '0'}});
    x.SetLong(edInterop, 4097, 640);
    x.SetLong(edInterop, 4098, 480);
    // GPS without version: latitude, an altitude without reference, an empty status.
    x.Set(edGps, {1, 2, 1, {'N'}});
    // Latitude as three RATIONALs, 48/1, 51/1 and 30/1; Put32 appends the six LONGs to Data in
    // little-endian order.
    TImgExifTag lat{2, 5, 3, {}};
    for (uint32_t v : {48u, 1u, 51u, 1u, 30u, 1u}) Put32(lat.Data, v);
    x.Set(edGps, lat);
    x.SetRational(edGps, 6, 35);
    // A text of type 2 with count 0 and no bytes.
    x.Set(edGps, {9, 2, 0, {}});
    const Bytes block = ExifBuildBlock(p, false);
    const TDir first = ReadDir(block, 8);
    ASSERT_TRUE(first.tags.count(kExifTagGpsIfd));
    const TDir gps = ReadDir(block, first.tags.at(kExifTagGpsIfd)[2]);
    std::vector<uint16_t> tags;
    for (const auto& [t, v] : gps.tags) tags.push_back(t);
    // Map keys are sorted, so the list is ascending, and only the four tags set above appear.
    EXPECT_EQ(tags, (std::vector<uint16_t>{1, 2, 6, 9}));  // no time stamp, DOP or mode made up
    // "N" plus its 0 byte is two bytes, so it fits inline and the raw field reads as 'N'.
    EXPECT_EQ(gps.tags.at(1), (std::array<uint32_t, 3>{2, 2, 'N'}));  // "N" and its 0 byte
    EXPECT_EQ(gps.tags.at(9)[1], 1u);                                 // an empty text is one 0 byte
    const TDir exif = ReadDir(block, first.tags.at(kExifTagExifIfd)[2]);
    // The four UNDEFINED bytes 1,2,3,0 fit inline and read little-endian as 0x00030201.
    EXPECT_EQ(exif.tags.at(37121), (std::array<uint32_t, 3>{7, 4, 0x00030201}));
    const TDir interop = ReadDir(block, exif.tags.at(kExifTagInteropIfd)[2]);
    // 'R','9','8' plus the 0 byte the writer adds gives count 4 and the inline value 0x00383952.
    EXPECT_EQ(interop.tags.at(1), (std::array<uint32_t, 3>{2, 4, 0x00383952}));
    EXPECT_EQ(interop.tags.at(4097)[2], 640u);
    TIOParams back;
    ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), back, false));
    // Texts (type 2) are checked only for presence, since the writer appends a 0 byte to them;
    // every other value must match exactly. The GPS and main values are checked separately below.
    for (int d : {edExif, edInterop}) {
        for (const TImgExifTag& t : x.Dirs[d]) {
            SCOPED_TRACE(t.Tag);
            const TImgExifTag* b = back.ExifInfo.Find(TImgExifDir(d), t.Tag);
            ASSERT_NE(b, nullptr);
            if (t.Type != 2) EXPECT_EQ(*b, t);
        }
    }
    EXPECT_EQ(back.ExifInfo.Text(edInterop, 1), "R98");
    EXPECT_EQ(*back.ExifInfo.Find(edMain, 50341), *x.Find(edMain, 50341));
    // The second rational of the latitude, 51/1, reads back as 51.0.
    EXPECT_DOUBLE_EQ(back.ExifInfo.Real(edGps, 2, 0, 1), 51.0);
}

// A maker note inside a hand-built big- or little-endian EXIF block.
Bytes BlockWithNote(const Bytes& note, bool le, uint32_t& notePos) {
    // An 8-byte TIFF header: the byte-order mark, then 42 in that order.
    Bytes b = le ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    Put32(b, 8, le);
    Put16(b, 1, le);  // main directory: the EXIF directory only
    // IFD0 holds one entry and ends at 8+2+12+4 = 26, where the EXIF directory is placed.
    Entry(b, kExifTagExifIfd, 4, 1, 26, le);
    Put32(b, 0, le);
    Put16(b, 1, le);  // EXIF directory at 26: the note
    // The EXIF directory at 26 ends at 26+2+12+4 = 44, so the note is appended at 44; callers
    // receive 44 through notePos.
    notePos = 26 + 2 + 12 + 4;
    // An UNDEFINED entry whose count is the whole note size and whose value is the note's absolute
    // offset in the block.
    Entry(b, kExifTagMakerNote, 7, uint32_t(note.size()), notePos, le);
    Put32(b, 0, le);
    b.insert(b.end(), note.begin(), note.end());
    return b;
}

// "Nikon" type-3 note: prefix, embedded "II" header, two entries, one with 12 bytes of data.
Bytes NikonNote() {
    // A 10-byte prefix, then an embedded TIFF header at note byte 10. The note's offsets count
    // from that header.
    Bytes n = {'N', 'i', 'k', 'o', 'n', 0, 2, 16, 0, 0, 'I', 'I', 42, 0};
    // The directory sits at header+8, which is note byte 18.
    Put32(n, 8);
    Put16(n, 2);
    // Four UNDEFINED bytes fit inline in the value field.
    Entry(n, 1, 7, 4, 0x30313230);
    // 8+2+24+4 = 38 from the header is note byte 48, right after the directory's next link.
    Entry(n, 2, 2, 12, 8 + 2 + 24 + 4);  // counted from the embedded header
    Put32(n, 0);
    const std::string data("NIKON LENS\0\0", 12);
    n.insert(n.end(), data.begin(), data.end());
    return n;
}

TEST(ExifMakerNote, NikonType3IsRebuiltWithStableOffsets) {
    uint32_t pos = 0;
    const Bytes block = BlockWithNote(NikonNote(), true, pos);
    TIOParams p;
    ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
    const TImgTagsHandler& note = p.ExifInfo.MakerNote;
    ASSERT_TRUE(note.Parsed());
    ASSERT_EQ(note.Entries.size(), 2u);
    EXPECT_EQ(std::string(note.Entries[1].Block.begin(), note.Entries[1].Block.end()),
              std::string("NIKON LENS\0\0", 12));
    // Rebuilds the same parsed note for two different positions in a block.
    const Bytes at100 = ExifRebuildMakerNote(note, 100);
    const Bytes at5000 = ExifRebuildMakerNote(note, 5000);
    EXPECT_EQ(at100, at5000);  // offsets count from the note's own header
    // Note byte 14 holds the embedded header's directory offset, which must still be 8.
    EXPECT_EQ(Le32(at100, 14), 8u);
    // 10 (header) + 8 (directory) + 2 (count) + 12 (first entry) + 8 (tag, type, count) reaches
    // the second entry's value field.
    const uint32_t value = Le32(at100, 10 + 8 + 2 + 12 + 8);
    EXPECT_EQ(std::string(at100.begin() + 10 + value, at100.begin() + 10 + value + 10),
              "NIKON LENS");

    // Through a whole block and back the note is unchanged.
    p.ExifInfo.SetText(edMain, 271, "NIKON");
    // Sets a Make text, then sends the parsed note through a full block build and parse; it must
    // come back with equal entries.
    const Bytes rebuilt = ExifBuildBlock(p, false);
    TIOParams back;
    ASSERT_TRUE(ExifParseBlock(rebuilt.data(), rebuilt.size(), back, false));
    EXPECT_EQ(back.ExifInfo.MakerNote.Entries, note.Entries);
}

TEST(ExifMakerNote, FujifilmIsRebuiltWithDirectoryOffset12) {
    Bytes n = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'};
    // The directory offset 12 counts from the note's start, right after the 8-byte name and this
    // 4-byte field.
    Put32(n, 12);
    Put16(n, 1);
    // 12+2+12+4 = 30 is the byte right after the directory, where the 8 text bytes go.
    Entry(n, 0x1000, 2, 8, 12 + 2 + 12 + 4);  // counted from the note's start
    Put32(n, 0);
    const std::string q("NORMAL \0", 8);
    n.insert(n.end(), q.begin(), q.end());
    uint32_t pos = 0;
    // The block is big-endian, while the note is built with the helpers' little-endian default.
    const Bytes block = BlockWithNote(n, false, pos);  // the note keeps little-endian in "MM"
    TIOParams p;
    ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
    ASSERT_TRUE(p.ExifInfo.MakerNote.Parsed());
    const Bytes out = ExifRebuildMakerNote(p.ExifInfo.MakerNote, 2000);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "FUJIFILM");
    EXPECT_EQ(Le32(out, 8), 12u);
    // Exact byte equality shows that both the note's byte order and its offsets relative to its
    // start are kept.
    EXPECT_EQ(out, n);
}

TEST(ExifMakerNote, BlockRelativeOffsetsMoveWithTheNote) {
    // A note without prefix whose data offsets count from the block's header.
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "II" : "MM");
        uint32_t pos = 0;
        Bytes n;
        Put16(n, 2, le);
        // A single SHORT 7 fits inline.
        Entry(n, 1, 3, 1, 7, le);
        // Four SHORTs take 8 bytes, more than the 4-byte field holds, so they lie after the
        // directory.
        Entry(n, 2, 3, 4, 0, le);  // patched below: four shorts after the directory
        Put32(n, 0, le);
        for (uint16_t v : {1, 2, 3, 4}) Put16(n, v, le);
        Bytes block = BlockWithNote(n, le, pos);
        // The second entry's value field: pos + 2 (count) + 12 (first entry) + 8 (tag, type,
        // count).
        const size_t valueAt = pos + 2 + 12 + 8;
        // The data starts after the 2+24+4 directory bytes; with pos 44 this is block offset 74.
        const uint32_t dataAt = pos + 2 + 24 + 4;
        // Written in the block's byte order, like the entry's other fields.
        for (int k = 0; k < 4; ++k)
            block[valueAt + k] = uint8_t(le ? dataAt >> (8 * k) : dataAt >> (24 - 8 * k));
        TIOParams p;
        ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
        ASSERT_TRUE(p.ExifInfo.MakerNote.Parsed());
        // Rebuilds the note for placement at block offset 1000.
        const Bytes out = ExifRebuildMakerNote(p.ExifInfo.MakerNote, 1000);
        // Written little-endian like the block around it, the data values converted too.
        EXPECT_EQ(Le16(out, 0), 2u);
        EXPECT_EQ(Le16(out, 2 + 8), 7u);
        const uint32_t v = Le32(out, 2 + 12 + 8);
        // v is a block offset, so v-1000 is the data's position inside the note; +6 reaches the
        // fourth SHORT, which is 4.
        ASSERT_GE(v, 1000u);
        EXPECT_EQ(Le16(out, v - 1000 + 6), 4u);
    }
}

TEST(ExifMakerNote, DropRules) {
    struct TCase {
        const char* name;
        Bytes note;
        bool parsed;
    };
    Bytes many;
    // 257 entries is one over 256. The bytes are sized to hold all the entries plus the link, so
    // only the count can cause the drop.
    Put16(many, 257);
    many.resize(257 * 12 + 6, 0);
    Bytes shortNote;
    // Three entries need 2+36+4 = 42 bytes, but the note has only 30.
    Put16(shortNote, 3);
    shortNote.resize(30, 0);
    Bytes dirPastEnd = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'};
    // A Fujifilm directory offset of 400 in a 40-byte note.
    Put32(dirPastEnd, 400);
    dirPastEnd.resize(40, 0);
    // The Nikon prefix, but the embedded header starts with "XX" instead of a byte-order mark.
    Bytes badHeader = {'N', 'i', 'k', 'o', 'n', 0, 2, 16, 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0};
    Bytes ok;
    Put16(ok, 1);
    Entry(ok, 1, 3, 1, 5);
    Put32(ok, 0);
    const TCase cases[] = {
        {"one byte", {0x01}, false},
        {"more than 256 entries", many, false},
        {"shorter than 12 x count", shortNote, false},
        {"directory past the end", dirPastEnd, false},
        {"embedded header without byte order", badHeader, false},
        {"a plain directory", ok, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t pos = 0;
        const Bytes block = BlockWithNote(c.note, true, pos);
        TIOParams p;
        // The surrounding block parses in every case; only the note is judged.
        ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
        EXPECT_EQ(p.ExifInfo.MakerNote.Parsed(), c.parsed);
        // A dropped note is not written back.
        const Bytes out = ExifBuildBlock(p, false);
        TIOParams back;
        ASSERT_TRUE(ExifParseBlock(out.data(), out.size(), back, false));
        EXPECT_EQ(back.ExifInfo.MakerNote.Parsed(), c.parsed);
    }
}

TEST(ExifMakerNote, ValueOutsideTheNoteIsCleared) {
    Bytes n;
    Put16(n, 2);
    // An offset far beyond the end of any block built here.
    Entry(n, 1, 2, 10, 0xFFFFFF00u);  // far outside
    // 0x40000001 LONGs make 0x100000004 bytes, which wraps to 4 in 32-bit arithmetic, a size small
    // enough to pass as inline.
    Entry(n, 2, 4, 0x40000001u, 0);   // a count whose byte size overflows 32 bits
    Put32(n, 0);
    uint32_t pos = 0;
    const Bytes block = BlockWithNote(n, true, pos);
    TIOParams p;
    ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
    ASSERT_TRUE(p.ExifInfo.MakerNote.Parsed());
    // Both entries are kept but emptied: count 0, with the value not stored out of line.
    for (const TImgMakerNoteEntry& e : p.ExifInfo.MakerNote.Entries) {
        EXPECT_EQ(e.Count, 0u);
        EXPECT_FALSE(e.OutOfLine);
    }
}

TEST(ExifMakerNote, TooLongNoteBecomesCountZero) {
    Bytes n;
    Put16(n, 1);
    // The note's directory is 2+12+4 = 18 bytes, so its data starts at block offset 44+18.
    Entry(n, 1, 7, 66000, 44 + 18);  // the note sits at 44 of the block
    Put32(n, 0);
    // Pads the note to 18+66000 bytes so the whole value lies inside the block.
    n.resize(18 + 66000, 'x');
    uint32_t pos = 0;
    const Bytes block = BlockWithNote(n, true, pos);
    TIOParams p;
    ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
    ASSERT_TRUE(p.ExifInfo.MakerNote.Parsed());
    const Bytes out = ExifBuildBlock(p, false);
    const TDir exif = ReadDir(out, ReadDir(out, 8).tags.at(kExifTagExifIfd)[2]);
    ASSERT_TRUE(exif.tags.count(kExifTagMakerNote));
    // The entry is still written with count 0, and the block stays under 1000 bytes, so none of
    // the 66000 bytes were copied.
    EXPECT_EQ(exif.tags.at(kExifTagMakerNote)[1], 0u);
    EXPECT_LT(out.size(), 1000u);
}

// Values reached through an entry's value field: a preview directory inside a note with its own
// header, a sub-directory of IFD type inside a note whose offsets count from the block's header,
// and a directory just past the length the note states. Wherever the note lands, each still
// finds its data.
TEST(ExifMakerNote, SubDirectoriesMoveWithTheirData) {
    // Nikon: PreviewIFD (0x11, LONG) -> directory with the preview's start and length, and a
    // ScanIFD (0xE10) pointing at an empty directory right after the note's stated end.
    Bytes nikon = {'N', 'i', 'k', 'o', 'n', 0, 2, 16, 0, 0, 'I', 'I', 42, 0};
    // The top directory sits at header+8, which is note byte 18.
    Put32(nikon, 8);
    Put16(nikon, 2);
    // The preview directory is at 8+2+24+4 = 38 from the header, right after the top directory.
    Entry(nikon, 0x11, 4, 1, 8 + 2 + 24 + 4);
    // 38, plus the preview directory's 30 bytes, plus the 4 preview bytes, gives 72.
    Entry(nikon, 0xE10, 4, 1, 8 + 2 + 24 + 4 + 2 + 24 + 4 + 4);
    Put32(nikon, 0);
    Put16(nikon, 2);  // preview directory, relative 38
    // The preview starts at 38+30 = 68 from the header; the next entry gives its length of 4.
    Entry(nikon, 0x201, 4, 1, 8 + 2 + 24 + 4 + 2 + 24 + 4);
    Entry(nikon, 0x202, 4, 1, 4);
    Put32(nikon, 0);
    nikon.insert(nikon.end(), {0xFF, 0xD8, 0xFF, 0xD9});  // the preview
    // The stated length is 10+72 = 82, which leaves out the 6-byte scan directory appended next,
    // so that directory lies just past the stated end.
    const size_t nikonStated = nikon.size();
    Put16(nikon, 0);  // the empty scan directory, past the stated length
    Put32(nikon, 0);

    // Base 0: an IFD-type entry pointing at a directory whose value lies out of line.
    Bytes plain;
    Put16(plain, 1);
    // Type 13 is the TIFF IFD type. Its value is later set to the sub-directory's absolute block
    // offset.
    Entry(plain, 0x2010, 13, 1, 0);  // patched: the sub-directory
    Put32(plain, 0);
    // The sub-directory begins at note byte 18.
    Put16(plain, 1);
    Entry(plain, 0x100, 2, 8, 0);  // patched: its text
    Put32(plain, 0);
    // Seven characters plus the 0 byte make the 8 bytes the entry counts.
    const std::string text("LENS-42", 8);
    plain.insert(plain.end(), text.begin(), text.end());

    struct TCase {
        const char* name;
        Bytes note;
        size_t stated;
    };
    for (const TCase& c :
         {TCase{"nikon", nikon, nikonStated}, TCase{"block-relative", plain, plain.size()}}) {
        SCOPED_TRACE(c.name);
        uint32_t pos = 0;
        Bytes block = BlockWithNote(c.note, true, pos);
        // Nikon offsets count from the embedded header at pos+10, while the plain note's offsets
        // are absolute block positions.
        const uint32_t base = c.note == plain ? 0 : pos + 10;  // what the note's offsets count from
        if (c.note == plain) {
            // The sub-directory is at block offset pos+18. The top entry's value field is at
            // pos+2+8, and the sub-entry's value field at sub+2+8 receives sub+18, where the text
            // lies.
            const uint32_t sub = pos + 2 + 12 + 4;
            for (int k = 0; k < 4; ++k) block[pos + 2 + 8 + k] = uint8_t(sub >> (8 * k));
            for (int k = 0; k < 4; ++k)
                block[sub + 2 + 8 + k] = uint8_t((sub + 2 + 12 + 4) >> (8 * k));
        }
        // The maker note entry starts at pos-4-12, before the EXIF directory's link, and its count
        // is at +4. The two low bytes suffice for these sizes; for Nikon this cuts the count from
        // 88 to 82.
        block[pos - 4 - 12 + 4] = uint8_t(c.stated);  // the maker note entry's count
        block[pos - 4 - 12 + 5] = uint8_t(c.stated >> 8);
        TIOParams p;
        ASSERT_TRUE(ExifParseBlock(block.data(), block.size(), p, false));
        ASSERT_TRUE(p.ExifInfo.MakerNote.Parsed());
        // A longer Make text shifts everything after it, so the note lands elsewhere and all its
        // offsets must be redone.
        p.ExifInfo.SetText(edMain, 271, "A MAKER WITH A LONGER NAME THAT MOVES THE NOTE");
        const Bytes out = ExifBuildBlock(p, false);
        const TDir exif = ReadDir(out, ReadDir(out, 8).tags.at(kExifTagExifIfd)[2]);
        const uint32_t at = exif.tags.at(kExifTagMakerNote)[2];
        ASSERT_NE(at, pos);
        const uint32_t newBase = c.note == plain ? 0 : at + 10;
        // The Nikon top directory lies 10+8 bytes into the note.
        const TDir top = ReadDir(out, at + (c.note == plain ? 0 : 18));
        if (c.note == plain) {
            // Translates the old offset to the note's new place; for the plain note both bases are
            // 0, so the written value is used as it stands.
            const TDir sub = ReadDir(out, top.tags.at(0x2010)[2] - base + newBase);
            const uint32_t v = sub.tags.at(0x100)[2];
            EXPECT_EQ(std::string(out.begin() + v, out.begin() + v + 7), "LENS-42");
        } else {
            // Nikon offsets are added to newBase, the embedded header's new position.
            const TDir preview = ReadDir(out, newBase + top.tags.at(0x11)[2]);
            const uint32_t start = newBase + preview.tags.at(0x201)[2];
            EXPECT_EQ(Bytes(out.begin() + start, out.begin() + start + 4),
                      (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
            // The empty scan directory came along: what sits there has no entries.
            EXPECT_EQ(Le16(out, newBase + top.tags.at(0xE10)[2]), 0u);
            EXPECT_EQ(Le32(out, newBase + top.tags.at(0xE10)[2] + 2), 0u);
        }
    }
}

TEST(ExifBlock, DamagedBlocksLeaveFieldsAbsent) {
    struct TCase {
        const char* name;
        Bytes block;
        bool parses;
    };
    auto base = [] {
        Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        Put16(b, 2);
        // Make is ASCII with count 6 at 38 = 8+2+24+4, just after the directory.
        Entry(b, 271, 2, 6, 38);
        Entry(b, kExifTagExifIfd, 4, 1, 8);  // the EXIF directory is the main one: a loop
        // The next-directory link also points back at 8, a second loop.
        Put32(b, 8);                         // the next directory too
        const std::string make = "Maker";
        b.insert(b.end(), make.begin(), make.end());
        b.push_back(0);
        return b;
    };
    Bytes outside = base();
    // The low byte of Make's value field: 38 becomes 240, in a block of 44 bytes.
    outside[8 + 2 + 8] = 0xF0;  // Make's data far beyond the block
    Bytes hugeCount = base();
    // The top byte of Make's count, making the count 0x7F000006.
    hugeCount[8 + 2 + 4 + 3] = 0x7F;
    // A first-directory offset of 0xFFFF in an 8-byte block.
    Bytes noDir = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
    Bytes thumbPastEnd = base();
    thumbPastEnd[8 + 2 + 24] = 0;  // next directory: none
    const TCase cases[] = {
        {"directory loops", base(), true},
        {"value outside the block", outside, true},
        {"count that overflows", hugeCount, true},
        {"first directory outside", noDir, false},
        {"not a header", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, false},
        {"empty", {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        // In each case the return value and ExifPresent agree, and no block that parses yields a
        // thumbnail.
        EXPECT_EQ(ExifParseBlock(c.block.data(), c.block.size(), p, true), c.parses);
        EXPECT_EQ(p.ExifPresent, c.parses);
        if (c.parses) EXPECT_FALSE(p.ExifThumbnail);
    }
    TIOParams p;
    // The loops do not stop the Make text from being read.
    ASSERT_TRUE(ExifParseBlock(base().data(), base().size(), p, true));
    EXPECT_EQ(p.ExifInfo.Text(edMain, 271), "Maker");
    TIOParams q;
    ASSERT_TRUE(ExifParseBlock(outside.data(), outside.size(), q, true));
    // A Make whose data lies outside the block is left out rather than read.
    EXPECT_FALSE(q.ExifInfo.Has(edMain, 271));
}

TEST(ExifTiff, PageCarriesTheExifGpsAndMakerNoteDirectories) {
    uint32_t pos = 0;
    // Starts from a parsed block, so a Nikon maker note is carried into the TIFF page.
    const Bytes src = BlockWithNote(NikonNote(), true, pos);
    TIOParams p;
    ASSERT_TRUE(ExifParseBlock(src.data(), src.size(), p, false));
    p.ExifInfo.SetShort(edMain, kExifTagOrientation, 3);
    p.ExifInfo.SetRational(edExif, 33434, 0.004);
    // GPS tag 0 with four BYTEs 2,3,0,0; its second byte is read back below.
    p.ExifInfo.Set(edGps, {0, 1, 4, {2, 3, 0, 0}});
    p.ExifInfo.UserComment = "hi";
    p.DpiX = p.DpiY = 150;
    auto page = Picture(10, 6);
    TMemoryStream file;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    // Writes one TIFF page with the EXIF data; the stream is rewound before reading it back.
    TiffWriteImage(file, *page, p, pr);
    ASSERT_FALSE(aborting);
    file.Seek(0);
    TIOParams back;
    TImgBitmap read;
    TiffRead(file, read, back, pr, false);
    ASSERT_FALSE(aborting);
    ASSERT_TRUE(back.ExifPresent);
    EXPECT_EQ(back.ExifInfo.Orientation(), 3);
    EXPECT_DOUBLE_EQ(back.ExifInfo.Real(edExif, 33434, 0), 0.004);
    // The pixel dimensions come back as the page's 10 and 6, though they were never set in p.
    EXPECT_EQ(back.ExifInfo.Int(edExif, kExifTagPixelXDimension, 0), 10);
    EXPECT_EQ(back.ExifInfo.Int(edExif, kExifTagPixelYDimension, 0), 6);
    EXPECT_EQ(back.ExifInfo.Int(edGps, 0, 0, 1), 3);
    EXPECT_EQ(back.ExifInfo.UserComment, "hi");
    // The maker note entries also survive the TIFF write and read.
    EXPECT_EQ(back.ExifInfo.MakerNote.Entries, p.ExifInfo.MakerNote.Entries);
    EXPECT_EQ(back.DpiX, 150);
}

}  // namespace
}  // namespace qm
