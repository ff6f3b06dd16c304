#include "codecs/coders/exif_write.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "codecs/coders/exif_read.h"
#include "codecs/jpeg/jpeg_write.h"
#include "codecs/tiff/tiff_ifd.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "io/utf.h"
#include "proc/rotate.h"

namespace qm {

namespace {

constexpr size_t kMaxSegmentData = 65533;  // 65535 minus the length field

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
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(le ? v >> (8 * k) : v >> (24 - 8 * k)));
}

// Reverses the byte order of each value of Type in the first Size bytes of P.
void SwapValues(uint8_t* p, size_t size, int type) {
    int unit = TiffTypeSize(type);
    if (type == 5 || type == 10) unit = 4;
    if (unit <= 1) return;
    for (size_t i = 0; i + unit <= size; i += unit) std::reverse(p + i, p + i + unit);
}

// A stored value as it was read. ASCII values end with their 0 byte (one is added when the
// source left it out, also to an empty text); values of up to 4 bytes sit in the entry.
void AddValue(TImgTIFFIFDWriter& w, const TImgExifTag& t) {
    std::vector<uint8_t> data = t.Data;
    uint32_t count = t.Count;
    if (t.Type == 2) {
        if (data.empty() || data.back() != 0) data.push_back(0);
        count = static_cast<uint32_t>(data.size());
    }
    if (data.empty()) return;
    w.AddData(t.Tag, t.Type, count, data.data(), data.size());
}

std::vector<uint8_t> UserCommentBytes(const TImgExifInfo& info) {
    std::string code = info.UserCommentCode;
    if (code.size() != 8) code.assign("UNICODE\0", 8);
    std::vector<uint8_t> b(code.begin(), code.end());
    if (code == std::string("UNICODE\0", 8)) {
        for (char16_t c : Utf8ToUtf16(info.UserComment)) Put16(b, static_cast<uint16_t>(c), true);
        Put16(b, 0, true);
    } else {
        b.insert(b.end(), info.UserComment.begin(), info.UserComment.end());
        b.push_back(0);
    }
    return b;
}

// The user comment: the stored bytes while they still say what the fields say, else the text of
// the fields encoded anew (nothing for an empty text).
void AddUserComment(TImgTIFFIFDWriter& w, const TImgExifInfo& info) {
    if (const TImgExifTag* t = info.Find(edExif, kExifTagUserComment)) {
        std::string code, text;
        ExifDecodeUserComment(t->Data, code, text);
        if (text == info.UserComment && (text.empty() || code == info.UserCommentCode)) {
            AddValue(w, *t);
            return;
        }
    }
    if (info.UserComment.empty()) return;
    const std::vector<uint8_t> b = UserCommentBytes(info);
    w.AddData(kExifTagUserComment, 7, b.size(), b.data(), b.size());
}

uint16_t Get16(const uint8_t* p, bool le) {
    return le ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p, bool le) {
    return le ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
              : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                 uint32_t(p[3]));
}
void Set32(uint8_t* p, uint32_t v, bool le) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(le ? v >> (8 * k) : v >> (24 - 8 * k));
}

// Moves the offsets of the directory at At (inside Note, whose offsets count from the block's
// header and whose first byte sat at From) by Delta: the out-of-line values and the
// sub-directories of IFD type, whose own values move the same way. Values that do not point into
// the note are left alone. Each directory is moved once (a damaged note may point back at its
// own directories), at most 16 of them.
void ShiftDirectory(std::vector<uint8_t>& note, size_t at, uint32_t from, uint32_t delta, bool le,
                    std::vector<size_t>& visited) {
    if (visited.size() >= 16 || std::find(visited.begin(), visited.end(), at) != visited.end())
        return;
    visited.push_back(at);
    if (at + 2 > note.size()) return;
    const size_t n = Get16(&note[at], le);
    if (n > 256 || at + 2 + 12 * n > note.size()) return;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &note[at + 2 + 12 * i];
        const uint16_t type = Get16(p + 2, le);
        const uint64_t bytes = uint64_t(Get32(p + 4, le)) * TiffTypeSize(type);
        const uint32_t v = Get32(p + 8, le);
        const bool inside = v >= from && v - from < note.size();
        if (!inside) continue;
        if (bytes > 4) {
            Set32(p + 8, v + delta, le);
        } else if (type == 13 && bytes == 4) {
            Set32(p + 8, v + delta, le);
            ShiftDirectory(note, v - from, from, delta, le, visited);
        }
    }
}

