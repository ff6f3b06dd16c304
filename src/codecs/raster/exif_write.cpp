/*
 * Builds EXIF data as a little-endian TIFF structure in memory. ExifBuildBlock calls BuildBlock,
 * which reserves the first directory at offset 8 and has ExifWriteTags fill it. ExifWriteTags
 * writes the EXIF, interoperability, maker-note and GPS sub-directories to the stream as it goes,
 * so the caller writes the directory it was given afterwards. An optional JPEG thumbnail directory
 * follows. Maker notes are rebuilt with offsets that depend on their stream position, so that
 * position must be fixed before their bytes are made.
 */
#include "codecs/raster/exif_write.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "codecs/lib/jpeg_write.h"
#include "codecs/raster/exif_read.h"
#include "codecs/raster/tiff_ifd.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/utf.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

namespace {

constexpr size_t kMaxSegmentData = 65533;  // 65535 minus the length field

// The byte order is passed as a flag: 0x1234 gives 34 12 little-endian and 12 34 big-endian.
void Put16(std::vector<uint8_t>& b, uint16_t v, bool le) {
    if (le) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    } else {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
}

void Put32(std::vector<uint8_t>& b, uint32_t v, bool le) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(le ? v >> (8 * k) : v >> (24 - 8 * k)));
}

// Reverses the byte order of each value of Type in the first Size bytes of P.
void SwapValues(uint8_t* p, size_t size, int type) {
    // Rational types 5 and 10 hold two 4-byte parts each, so each half is swapped on its own.
    // Types of size 1 or less are left as they are, and a trailing partial unit is not touched.
    int unit = TiffTypeSize(type);
    if (type == 5 || type == 10) unit = 4;
    if (unit <= 1) return;
    for (size_t i = 0; i + unit <= size; i += unit) std::reverse(p + i, p + i + unit);
}

// A stored value: ASCII texts in the writer's text form, other values inline when they fit.
void AddValue(TImgTIFFIFDWriter& w, const TImgExifTag& t) {
    // ASCII data is cut at the first NUL, so "AB\0CD" is stored as "AB". Empty text still reaches
    // AddText, while empty non-ASCII data is dropped.
    if (t.Type == 2) {
        std::string s(t.Data.begin(), t.Data.end());
        const size_t z = s.find('\0');
        if (z != std::string::npos) s.resize(z);
        w.AddText(t.Tag, s);
        return;
    }
    if (t.Data.empty()) return;
    w.AddData(t.Tag, t.Type, t.Count, t.Data.data(), t.Data.size());
}

std::vector<uint8_t> UserCommentBytes(const TImgExifInfo& info) {
    std::string code = info.UserCommentCode;
    // Any character code that is not exactly 8 bytes long is replaced with the UNICODE code.
    if (code.size() != 8) code.assign("UNICODE\0", 8);
    std::vector<uint8_t> b(code.begin(), code.end());
    if (code == std::string("UNICODE\0", 8)) {
        // UNICODE text is stored as UTF-16 little-endian with a two-byte terminator. Other codes
        // take the text bytes as they are, plus one NUL.
        for (char16_t c : Utf8ToUtf16(info.UserComment)) Put16(b, static_cast<uint16_t>(c), true);
        Put16(b, 0, true);
    } else {
        b.insert(b.end(), info.UserComment.begin(), info.UserComment.end());
        b.push_back(0);
    }
    return b;
}

// Writes the GPS sub-directory with dir's offset width and adds its pointer to dir.
void WriteGps(TImgTIFFIFDWriter& dir, TImgStream& stream, const TImgExifInfo& info, TProgressRec& progress) {
    TImgTIFFIFDWriter gps(stream, progress, dir.Big());
    auto add = [&](uint16_t tag) {
        if (const TImgExifTag* t = info.Find(edGps, tag)) AddValue(gps, *t);
    };
    // A tag counts as set when it exists and, if it is ASCII, when its text is not empty.
    auto textSet = [&](uint16_t tag) {
        const TImgExifTag* t = info.Find(edGps, tag);
        if (!t) return false;
        return t->Type != 2 || !info.Text(edGps, tag).empty();
    };
    add(0);
    // In each pair, the second tag is written only together with the first, and neither is written
    // when the first is unset.
    static const uint16_t kPairs[][2] = {{1, 2}, {3, 4}, {5, 6}, {12, 13}, {14, 15}, {16, 17},
                                         {19, 20}, {21, 22}, {23, 24}, {25, 26}};
    for (const auto& p : kPairs) {
        if (!textSet(p[0])) continue;
        add(p[0]);
        add(p[1]);
    }
    if (info.Has(edGps, 7)) {
        add(7);
    } else {
        // Without tag 7, three default rationals are written as a separate 24-byte block, because
        // they do not fit in an entry's 4-byte value.
        const uint8_t zero[24] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
        gps.AddEntry(7, 5, 3, gps.WriteBlock(zero, sizeof zero));
    }
    for (uint16_t tag : {uint16_t(9), uint16_t(10)}) {
        const std::string s = info.Text(edGps, tag);
        // Tags 9 and 10 are always present. Without text they get an ASCII entry with count 0.
        if (s.empty()) gps.AddEntry(tag, 2, 0, 0);
        else gps.AddText(tag, s);
    }
    if (info.Has(edGps, 11)) {
        add(11);
    } else {
        const uint8_t zero[8] = {0, 0, 0, 0, 1, 0, 0, 0};
        // Tag 11 defaults to a single rational.
        gps.AddData(11, 5, 1, zero, sizeof zero);
    }
    for (uint16_t tag : {uint16_t(8), uint16_t(18), uint16_t(29)})
        if (textSet(tag)) add(tag);
    dir.AddIfdPointer(kExifTagGpsIfd, gps.WriteDirectory(0));
}

