/*
 * Reads EXIF metadata stored in TIFF structure. ExifReadDirectories walks a main directory and the
 * EXIF, interoperability and GPS sub-directories it points to, copying known tags into
 * params.ExifInfo as little-endian bytes under one byte budget shared by the whole block.
 * ExifParseBlock wraps a raw EXIF block in a memory stream, so offsets count from its TIFF header,
 * then reads the directories and can decode the JPEG thumbnail of the second directory.
 * ExifParseMakerNote matches the note against the device table to learn its header style, byte
 * order and offset base. It then copies each entry, together with any out-of-line value that lies
 * inside the readable bytes.
 */
#include "codecs/coders/exif_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_read.h"
#include "codecs/tiff/tiff_ifd.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "io/utf.h"
#include "proc/rotate.h"

namespace qm {

namespace {

// Largest value kept from one tag, and largest maker note parsed (a note of a TIFF page may be
// larger than the 64 KB of a JPEG segment).
constexpr uint64_t kMaxValueBytes = 65535;
// 4 << 20 is 4194304 bytes.
constexpr uint64_t kMaxNoteBytes = uint64_t(4) << 20;
// Bytes after a maker note in which its values may still lie.
constexpr int64_t kNoteTail = 4096;
// Largest sum of the values kept from one block.
constexpr uint64_t kMaxKeptBytes = uint64_t(1) << 20;

// The first row whose prefix matches the note wins, so row order decides between overlapping
// prefixes. The match loop never tests the last row; it is the default when nothing else matches.
const TImgEXIFMakerNoteDeviceInfo kDevices[] = {
    {"SONY CAM \0\0\0", 12, 0, 0, 0},
    {"SONY DSC \0\0\0", 12, 0, 0, 0},
    {"Nikon\0\2\x10\0\0", 10, 1, 1, 1},
    {"QVC\0\0\0", 6, 0, 0, 3},
    {"EPSON\0\1\0", 8, 0, 0, 0},
    {"Nikon\0\1\0", 8, 0, 0, 0},
    {"Panasonic\0\0\0", 12, 0, 0, 0},
    {"FUJIFILM", 8, 2, 1, 2},
    {"LEICA\0\0\0", 8, 0, 1, 0},
    {"OLYMP\0\2\0", 8, 0, 2, 0},
    {"Nikon\0\2\x11\0\0", 10, 1, 1, 1},
    {"Nikon\0\2\0\0\0", 10, 1, 1, 1},
    {"", 0, 0, 0, 0},
};

uint16_t Get16(const uint8_t* p, bool le) {
    return le ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p, bool le) {
    return le ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
              : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                 uint32_t(p[3]));
}

// Reverses the byte order of each value of Type in Data (rationals value by value).
void SwapValues(std::vector<uint8_t>& data, int type) {
    // Rationals are two 4-byte numbers, so each half is reversed on its own; reversing all 8 bytes
    // would swap numerator and denominator.
    int unit = TiffTypeSize(type);
    if (type == 5 || type == 10) unit = 4;
    // One-byte types (and types whose size is not known) have nothing to swap.
    if (unit <= 1) return;
    for (size_t i = 0; i + unit <= data.size(); i += unit)
        std::reverse(data.begin() + i, data.begin() + i + unit);
}

// The kept values of one directory. Budget is what all directories of one block may still keep:
// entries of a damaged file may all point at the same large area.
void ReadDirectory(const TImgTIFFIFDReader& ifd, TImgExifDir dir, TImgExifInfo& info,
                   uint64_t& budget) {
    for (const TTiffEntry& e : ifd.Entries()) {
        if (!ExifTagKnown(dir, e.Tag) || e.Type < 1 || e.Type > 12) continue;
        if (e.Count == 0) {  // an empty text is still a text; other values of count 0 are nothing
            if (e.Type == 2) info.Set(dir, TImgExifTag{e.Tag, 2, 0, {}});
            continue;
        }
        // The product is taken in 64 bits. For example, 20000 rationals make 160000 bytes, which
        // is over the limit, so the tag is skipped.
        const uint64_t bytes = e.Count * uint64_t(TiffTypeSize(e.Type));
        if (e.Count > kMaxValueBytes || bytes > kMaxValueBytes || bytes > budget) continue;
        std::vector<uint8_t> raw;
        if (!ifd.Raw(e, raw, kMaxValueBytes)) continue;
        // The budget is charged only for values that were actually read.
        budget -= bytes;
        // Every kept value is stored little-endian, whatever the file's byte order.
        if (!ifd.LittleEndian()) SwapValues(raw, e.Type);
        info.Set(dir, TImgExifTag{e.Tag, e.Type, static_cast<uint32_t>(e.Count), std::move(raw)});
    }
}

// The stored comment is kept as it was written; a Unicode comment of a big-endian file is turned
// little-endian like every other stored value.
void ReadUserComment(const TImgTIFFIFDReader& ifd, TImgExifInfo& info) {
    // This must run after the EXIF directory is read, because it works on the tag stored there; a
    // comment whose type is not one byte wide is dropped.
    const TImgExifTag* t = info.Find(edExif, kExifTagUserComment);
    if (!t || TiffTypeSize(t->Type) != 1) {
        info.Remove(edExif, kExifTagUserComment);
        return;
    }
    if (!ifd.LittleEndian() && t->Data.size() >= 8 &&
        std::memcmp(t->Data.data(), "UNICODE\0", 8) == 0) {
        TImgExifTag le = *t;
        // Only the text after the 8-byte code is swapped, as 16-bit units; an odd last byte stays
        // as it is.
        for (size_t i = 8; i + 1 < le.Data.size(); i += 2) std::swap(le.Data[i], le.Data[i + 1]);
        info.Set(edExif, std::move(le));
        // The tag is looked up again so that decoding reads the swapped copy that was just stored.
        t = info.Find(edExif, kExifTagUserComment);
    }
    ExifDecodeUserComment(t->Data, info.UserCommentCode, info.UserComment);
}

void ReadMakerNote(TImgStream& stream, const TImgTIFFIFDReader& ifd, TImgExifInfo& info) {
    // Cleared first, so a missing, inline or unreadable note leaves an empty result.
    info.MakerNote.Clear();
    const TTiffEntry* e = ifd.Find(kExifTagMakerNote);
    std::vector<uint8_t> raw;
    if (!e || e->IsInline || TiffTypeSize(e->Type) != 1 || !ifd.Raw(*e, raw, kMaxNoteBytes)) return;
    // Some cameras store values a little past the length they give the note: the bytes that
    // follow it are offered too, and a value found there is kept with the note.
    const size_t length = raw.size();
    const int64_t tailAt = static_cast<int64_t>(e->Offset + length);
    // Example: stream of 10000 bytes, note at 5000 with 3000 bytes gives tailAt 8000 and tail
    // min(4096, 2000) = 2000.
    const int64_t tail = std::min<int64_t>(kNoteTail, stream.Size() - tailAt);
    if (tail > 0 && stream.Seek(tailAt)) {
        raw.resize(length + static_cast<size_t>(tail));
        // If the tail cannot be read it is dropped, and the note is parsed from its own bytes
        // alone.
        if (!stream.ReadExact(raw.data() + length, tail)) raw.resize(length);
    }
    ExifParseMakerNote(raw.data(), length, e->Offset, ifd.LittleEndian(), info.MakerNote,
                       raw.size());
}

bool ReadThumbnail(TImgStream& stream, const TTiffHeader& header, uint64_t offset,
                   TIOParams& params) {
    // An offset below 8 would fall inside the TIFF header.
    if (offset < 8 || offset >= static_cast<uint64_t>(stream.Size())) return false;
    TImgTIFFIFDReader ifd(stream, header);
    if (!ifd.Load(offset)) return false;
    const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(ifd.Int(513, 0), 0));
    const uint64_t length = static_cast<uint64_t>(std::max<int64_t>(ifd.Int(514, 0), 0));
    const uint64_t size = static_cast<uint64_t>(stream.Size());
    // Comparing against size - start avoids overflow in start + length; fewer than 4 bytes cannot
    // hold a JPEG.
    if (start == 0 || length < 4 || start >= size || length > size - start) return false;
    std::vector<uint8_t> jpeg(static_cast<size_t>(length));
    if (!stream.Seek(static_cast<int64_t>(start)) ||
        !stream.ReadExact(jpeg.data(), static_cast<int64_t>(length)))
        return false;
    TMemoryStream js(std::move(jpeg));
    auto thumb = std::make_shared<TImgBitmap>();
    TIOParams tp;
    tp.ReadMetadata = false;
    TLocalProgress local;
    TJpegReadOptions options;
    // The thumbnail is decoded without metadata, into its own params.
    options.ParseMetadata = false;
    // A thumbnail that fails to decode is simply left out; the picture read is not affected.
    try {
        JpegRead(js, *thumb, tp, local.rec, options);
    } catch (const std::exception&) {
        return false;
    }
    if (local.aborted || thumb->IsEmpty()) return false;
    // This relies on the orientation already being read from the main directory, so it must follow
    // ExifReadDirectories.
    OrientUpright(*thumb, params.ExifInfo.Orientation());
    params.ExifThumbnail = std::move(thumb);
    return true;
}

}  // namespace

