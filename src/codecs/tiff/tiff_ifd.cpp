// TIFF header, directory reader and directory writer.
#include "codecs/tiff/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "io/byte_order.h"
#include "io/progress.h"
#include "io/stream.h"
#include "io/tiff_types.h"

namespace qm {

int TiffTypeSize(int type) {
    return ImgTiffTypeSize(type);
}

// Reads 16 bytes at At, but only the first 8 must be there for a classic header; a BigTIFF header
// needs all 16. On failure H may already hold the byte order, and Reason holds the message.
bool TiffReadHeader(TImgStream& stream, TTiffHeader& h, std::string& reason, int64_t at) {
    uint8_t b[16] = {};
    stream.Seek(at);
    const int64_t n = stream.Read(b, 16);
    if (n < 8) {
        reason = "TIFF: file too short";
        return false;
    }
    if (b[0] == 'I' && b[1] == 'I')
        h.LittleEndian = true;
    else if (b[0] == 'M' && b[1] == 'M')
        h.LittleEndian = false;
    else {
        reason = "TIFF: unknown byte order";
        return false;
    }
    // Version 42 is a classic TIFF with 32-bit offsets; 43 is BigTIFF, whose header also has the
    // offset size (8) and a zero word before its 64-bit first-directory offset.
    const uint16_t version = Get16(b + 2, h.LittleEndian);
    if (version == 43) {
        if (n < 16 || Get16(b + 4, h.LittleEndian) != 8 || Get16(b + 6, h.LittleEndian) != 0) {
            reason = "TIFF: bad BigTIFF header";
            return false;
        }
        h.Big = true;
        h.FirstIfd = Get64(b + 8, h.LittleEndian);
    } else if (version == 42) {
        h.Big = false;
        h.FirstIfd = Get32(b + 4, h.LittleEndian);
    } else {
        reason = "TIFF: unknown version";
        return false;
    }
    // The first directory offset is checked against the whole stream size, not against At.
    if (h.FirstIfd == 0 || h.FirstIfd >= static_cast<uint64_t>(stream.Size())) {
        reason = "TIFF: first directory offset out of range";
        return false;
    }
    return true;
}

// Each directory is a count field, Count entries and a next-directory link. For example, in a
// classic file with 10 entries at offset 8, the link is read at 8 + 2 + 10 * 12 = 130. The visited
// set stops cycles, so a chain that loops back ends at its first repeat.
std::vector<uint64_t> TiffWalkChain(TImgStream& stream, const TTiffHeader& header,
                                    size_t maxPages) {
    std::vector<uint64_t> chain;
    std::set<uint64_t> visited;
    const uint64_t size = static_cast<uint64_t>(stream.Size());
    const int countSize = header.Big ? 8 : 2;
    const int entrySize = header.Big ? 20 : 12;
    const int nextSize = header.Big ? 8 : 4;
    uint64_t off = header.FirstIfd;
    while (off >= 8 && off < size && chain.size() < maxPages && visited.insert(off).second) {
        uint8_t b[8];
        if (!stream.Seek(static_cast<int64_t>(off)) || !stream.ReadExact(b, countSize)) break;
        const uint64_t count =
            header.Big ? Get64(b, header.LittleEndian) : Get16(b, header.LittleEndian);
        if (count == 0) break;
        // The offset is recorded before the bounds check below, so a directory whose entries run
        // past the end still counts as a page, but the walk ends there.
        chain.push_back(off);
        const uint64_t nextPos = off + countSize + count * entrySize;
        // Testing Count against the size first keeps Count * EntrySize from wrapping.
        if (count > size || nextPos + nextSize > size) break;
        if (!stream.Seek(static_cast<int64_t>(nextPos)) || !stream.ReadExact(b, nextSize)) break;
        off = header.Big ? Get64(b, header.LittleEndian) : Get32(b, header.LittleEndian);
    }
    return chain;
}

uint16_t TImgTIFFIFDReader::U16(const uint8_t* p) const {
    return Get16(p, le_);
}
uint32_t TImgTIFFIFDReader::U32(const uint8_t* p) const {
    return Get32(p, le_);
}
uint64_t TImgTIFFIFDReader::U64(const uint8_t* p) const {
    return Get64(p, le_);
}

// Clears the entries and the next link first, so a failed load leaves an empty directory with
// NextIfd 0.
bool TImgTIFFIFDReader::Load(uint64_t offset) {
    entries_.clear();
    next_ = 0;
    const uint64_t size = static_cast<uint64_t>(stream_.Size());
    const int countSize = big_ ? 8 : 2;
    const int entrySize = big_ ? 20 : 12;
    uint8_t b[20];
    if (offset >= size || !stream_.Seek(static_cast<int64_t>(offset)) ||
        !stream_.ReadExact(b, countSize))
        return false;
    uint64_t count = big_ ? U64(b) : U16(b);
    // The entries must fit between Offset and the end of the stream. For example, with size 1000
    // and offset 900, at most 100 / 12 = 8 classic entries are accepted.
    if (count == 0 || count > (size - offset) / entrySize) return false;
    // The buffer holds the entries plus the next link, read straight after the count field.
    std::vector<uint8_t> buf(static_cast<size_t>(count) * entrySize + (big_ ? 8 : 4));
    const int64_t got = stream_.Read(buf.data(), static_cast<int64_t>(buf.size()));
    // A read that gets every entry but not the whole link is still accepted; next_ then stays 0.
    if (got < static_cast<int64_t>(count * entrySize)) return false;
    entries_.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = buf.data() + i * entrySize;
        TTiffEntry e;
        e.Tag = U16(p);
        e.Type = U16(p + 2);
        e.Count = big_ ? U64(p + 4) : U32(p + 4);
        const uint8_t* val = p + (big_ ? 12 : 8);
        const int fieldSize = big_ ? 8 : 4;
        // The value field is always kept raw, even when it holds an offset.
        std::memcpy(e.Inline, val, fieldSize);
        const int ts = TiffTypeSize(e.Type);
        // Entries of unknown types are dropped, so Find, Entries and the value readers never see
        // them.
        if (ts == 0) continue;  // unknown types are ignored
        // Counts above 2^40 are dropped too, which keeps Count times a type size of up to 8 bytes
        // from overflowing later.
        if (e.Count > (uint64_t(1) << 40)) continue;
        // A value is inline when its total size fits the value field. For example, in a classic
        // file SHORT with count 2 is 4 bytes and inline, while count 3 is 6 bytes and needs an
        // offset.
        e.IsInline = e.Count * ts <= static_cast<uint64_t>(fieldSize);
        e.Offset = e.IsInline ? 0 : (big_ ? U64(val) : U32(val));
        entries_.push_back(e);
    }
    if (got == static_cast<int64_t>(buf.size()))
        next_ = big_ ? U64(buf.data() + count * entrySize) : U32(buf.data() + count * entrySize);
    return true;
}