// The thumbnail as a JPEG stream in the orientation the block declares.
std::vector<uint8_t> ThumbnailJpeg(const TImgBitmap& thumb, int orientation) {
    // Works on a copy turned to the stored orientation. An encoder exception or an abort returns
    // an empty vector, and BuildBlock then writes no thumbnail directory.
    try {
        TImgBitmap stored;
        stored.Assign(thumb);
        ExifOrientStored(stored, orientation);
        TMemoryStream s;
        TIOParams p;
        p.JpegQuality = 75;
        p.DpiX = p.DpiY = 72;
        bool aborting = false;
        TProgressRec pr;
        pr.Aborting = &aborting;
        JpegWrite(s, stored, p, pr);
        if (aborting) return {};
        return std::move(s.Data());
    } catch (const std::exception&) {
        return {};
    }
}

// With EXIF data the full tag set is written. Otherwise only the description and a resolution are
// written, with 300 used when a DPI parameter is not positive.
void FillFirstDirectory(TImgTIFFIFDWriter& dir, TImgStream& s, const TIOParams& params, TProgressRec& pr) {
    if (params.ExifPresent) {
        ExifWriteTags(dir, s, params, pr);
        return;
    }
    dir.AddText(270, params.TiffDescription);
    dir.AddRational(kExifTagXResolution, params.DpiX > 0 ? params.DpiX : 300);
    dir.AddRational(kExifTagYResolution, params.DpiY > 0 ? params.DpiY : 300);
    dir.AddShort(kExifTagResolutionUnit, 2);
}

std::vector<uint8_t> BuildBlock(const TIOParams& params, bool withThumbnail) {
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    // The first directory sits at offset 8, before its data: count its entries first.
    size_t entries = 0;
    {
        // The counting pass writes to a scratch stream starting at the same offset 8, so its
        // sub-directories and data never reach the real block.
        TMemoryStream scratch;
        scratch.Seek(8);
        TImgTIFFIFDWriter counter(scratch, pr);
        FillFirstDirectory(counter, scratch, params, pr);
        entries = counter.EntryCount();
    }
    TMemoryStream s;
    const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    s.Write(header, 8);
    // Room for the entry count, 12 bytes per entry and the next pointer. With 10 entries this
    // reserves 126 bytes, so data starts at offset 134.
    const size_t dirSize = 2 + 12 * entries + 4;
    s.Write(std::vector<uint8_t>(dirSize, 0).data(), static_cast<int64_t>(dirSize));
    TImgTIFFIFDWriter dir(s, pr);
    FillFirstDirectory(dir, s, params, pr);
    // A second pass with a different entry count would not fit the reserved space, so the block is
    // dropped.
    if (dir.EntryCount() != entries) return {};
    const int64_t end = s.Position();
    uint32_t next = 0;
    if (withThumbnail) {
        const std::vector<uint8_t> jpeg = ThumbnailJpeg(*params.ExifThumbnail, params.ExifInfo.Orientation());
        if (!jpeg.empty()) {
            s.Seek(end);
            TImgTIFFIFDWriter thumb(s, pr);
            const uint32_t at = static_cast<uint32_t>(thumb.WriteBlock(jpeg.data(), jpeg.size()));
            // The thumbnail directory has compression 6, and tags 513 and 514 give the JPEG's
            // offset and length. Its own offset becomes the first directory's next pointer.
            thumb.AddShort(259, 6);
            thumb.AddRational(kExifTagXResolution, 72);
            thumb.AddRational(kExifTagYResolution, 72);
            thumb.AddShort(kExifTagResolutionUnit, 2);
            thumb.AddLong(513, at);
            thumb.AddLong(514, static_cast<uint32_t>(jpeg.size()));
            next = static_cast<uint32_t>(thumb.WriteDirectory(0));
        }
    }
    const int64_t total = s.Size();
    // The first directory is written into the reserved gap and must land at offset 8, as the
    // header says. An abort anywhere drops the whole block.
    s.Seek(8);
    if (dir.WriteDirectory(next) != 8 || aborting) return {};
    // The position returns to the end of the data before the buffer is handed back.
    s.Seek(total);
    return std::move(s.Data());
}

}  // namespace