const TImgEXIFMakerNoteDeviceInfo* ExifDeviceTable(size_t& count) {
    // The count includes the fallback row.
    count = std::size(kDevices);
    return kDevices;
}

bool ExifParseMakerNote(const uint8_t* note, size_t length, uint64_t notePos, bool blockLe,
                        TImgTagsHandler& out, size_t available) {
    out.Clear();
    if (!note || length <= 1) return false;
    // Available is raised to at least Length, so callers may pass 0.
    available = std::max(available, length);
    // Kept is where the copied note bytes end; it grows when values or sub-directories lie past
    // Length.
    size_t kept = length;
    size_t row = std::size(kDevices) - 1;
    for (size_t i = 0; i + 1 < std::size(kDevices); ++i) {
        const size_t n = static_cast<size_t>(kDevices[i].PrefixLength);
        if (length >= n && std::memcmp(note, kDevices[i].Prefix, n) == 0) {
            row = i;
            break;
        }
    }
    const TImgEXIFMakerNoteDeviceInfo& d = kDevices[row];
    const uint64_t prefix = static_cast<uint64_t>(d.PrefixLength);
    bool le = blockLe;
    uint64_t dirStart = prefix;
    uint8_t header[8] = {};
    // Kind 1 notes carry an 8-byte TIFF-style header after the prefix that sets the byte order.
    // Its directory offset counts from that header: prefix 10 and offset 8 give dirStart 18.
    if (d.HeaderKind == 1) {
        if (length < prefix + 8) return false;
        std::memcpy(header, note + prefix, 8);
        if (header[0] == 'I' && header[1] == 'I')
            le = true;
        else if (header[0] == 'M' && header[1] == 'M')
            le = false;
        else
            return false;
        if (Get16(header + 2, le) != 42) return false;
        dirStart = prefix + Get32(header + 4, le);
    } else if (d.HeaderKind == 2) {
        if (length < prefix + 4) return false;
        dirStart = Get32(note + prefix, true);
    }
    // A fixed byte order in the table overrides both the block's and the header's.
    if (d.ByteOrder == 2) le = true;
    if (d.ByteOrder == 3) le = false;
    if (dirStart + 2 > length) return false;
    const uint64_t count = Get16(note + dirStart, le);
    // At most 256 entries, and the whole entry table must lie inside the note.
    if (count > 256 || length < 12 * count || dirStart + 2 + 12 * count > length) return false;
    // Where the out-of-line values count from, as a position inside the note (may be negative
    // for notes whose offsets count from the block's header).
    std::vector<TImgMakerNoteEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = note + dirStart + 2 + 12 * i;
        TImgMakerNoteEntry e;
        e.Tag = Get16(p, le);
        e.Type = Get16(p + 2, le);
        e.Count = Get32(p + 4, le);
        std::memcpy(e.Value, p + 8, 4);
        // A type of unknown size gives 0 bytes, so such an entry stays inline.
        const uint64_t bytes = uint64_t(e.Count) * uint64_t(TiffTypeSize(e.Type));
        if (bytes > 4) {
            e.OutOfLine = true;
            const uint64_t v = Get32(p + 8, le);
            uint64_t rel = 0;
            bool inside = true;
            // Base 1 offsets count from the note (kind 1: from its header). Other offsets count
            // from the block's header: notePos 1000 and value 1200 give rel 200, and a value below
            // 1000 lies outside.
            if (d.OffsetBase == 1) {
                rel = (d.HeaderKind == 1 ? prefix : 0) + v;
            } else if (v >= notePos) {
                rel = v - notePos;
            } else {
                inside = false;
            }
            // Written as bytes <= available - rel so the sum cannot overflow.
            if (inside && rel <= available && bytes <= available - rel) {
                e.Block.assign(note + rel, note + rel + bytes);
                kept = std::max<size_t>(kept, static_cast<size_t>(rel + bytes));
            } else {
                // A value that cannot be copied turns the entry into an empty inline one, so no
                // stale offset is kept.
                e.Count = 0;
                std::memset(e.Value, 0, 4);
                e.OutOfLine = false;
            }
        }
        // The preview and scan directories of notes with their own header are reached through a
        // value in the entry: one that starts in the bytes after the note is kept with it.
        if (d.HeaderKind == 1 && (e.Tag == 0x0011 || e.Tag == 0x0E10) &&
            (e.Type == 4 || e.Type == 13) && e.Count == 1) {
            const uint64_t at = prefix + Get32(e.Value, le);
            if (at + 2 <= available) {
                // The directory's end is its count, 12 bytes per entry and the 4-byte next offset:
                // at 100 with 3 entries gives 142. Kept is extended only when all of it can be
                // read.
                const uint64_t end = at + 2 + 12 * uint64_t(Get16(note + at, le)) + 4;
                if (end <= available) kept = std::max<size_t>(kept, static_cast<size_t>(end));
            }
        }
        entries.push_back(std::move(e));
    }
    out.Bytes.assign(note, note + kept);
    // Position and DirStart are stored as 32-bit values.
    out.Position = static_cast<uint32_t>(notePos);
    out.DirStart = static_cast<uint32_t>(dirStart);
    // Device is the matched table row, the fallback row included.
    out.Device = static_cast<int>(row);
    // Records the byte order the entries were parsed with.
    out.BigEndian = !le;
    std::memcpy(out.Header, header, 8);
    out.Entries = std::move(entries);
    return true;
}