// Returns the first entry with the tag, so later duplicates are ignored. The pointer is valid
// until the next Load.
const TTiffEntry* TImgTIFFIFDReader::Find(uint16_t tag) const {
    for (const TTiffEntry& e : entries_)
        if (e.Tag == tag) return &e;
    return nullptr;
}

bool TImgTIFFIFDReader::Raw(const TTiffEntry& e, std::vector<uint8_t>& out,
                            uint64_t maxBytes) const {
    const uint64_t bytes = e.Count * TiffTypeSize(e.Type);
    out.clear();
    // Out is empty when the size limit refuses the data.
    if (bytes > maxBytes) return false;
    if (e.IsInline) {
        out.assign(e.Inline, e.Inline + bytes);
        return true;
    }
    const uint64_t size = static_cast<uint64_t>(stream_.Size());
    // The bound is tested as Offset > size before size - Offset, so the subtraction cannot wrap.
    if (e.Offset > size || bytes > size - e.Offset) return false;
    out.resize(static_cast<size_t>(bytes));
    return stream_.Seek(static_cast<int64_t>(e.Offset)) &&
           stream_.ReadExact(out.data(), static_cast<int64_t>(bytes));
}

bool TImgTIFFIFDReader::Ints(uint16_t tag, std::vector<uint64_t>& out, uint64_t maxCount) const {
    out.clear();
    const TTiffEntry* e = Find(tag);
    // MaxCount is checked before any data is read; Raw then applies its own default byte limit.
    if (!e || e->Count > maxCount) return false;
    std::vector<uint8_t> raw;
    if (!Raw(*e, raw)) return false;
    const size_t n = static_cast<size_t>(e->Count);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // TIFF field types: 1 BYTE, 2 ASCII, 7 UNDEFINED, 6 SBYTE, 3 SHORT, 8 SSHORT, 4 LONG, 13
        // IFD, 9 SLONG, 16 LONG8, 17 SLONG8, 18 IFD8. Signed values are sign-extended, so SBYTE
        // 0xFF becomes 2^64 - 1.
        switch (e->Type) {
            case 1:
            case 2:
            case 7:
                out[i] = raw[i];
                break;
            case 6:
                out[i] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(raw[i])));
                break;
            case 3:
                out[i] = U16(&raw[2 * i]);
                break;
            case 8:
                out[i] = static_cast<uint64_t>(
                    static_cast<int64_t>(static_cast<int16_t>(U16(&raw[2 * i]))));
                break;
            case 4:
            case 13:
                out[i] = U32(&raw[4 * i]);
                break;
            case 9:
                out[i] = static_cast<uint64_t>(
                    static_cast<int64_t>(static_cast<int32_t>(U32(&raw[4 * i]))));
                break;
            case 16:
            case 17:
            case 18:
                out[i] = U64(&raw[8 * i]);
                break;
            // Rationals and floats go through Value one at a time, which reads each out-of-line
            // value from the stream again. Negative and NaN values give 0, and large ones stop at
            // 1.8e19, just under 2^64.
            default: {
                double v = 0;
                Value(*e, i, v);
                out[i] = v > 0 ? static_cast<uint64_t>(std::min(v, 1.8e19)) : 0;
            }
        }
    }
    return true;
}