// Rebuilds a parsed maker note for placement at stream offset position: the prefix, an optional
// header of its own, one directory, then the out-of-line blocks. Returns empty when the note is
// not parsed or its device index is outside the table.
std::vector<uint8_t> ExifRebuildMakerNote(const TImgTagsHandler& note, uint32_t position) {
    size_t rows = 0;
    const TImgEXIFMakerNoteDeviceInfo* table = ExifDeviceTable(rows);
    if (!note.Parsed() || note.Device >= static_cast<int>(rows)) return {};
    const TImgEXIFMakerNoteDeviceInfo& d = table[note.Device];
    // Notes with a header of their own or a fixed byte order keep it. Notes that follow the
    // block's order are written little-endian like the block, their data converted value by
    // value when they were read big-endian.
    bool le = true;
    bool swap = false;
    if (d.HeaderKind == 1) le = !note.BigEndian;
    else if (d.ByteOrder == 3) le = false;
    else if (d.ByteOrder == 0) swap = note.BigEndian;
    const size_t prefix = static_cast<size_t>(d.PrefixLength);
    std::vector<uint8_t> out(d.Prefix, d.Prefix + prefix);
    if (d.HeaderKind == 1) {
        out.insert(out.end(), note.Header, note.Header + 4);
        // A header of kind 1 copies the note's 4 header bytes and points to offset 8 in the note's
        // own byte order.
        Put32(out, 8, le);
    } else if (d.HeaderKind == 2) {
        // A header of kind 2 is a little-endian offset to the directory, just past the field
        // itself. With a 6-byte prefix it reads 10.
        Put32(out, static_cast<uint32_t>(prefix + 4), true);
    }
    const size_t n = note.Entries.size();
    const size_t dirStart = out.size();
    // Places of the data blocks, each at an even stream position.
    size_t cursor = dirStart + 2 + 12 * n + 4;
    std::vector<size_t> at(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!note.Entries[i].OutOfLine) continue;
        // Blocks are aligned on the absolute position. With position 1001 and cursor 30 the sum
        // 1031 is odd, so the block moves to 31.
        if ((position + cursor) & 1) ++cursor;
        at[i] = cursor;
        cursor += note.Entries[i].Block.size();
    }
    Put16(out, static_cast<uint16_t>(n), le);
    for (size_t i = 0; i < n; ++i) {
        const TImgMakerNoteEntry& e = note.Entries[i];
        Put16(out, e.Tag, le);
        Put16(out, e.Type, le);
        Put32(out, e.Count, le);
        if (e.OutOfLine) {
            uint64_t v = at[i];
            // An offset base other than 1 counts from the stream start. Base 1 counts from the
            // note start, or from after the prefix when the note has its own header.
            if (d.OffsetBase != 1) v += position;
            else if (d.HeaderKind == 1) v -= prefix;
            Put32(out, static_cast<uint32_t>(v), le);
        } else {
            uint8_t value[4];
            std::memcpy(value, e.Value, 4);
            // Only the bytes the value uses are swapped. A SHORT with count 1 swaps 2 bytes and
            // leaves the padding untouched.
            const uint64_t bytes = std::min<uint64_t>(uint64_t(e.Count) * TiffTypeSize(e.Type), 4);
            if (swap) SwapValues(value, static_cast<size_t>(bytes), e.Type);
            out.insert(out.end(), value, value + 4);
        }
    }
    Put32(out, 0, le);
    // Zero-fills the alignment gaps and the data area before the blocks are copied in.
    out.resize(cursor, 0);
    for (size_t i = 0; i < n; ++i) {
        const TImgMakerNoteEntry& e = note.Entries[i];
        if (!e.OutOfLine || e.Block.empty()) continue;
        std::memcpy(out.data() + at[i], e.Block.data(), e.Block.size());
        // Out-of-line blocks are converted the same way as inline values.
        if (swap) SwapValues(out.data() + at[i], e.Block.size(), e.Type);
    }
    return out;
}