// The note as read, moved to Position: every byte stays where it was inside the note, so values
// that point inside it (sub-directories and preview images whose pointers sit in an entry's
// value field too) stay valid. Offsets counted from the note itself need nothing; offsets counted
// from the block's header move by the distance the note moved. Values that pointed outside the
// note were cleared on reading and are cleared here too.
std::vector<uint8_t> CopyNote(const TImgTagsHandler& note, const TImgEXIFMakerNoteDeviceInfo& d,
                              uint32_t position) {
    std::vector<uint8_t> out = note.Bytes;
    const bool le = !note.BigEndian;
    const size_t at = note.DirStart;
    const size_t n = note.Entries.size();
    if (at + 2 + 12 * n > out.size()) return {};
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &out[at + 2 + 12 * i];
        const uint64_t bytes = uint64_t(Get32(p + 4, le)) * TiffTypeSize(Get16(p + 2, le));
        if (bytes > 4 && !note.Entries[i].OutOfLine) {
            Set32(p + 4, 0, le);
            Set32(p + 8, 0, le);
        }
    }
    std::vector<size_t> visited;
    if (d.OffsetBase != 1)
        ShiftDirectory(out, at, note.Position, position - note.Position, le, visited);
    return out;
}

// The thumbnail as a JPEG stream in the orientation the block declares.
std::vector<uint8_t> ThumbnailJpeg(const TImgBitmap& thumb, int orientation) {
    try {
        TImgBitmap stored;
        stored.Assign(thumb);
        OrientStored(stored, orientation);
        TMemoryStream s;
        TIOParams p;
        p.JpegQuality = 75;
        p.DpiX = p.DpiY = 72;
        TLocalProgress local;
        JpegWrite(s, stored, p, local.rec);
        if (local.aborted) return {};
        return std::move(s.Data());
    } catch (const std::exception&) {
        return {};
    }
}