bool TImgTIFFIFDReader::Value(const TTiffEntry& e, size_t index, double& v) const {
    // Inline data needs no bounds check here: IsInline means Count * size fits the field, and
    // Index < Count.
    if (index >= e.Count) return false;
    const int ts = TiffTypeSize(e.Type);
    uint8_t b[8];
    if (e.IsInline) {
        std::memcpy(b, e.Inline + index * ts, ts);
    } else {
        const uint64_t pos = e.Offset + index * ts;
        if (pos + ts > static_cast<uint64_t>(stream_.Size())) return false;
        if (!stream_.Seek(static_cast<int64_t>(pos)) || !stream_.ReadExact(b, ts)) return false;
    }
    return ImgTiffDecodeValue(e.Type, b, le_, v);
}

int64_t TImgTIFFIFDReader::Int(uint16_t tag, int64_t def, size_t index) const {
    const TTiffEntry* e = Find(tag);
    double v;
    if (!e || !Value(*e, index, v)) return def;
    // Clamping to ±9e18 keeps the conversion to int64 in range; fractions are truncated toward
    // zero.
    return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

double TImgTIFFIFDReader::Real(uint16_t tag, double def, size_t index) const {
    const TTiffEntry* e = Find(tag);
    double v;
    if (!e || !Value(*e, index, v)) return def;
    return v;
}

std::string TImgTIFFIFDReader::Text(uint16_t tag) const {
    const TTiffEntry* e = Find(tag);
    std::vector<uint8_t> raw;
    // Only 1-byte types (BYTE, ASCII, SBYTE, UNDEFINED) are read as text, up to 16 MiB.
    if (!e || TiffTypeSize(e->Type) != 1 || !Raw(*e, raw, 1u << 24)) return {};
    std::string s(raw.begin(), raw.end());
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

// ---- writer ----

void TiffRational(double v, uint32_t& num, uint32_t& den) {
    // Zero and negative values give 0/1; NaN also fails the test and, like positive values below
    // 1e-19, becomes 1/999999999.
    if (!(v > 1e-19)) {
        num = 1;
        den = 999999999;
        if (v <= 0) num = 0, den = 1;
        return;
    }
    if (v >= 4294967295.0) {
        num = 4294967295u;
        den = 1;
        return;
    }
    if (v == std::floor(v)) {
        num = static_cast<uint32_t>(v);
        den = 1;
        return;
    }
    // Continued fraction with convergents h/k.
    double x = v;
    // The convergents start with h = 1, k = 0 (and h = 0, k = 1 before them). For v = 0.75: a = 0
    // gives 0/1, then x = 4/3 and a = 1 gives 1/1, then x = 3 and a = 3 gives 3/4, which matches
    // exactly.
    uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    for (int i = 0; i < 40; ++i) {
        const double a = std::floor(x);
        const uint64_t ai = static_cast<uint64_t>(a);
        const uint64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
        // A convergent that would need more than 32 bits is not taken; the last one that fits is
        // kept.
        if (h2 > 4294967295u || k2 > 4294967295u) break;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        if (std::fabs(double(h1) / double(k1) - v) < 5e-9) break;
        const double f = x - a;
        if (f < 1e-15) break;
        x = 1.0 / f;
    }
    num = static_cast<uint32_t>(h1);
    // K1 is 0 only if no convergent was accepted.
    den = static_cast<uint32_t>(k1 ? k1 : 1);
}

// Replaces any entry with this tag. Size stays 0xFF when the data exceeds 4 bytes, marking Value
// as an offset. Otherwise Bytes keeps Value's low bytes, so SetBig can rebuild the field.
void TImgTIFFIFDWriter::AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t value) {
    RemoveTag(tag);
    TEntry e{tag, type, count, value, {}, 0xFF};
    const uint64_t size = uint64_t(count) * uint64_t(TiffTypeSize(type));
    if (size <= 4) {  // an inline value: its bytes are the value field's
        e.Size = static_cast<uint8_t>(size);
        for (int k = 0; k < 8; ++k) e.Bytes[k] = static_cast<uint8_t>(value >> (8 * k));
    }
    entries_.push_back(e);
}

// Data of up to 8 bytes is also kept in Bytes. Data that fits InlineLimit is packed little-endian
// into Value; anything longer is written now, and Value holds its position. For example, an 8-byte
// RATIONAL in a classic directory is written out of line but still remembered.
void TImgTIFFIFDWriter::AddData(uint16_t tag, uint16_t type, uint64_t count, const uint8_t* data,
                                size_t size) {
    RemoveTag(tag);
    TEntry e{tag, type, count, 0, {}, 0xFF};
    if (size <= 8) {
        e.Size = static_cast<uint8_t>(size);
        std::memcpy(e.Bytes, data, size);
    }
    if (size <= InlineLimit()) {
        for (size_t k = 0; k < size; ++k) e.Value |= uint64_t(data[k]) << (8 * k);
    } else {
        e.Value = WriteBlock(data, size);
    }
    entries_.push_back(e);
}

// Moving to BigTIFF packs every remembered value of up to 8 bytes into Value. Data longer than 8
// bytes keeps its offset.
void TImgTIFFIFDWriter::SetBig(bool big) {
    if (big == big_) return;
    big_ = big;
    // Values that now fit the value field move inline (their out-of-line copy stays unused).
    for (TEntry& e : entries_) {
        if (e.Size > 8 || (!big && e.Size > 4)) continue;
        e.Value = 0;
        for (int k = 0; k < e.Size; ++k) e.Value |= uint64_t(e.Bytes[k]) << (8 * k);
        if (!big && e.Size > 4) e.Value = WriteBlock(e.Bytes, e.Size);
    }
}

void TImgTIFFIFDWriter::AddShort(uint16_t tag, uint16_t v) {
    AddEntry(tag, 3, 1, v);
}
void TImgTIFFIFDWriter::AddLong(uint16_t tag, uint32_t v) {
    AddEntry(tag, 4, 1, v);
}

// Two shorts fit a classic value field; three go out of line.
void TImgTIFFIFDWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b(v.size() * 2);
    for (size_t i = 0; i < v.size(); ++i) {
        b[2 * i] = static_cast<uint8_t>(v[i]);
        b[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    }
    AddData(tag, 3, v.size(), b.data(), b.size());
}

void TImgTIFFIFDWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& v) {
    std::vector<uint8_t> b(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(v[i] >> (8 * k));
    AddData(tag, 4, v.size(), b.data(), b.size());
}

// Offsets become LONG8 (type 16) only in a BigTIFF directory with an offset past 4 GiB, and then
// all of them do. In a classic directory such an offset aborts and no entry is added.
void TImgTIFFIFDWriter::AddOffsets(uint16_t tag, const std::vector<uint64_t>& v) {
    const bool wide =
        big_ && std::any_of(v.begin(), v.end(), [](uint64_t x) { return x > 0xFFFFFFFFu; });
    if (!wide) {
        std::vector<uint32_t> narrow(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] > 0xFFFFFFFFu) {
                progress_.Abort("TIFF: data past 4 GiB in a classic TIFF directory");
                return;
            }
            narrow[i] = static_cast<uint32_t>(v[i]);
        }
        AddLongs(tag, narrow);
        return;
    }
    std::vector<uint8_t> b(v.size() * 8);
    for (size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 8; ++k) b[8 * i + k] = static_cast<uint8_t>(v[i] >> (8 * k));
    AddData(tag, 16, v.size(), b.data(), b.size());
}

