/*
 * Shared pieces of format detection: raw reads from a stream, a camera raw signature test on the
 * first bytes, and a parse of a TIFF-like header and first directory into (tag, first value)
 * pairs. ImgReadFirstDirectory reads only through a small buffered view and leaves the stream's
 * position as it found it, so probes can call it in any order.
 */
#include "io/content_probe.h"

#include <algorithm>
#include <cstring>

#include "io/byte_order.h"
#include "io/stream.h"

namespace qm {
namespace {

bool Starts(const uint8_t* h, size_t n, const char* sig, size_t len) {
    return n >= len && std::memcmp(h, sig, len) == 0;
}

}  // namespace

// A failed read (negative result) and end of data both give 0, so callers compare the result with
// the count they asked for.
size_t ImgPeek(TImgStream& s, uint8_t* buf, size_t count) {
    int64_t n = s.Read(buf, static_cast<int64_t>(count));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool TImgProbeInput::StartsWith(const char* sig, size_t len) const {
    return Starts(Head, HeadSize, sig, len);
}

bool TImgProbeInput::CameraRawHeader() const {
    return ImgIsCameraRawHeader(Head, std::min<size_t>(HeadSize, 16));
}

bool TImgFirstDirectory::Has(uint16_t tag) const {
    return std::any_of(Tags.begin(), Tags.end(), [tag](const auto& t) { return t.first == tag; });
}

// An absent tag reads as 0, the same as a stored 0; with a repeated tag the first entry wins.
uint32_t TImgFirstDirectory::Value(uint16_t tag) const {
    for (const auto& t : Tags) {
        if (t.first == tag) return t.second;
    }
    return 0;
}

TImgFirstDirectory ImgReadFirstDirectory(TImgStream& stream, bool anyMagic, bool littleEndianOnly) {
    TImgFirstDirectory d;
    TStreamPositionGuard guard(stream);
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    // From here every read and seek goes through s; file offsets are added to start because the
    // data may begin partway into the stream.
    TBufferedReadStream s(stream, 1024);  // structure probes read small pieces
    uint8_t h[16];
    size_t n = ImgPeek(s, h, 16);
    if (n < 8) return d;
    if (h[0] == 'I' && h[1] == 'I') {
        d.LittleEndian = true;
    } else if (h[0] == 'M' && h[1] == 'M' && !littleEndianOnly) {
        d.LittleEndian = false;
    } else {
        return d;
    }
    uint16_t magic = Get16(h + 2, d.LittleEndian);
    bool big = false;
    uint64_t ifd = 0;
    // With AnyMagic, 43 also takes the classic path with a 32-bit offset. The big magic needs 8 in
    // the next field and a 64-bit offset at byte 8.
    if (magic == 43 && !anyMagic) {
        if (n < 16 || Get16(h + 4, d.LittleEndian) != 8) return d;
        big = true;
        ifd = Get64(h + 8, d.LittleEndian);
    } else if (magic == 42 || anyMagic) {
        ifd = Get32(h + 4, d.LittleEndian);
    } else {
        return d;
    }
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t countSize = big ? 8 : 2;
    // An offset below 8 would point into the header itself.
    if (ifd < 8 || size < 0 || ifd + countSize > static_cast<uint64_t>(size)) return d;
    if (!s.Seek(start + static_cast<int64_t>(ifd))) return d;
    uint8_t c[8];
    if (ImgPeek(s, c, countSize) != countSize) return d;
    uint64_t count = big ? Get64(c, d.LittleEndian) : Get16(c, d.LittleEndian);
    if (count == 0) return d;
    // The directory must fit in the stream; look at no more than 4096 entries.
    if (count > (static_cast<uint64_t>(size) - ifd - countSize) / entrySize) return d;
    count = std::min<uint64_t>(count, 4096);
    d.Tags.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t e[20];
        if (ImgPeek(s, e, entrySize) != entrySize) return d;
        uint16_t tag = Get16(e, d.LittleEndian);
        uint16_t type = Get16(e + 2, d.LittleEndian);
        const uint8_t* v = e + (big ? 12 : 8);
        // Other types take the first 4 bytes of the value field, which for values not held inline
        // is their offset.
        uint32_t value = type == 3 ? Get16(v, d.LittleEndian) : Get32(v, d.LittleEndian);
        d.Tags.emplace_back(tag, value);
    }
    // An earlier return leaves Ok false, with the entries read so far still in Tags.
    d.Ok = true;
    return d;
}

bool ImgIsCameraRawHeader(const uint8_t* h, size_t n) {
    if (n < 4) return false;
    bool order = (h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I');
    if (order) {
        if ((h[2] == 'R' && h[3] == 'O') || (h[2] == 'O' && h[3] == 'R') ||
            (h[2] == 'R' && h[3] == 'S')) {
            return true;
        }
    }
    if (Starts(h, n, "FUJIFILM", 8)) return true;
    if (n >= 4 && h[1] == 'M' && h[2] == 'R' && h[3] == 'M') return true;
    if (order && n >= 10 && h[8] == 'C' && h[9] == 'R') return true;
    if (order && n >= 12 && h[6] == 'H' && h[9] == 'C' && h[10] == 'D' && h[11] == 'R') return true;
    return false;
}

bool ImgIsValidTiff(TImgStream& stream, bool* isRaw) {
    const TImgFirstDirectory d = ImgReadFirstDirectory(stream, false, false);
    const bool valid = d.Ok && d.Has(256) && d.Has(257);
    if (isRaw) {
        const uint32_t photometric = d.Value(262);
        *isRaw = valid &&
                 (d.Has(50706) || (d.Has(262) && (photometric == 32803 || photometric == 34892)));
    }
    return valid;
}

}  // namespace qm