void FillFirstDirectory(TImgTIFFIFDWriter& dir, TImgStream& s, const TIOParams& params,
                        TProgressRec& pr) {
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
    TLocalProgress local;
    // The first directory sits at offset 8, before its data: count its entries first.
    size_t entries = 0;
    {
        TMemoryStream scratch;
        scratch.Seek(8);
        TImgTIFFIFDWriter counter(scratch, local.rec);
        FillFirstDirectory(counter, scratch, params, local.rec);
        entries = counter.EntryCount();
    }
    TMemoryStream s;
    const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    s.Write(header, 8);
    const size_t dirSize = 2 + 12 * entries + 4;
    s.Write(std::vector<uint8_t>(dirSize, 0).data(), static_cast<int64_t>(dirSize));
    TImgTIFFIFDWriter dir(s, local.rec);
    FillFirstDirectory(dir, s, params, local.rec);
    if (dir.EntryCount() != entries) return {};
    const int64_t end = s.Position();
    uint32_t next = 0;
    if (withThumbnail) {
        const std::vector<uint8_t> jpeg =
            ThumbnailJpeg(*params.ExifThumbnail, params.ExifInfo.Orientation());
        if (!jpeg.empty()) {
            s.Seek(end);
            TImgTIFFIFDWriter thumb(s, local.rec);
            const uint32_t at = static_cast<uint32_t>(thumb.WriteBlock(jpeg.data(), jpeg.size()));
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
    s.Seek(8);
    if (dir.WriteDirectory(next) != 8 || local.aborted) return {};
    s.Seek(total);
    return std::move(s.Data());
}

}  // namespace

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
    if (d.HeaderKind == 1)
        le = !note.BigEndian;
    else if (d.ByteOrder == 3)
        le = false;
    else if (d.ByteOrder == 0)
        swap = note.BigEndian;
    // A note that keeps its byte order is copied as it is, with its offsets moved.
    if (!swap) return CopyNote(note, d, position);
    const size_t prefix = static_cast<size_t>(d.PrefixLength);
    std::vector<uint8_t> out(d.Prefix, d.Prefix + prefix);
    if (d.HeaderKind == 1) {
        out.insert(out.end(), note.Header, note.Header + 4);
        Put32(out, 8, le);
    } else if (d.HeaderKind == 2) {
        Put32(out, static_cast<uint32_t>(prefix + 4), true);
    }
    const size_t n = note.Entries.size();
    const size_t dirStart = out.size();
    // Places of the data blocks, each at an even stream position.
    size_t cursor = dirStart + 2 + 12 * n + 4;
    std::vector<size_t> at(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!note.Entries[i].OutOfLine) continue;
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
            if (d.OffsetBase != 1)
                v += position;
            else if (d.HeaderKind == 1)
                v -= prefix;
            Put32(out, static_cast<uint32_t>(v), le);
        } else {
            uint8_t value[4];
            std::memcpy(value, e.Value, 4);
            const uint64_t bytes = std::min<uint64_t>(uint64_t(e.Count) * TiffTypeSize(e.Type), 4);
            if (swap) SwapValues(value, static_cast<size_t>(bytes), e.Type);
            out.insert(out.end(), value, value + 4);
        }
    }
    Put32(out, 0, le);
    out.resize(cursor, 0);
    for (size_t i = 0; i < n; ++i) {
        const TImgMakerNoteEntry& e = note.Entries[i];
        if (!e.OutOfLine || e.Block.empty()) continue;
        std::memcpy(out.data() + at[i], e.Block.data(), e.Block.size());
        if (swap) SwapValues(out.data() + at[i], e.Block.size(), e.Type);
    }
    return out;
}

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
    // Main directory: the stored values, the resolution of the image in dots per inch. In a TIFF
    // page the page's own tags win, except the orientation, which the EXIF fields track.
    for (const TImgExifTag& t : info.Dirs[edMain]) {
        if (t.Tag == kExifTagXResolution || t.Tag == kExifTagYResolution ||
            t.Tag == kExifTagResolutionUnit)
            continue;
        if (t.Tag != kExifTagOrientation && dir.HasTag(t.Tag)) continue;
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
    for (const TImgExifTag& t : info.Dirs[edExif])
        if (t.Tag != kExifTagUserComment) AddValue(exif, t);
    if (width > 0 && height > 0) {
        exif.AddLong(kExifTagPixelXDimension, static_cast<uint32_t>(width));
        exif.AddLong(kExifTagPixelYDimension, static_cast<uint32_t>(height));
    }
    AddUserComment(exif, info);
    // A maker note keeps 32-bit offsets of its own: it is left out of a page past 4 GiB.
    if (info.MakerNote.Parsed() &&
        stream.Position() + int64_t(kExifMaxMakerNote) < int64_t(0xFFFFFFFFu)) {
        uint32_t pos = 0;
        const uint32_t len = ExifWriteMakerNote(info.MakerNote, stream, progress, pos);
        exif.AddEntry(kExifTagMakerNote, 7, len, len ? pos : 0);
    }
    if (!info.Dirs[edInterop].empty()) {
        TImgTIFFIFDWriter interop(stream, progress, dir.Big());
        for (const TImgExifTag& t : info.Dirs[edInterop]) AddValue(interop, t);
        exif.AddIfdPointer(kExifTagInteropIfd, interop.WriteDirectory(0));
    }
    if (exif.EntryCount() > 0) dir.AddIfdPointer(kExifTagExifIfd, exif.WriteDirectory(0));

    // GPS directory: every stored value, nothing added.
    if (!info.Dirs[edGps].empty()) {
        TImgTIFFIFDWriter gps(stream, progress, dir.Big());
        for (const TImgExifTag& t : info.Dirs[edGps]) AddValue(gps, t);
        dir.AddIfdPointer(kExifTagGpsIfd, gps.WriteDirectory(0));
    }
}

std::vector<uint8_t> ExifBuildBlock(const TIOParams& params, bool prefix) {
    const bool thumb =
        params.ExifPresent && params.ExifThumbnail && !params.ExifThumbnail->IsEmpty();
    std::vector<uint8_t> block = BuildBlock(params, thumb);
    if (thumb && block.size() + 6 > kMaxSegmentData) block = BuildBlock(params, false);
    if (block.empty()) return {};
    if (prefix) block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return block;
}

}  // namespace qm