// In a classic directory a pointer past 4 GiB goes to AddEntry as LONG; WriteDirectory refuses it
// later.
void TImgTIFFIFDWriter::AddIfdPointer(uint16_t tag, uint64_t offset) {
    if (big_ && offset > 0xFFFFFFFFu) {
        uint8_t b[8];
        for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(offset >> (8 * k));
        AddData(tag, 18, 1, b, 8);
        return;
    }
    AddEntry(tag, 4, 1, offset);
}

void TImgTIFFIFDWriter::AddText(uint16_t tag, const std::string& s) {
    if (s.empty()) return;
    // For example, a 4-character text in a classic directory is stored inline with count 4. A
    // 5-character text takes 6 bytes, count 6, out of line.
    if (s.size() <= InlineLimit()) {
        AddData(tag, 2, s.size(), reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return;
    }
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    AddData(tag, 2, b.size(), b.data(), b.size());
}

void TImgTIFFIFDWriter::AddRational(uint16_t tag, double v) {
    uint32_t n, d;
    TiffRational(v, n, d);
    uint8_t b[8];
    // Numerator in the first 4 bytes, denominator in the next; 8 bytes go out of line in a classic
    // directory and inline in BigTIFF.
    for (int k = 0; k < 4; ++k) {
        b[k] = static_cast<uint8_t>(n >> (8 * k));
        b[4 + k] = static_cast<uint8_t>(d >> (8 * k));
    }
    AddData(tag, 5, 1, b, 8);
}

void TImgTIFFIFDWriter::AddBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& data) {
    if (data.empty()) return;
    std::vector<uint8_t> d = data;
    uint64_t count = d.size();
    // For LONG, the bytes are zero-padded to a multiple of 4. For example, 5 bytes become 8 with
    // count 2.
    if (type == 4) {
        d.resize((d.size() + 3) / 4 * 4, 0);
        count = d.size() / 4;
    }
    AddData(tag, type, count, d.data(), d.size());
}