bool ExifReadDirectories(TImgStream& stream, const TImgTIFFIFDReader& main, TIOParams& params) {
    TImgExifInfo& info = params.ExifInfo;
    TTiffHeader header;
    // The sub-directories are opened with the main directory's byte order and offset size.
    header.LittleEndian = main.LittleEndian();
    header.Big = main.Big();
    // One budget covers all four directories, taken in order, so the main directory gets first
    // claim on it.
    uint64_t budget = kMaxKeptBytes;
    ReadDirectory(main, edMain, info, budget);
    bool found = false;
    const uint64_t size = static_cast<uint64_t>(stream.Size());
    const int64_t exifOff = main.Int(kExifTagExifIfd, 0);
    if (exifOff >= 8 && static_cast<uint64_t>(exifOff) < size) {
        TImgTIFFIFDReader exif(stream, header);
        if (exif.Load(static_cast<uint64_t>(exifOff))) {
            found = true;
            ReadDirectory(exif, edExif, info, budget);
            // Both calls need the EXIF directory just read; the maker note also reads the bytes
            // after the note from the stream.
            ReadUserComment(exif, info);
            ReadMakerNote(stream, exif, info);
            const int64_t interopOff = exif.Int(kExifTagInteropIfd, 0);
            if (interopOff >= 8 && static_cast<uint64_t>(interopOff) < size) {
                TImgTIFFIFDReader interop(stream, header);
                if (interop.Load(static_cast<uint64_t>(interopOff)))
                    ReadDirectory(interop, edInterop, info, budget);
            }
        }
    }
    const int64_t gpsOff = main.Int(kExifTagGpsIfd, 0);
    if (gpsOff >= 8 && static_cast<uint64_t>(gpsOff) < size) {
        TImgTIFFIFDReader gps(stream, header);
        if (gps.Load(static_cast<uint64_t>(gpsOff))) {
            found = true;
            ReadDirectory(gps, edGps, info, budget);
        }
    }
    // A main directory alone does not count as found.
    return found;
}