// The position is read after w.Align() and passed to the rebuild, because the note's offsets
// depend on it; it is returned through the reference. Returns the note's length, or 0 with nothing
// written when the rebuild fails or the note exceeds kExifMaxMakerNote.
uint32_t ExifWriteMakerNote(const TImgTagsHandler& note, TImgStream& stream, TProgressRec& progress,
                            uint32_t& position) {
    TImgTIFFIFDWriter w(stream, progress);
    w.Align();
    position = static_cast<uint32_t>(stream.Position());
    const std::vector<uint8_t> bytes = ExifRebuildMakerNote(note, position);
    if (bytes.empty() || bytes.size() > kExifMaxMakerNote) return 0;
    w.WriteBlock(bytes.data(), bytes.size());
    return static_cast<uint32_t>(bytes.size());
}

void ExifWriteTags(TImgTIFFIFDWriter& dir, TImgStream& stream, const TIOParams& params,
                   TProgressRec& progress, int width, int height) {
    const TImgExifInfo& info = params.ExifInfo;
    // Main directory: the stored values, the resolution of the image in dots per inch.
    for (const TImgExifTag& t : info.Dirs[edMain]) {
        // Stored resolution tags are replaced below. The values come from the DPI parameters when
        // positive, else from the stored EXIF, and are written only when both are positive.
        if (t.Tag == kExifTagXResolution || t.Tag == kExifTagYResolution || t.Tag == kExifTagResolutionUnit)
            continue;
        AddValue(dir, t);
    }
    const double rx = params.DpiX > 0 ? params.DpiX : info.ResolutionX();
    const double ry = params.DpiY > 0 ? params.DpiY : info.ResolutionY();
    if (rx > 0 && ry > 0) {
        dir.AddRational(kExifTagXResolution, rx);
        dir.AddRational(kExifTagYResolution, ry);
        dir.AddShort(kExifTagResolutionUnit, 2);
    }

    // EXIF directory with its interoperability directory and the maker note.
    TImgTIFFIFDWriter exif(stream, progress, dir.Big());
    for (const TImgExifTag& t : info.Dirs[edExif]) AddValue(exif, t);
    if (width > 0 && height > 0) {
        // Pixel dimensions are added only when both are positive.
        exif.AddLong(kExifTagPixelXDimension, static_cast<uint32_t>(width));
        exif.AddLong(kExifTagPixelYDimension, static_cast<uint32_t>(height));
    }
    if (!info.UserComment.empty()) {
        const std::vector<uint8_t> b = UserCommentBytes(info);
        // Type 7, with the count equal to the byte length.
        exif.AddData(kExifTagUserComment, 7, b.size(), b.data(), b.size());
    }
    // A maker note keeps 32-bit offsets of its own: it is left out of a page past 4 GiB.
    if (info.MakerNote.Parsed() && stream.Position() + int64_t(kExifMaxMakerNote) < int64_t(0xFFFFFFFFu)) {
        uint32_t pos = 0;
        const uint32_t len = ExifWriteMakerNote(info.MakerNote, stream, progress, pos);
        // A failed rebuild still leaves a maker-note entry, with length 0 and offset 0.
        exif.AddEntry(kExifTagMakerNote, 7, len, len ? pos : 0);
    }
    // The interoperability directory is written only when its tag 1 has text.
    if (!info.Text(edInterop, 1).empty()) {
        TImgTIFFIFDWriter interop(stream, progress, dir.Big());
        for (const TImgExifTag& t : info.Dirs[edInterop]) AddValue(interop, t);
        exif.AddIfdPointer(kExifTagInteropIfd, interop.WriteDirectory(0));
    }
    // An EXIF directory with no entries is not written and gets no pointer.
    if (exif.EntryCount() > 0) dir.AddIfdPointer(kExifTagExifIfd, exif.WriteDirectory(0));

    const TImgExifTag* version = info.Find(edGps, 0);
    // GPS is written only when its version tag 0 holds data.
    if (version && !version->Data.empty()) WriteGps(dir, stream, info, progress);
}

// Builds the block with the thumbnail when one is present. It rebuilds without it when the block
// plus the six-byte prefix would exceed one segment's 65533 data bytes. Only prefix adds those six
// bytes at the front.
std::vector<uint8_t> ExifBuildBlock(const TIOParams& params, bool prefix) {
    const bool thumb = params.ExifPresent && params.ExifThumbnail && !params.ExifThumbnail->IsEmpty();
    std::vector<uint8_t> block = BuildBlock(params, thumb);
    if (thumb && block.size() + 6 > kMaxSegmentData) block = BuildBlock(params, false);
    if (block.empty()) return {};
    if (prefix) block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return block;
}

}  // namespace qm