void TImgTIFFIFDWriter::Align() {
    // One zero byte is added when the position is odd, so every block and directory starts on a
    // word boundary.
    if (stream_.Position() & 1) {
        const uint8_t z = 0;
        CheckedWrite(stream_, &z, 1, progress_);
    }
}

uint64_t TImgTIFFIFDWriter::WriteBlock(const void* data, size_t size) {
    Align();
    // The position is taken after Align, so it is where the data actually starts.
    const uint64_t pos = static_cast<uint64_t>(stream_.Position());
    CheckedWrite(stream_, data, static_cast<int64_t>(size), progress_);
    return pos;
}

bool TImgTIFFIFDWriter::HasTag(uint16_t tag) const {
    for (const TEntry& e : entries_)
        if (e.Tag == tag) return true;
    return false;
}

void TImgTIFFIFDWriter::RemoveTag(uint16_t tag) {
    // Removes every entry with the tag; data already written for it stays in the stream,
    // unreferenced.
    std::erase_if(entries_, [tag](const TEntry& e) { return e.Tag == tag; });
}

uint64_t TImgTIFFIFDWriter::WriteDirectory(uint64_t next) {
    // Entries go out in ascending tag order; the stable sort keeps the order of equal tags.
    // Entries_ is not cleared afterwards.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    const size_t entrySize = big_ ? 20 : 12, countSize = big_ ? 8 : 2, linkSize = big_ ? 8 : 4;
    std::vector<uint8_t> b(countSize + entries_.size() * entrySize + linkSize);
    size_t p = 0;
    auto put = [&](uint64_t v, size_t n) {
        for (size_t k = 0; k < n; ++k) b[p++] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(entries_.size(), countSize);
    // A classic next-directory link has 32 bits.
    bool fits = big_ || next <= 0xFFFFFFFFu;
    for (const TEntry& e : entries_) {
        put(e.Tag, 2);
        put(e.Type, 2);
        put(e.Count, big_ ? 8 : 4);
        put(e.Value, big_ ? 8 : 4);
        // Put keeps only the low 4 bytes in a classic entry, so this flag catches values that
        // would be cut.
        if (!big_ && (e.Value > 0xFFFFFFFFu || e.Count > 0xFFFFFFFFu)) fits = false;
    }
    put(next, linkSize);
    Align();
    // The check comes after Align, so the directory's real start plus its size must stay within 4
    // GiB.
    if (!big_ && stream_.Position() + int64_t(b.size()) > int64_t(0xFFFFFFFFu)) fits = false;
    if (!fits) {
        progress_.Abort("TIFF: data past 4 GiB in a classic TIFF directory");
        return 0;
    }
    return WriteBlock(b.data(), b.size());
}

}  // namespace qm