bool ExifParseBlock(const uint8_t* data, size_t size, TIOParams& params, bool readThumbnail) {
    // Five bytes are compared, but six are skipped (the prefix includes a padding byte).
    if (data && size >= 6 && std::memcmp(data, "Exif\0", 5) == 0) {
        data += 6;
        size -= 6;
    }
    if (!data || size < 8) return false;
    try {
        TMemoryStream stream(data, size);
        TTiffHeader header;
        std::string reason;
        // 64-bit offset headers are refused here.
        if (!TiffReadHeader(stream, header, reason) || header.Big) return false;
        TImgTIFFIFDReader main(stream, header);
        if (!main.Load(header.FirstIfd)) return false;
        // Fields are cleared only after the first directory loads, so a block that cannot be read
        // leaves them untouched.
        params.ExifInfo.Clear();
        params.ExifThumbnail.reset();
        ExifReadDirectories(stream, main, params);
        params.ExifPresent = true;
        // ExifData always gets the 6-byte prefix, whether or not the input had it.
        params.ExifData.assign({'E', 'x', 'i', 'f', 0, 0});
        params.ExifData.insert(params.ExifData.end(), data, data + size);
        // A next offset pointing back at the first directory is not read as a thumbnail.
        if (readThumbnail && main.NextIfd() != header.FirstIfd)
            ReadThumbnail(stream, header, main.NextIfd(), params);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace qm
