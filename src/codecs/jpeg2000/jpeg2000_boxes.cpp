/*
 * Walks the box structure of a JP2 file held in a stream, where each box header gives a big-endian
 * length and a four-character type. ReadBox decodes one header, including 64-bit lengths and boxes
 * that run to the end of their range. FindBox steps from box to box on one level, so a nested box
 * is reached by calling it again on the parent's content range. Reading the resolution and finding
 * the codestream use offsets relative to Base, with a guard that keeps the stream's position.
 * RewriteJp2Header rebuilds the header box in memory, swapping the first colour box for an ICC one
 * and appending a resolution box, then splices it over the old header box.
 */
#include "codecs/jpeg2000/jpeg2000_boxes.h"

#include <cmath>
#include <cstring>

#include "image/resolution.h"

namespace qm::j2k {
namespace {

// Packs four characters big-endian, as the type appears in a box header, so Tag("jp2h") compares
// directly with Type.
constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

constexpr int kMaxBoxes = 4096;  // boxes looked at on one level; real files have a handful

struct TBox {
    uint32_t Type = 0;
    int64_t Content = 0;  // offset of the content
    int64_t End = 0;      // offset after the box
    int64_t Start = 0;    // offset of the box header
};

// Reads the box header at Pos (a box of the range [Pos, Limit)); false when it does not fit.
bool ReadBox(TImgStream& s, int64_t base, int64_t pos, int64_t limit, TBox& box) {
    // Sized for an extended header; the last 8 bytes are read only when the length field is 1.
    uint8_t h[16];
    if (limit - pos < 8 || !s.Seek(base + pos) || !s.ReadExact(h, 8)) return false;
    uint64_t len = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
    box.Type = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    int64_t header = 8;
    // A length of 1 means a 64-bit length follows the type; a length of 0 means the box runs to
    // Limit.
    if (len == 1) {
        if (limit - pos < 16 || !s.ReadExact(h + 8, 8)) return false;
        len = 0;
        for (int i = 8; i < 16; ++i) len = len << 8 | h[i];
        header = 16;
    } else if (len == 0) {
        len = static_cast<uint64_t>(limit - pos);
    }
    // A length shorter than its own header, or running past Limit, is refused, so End always lies
    // beyond Pos and within Limit, and FindBox's loop always advances.
    if (len < static_cast<uint64_t>(header) || len > static_cast<uint64_t>(limit - pos))
        return false;
    box.Start = pos;
    box.Content = pos + header;
    box.End = pos + static_cast<int64_t>(len);
    return true;
}

// Finds the first box of Type in [Pos, Limit).
bool FindBox(TImgStream& s, int64_t base, int64_t pos, int64_t limit, uint32_t type, TBox& found) {
    // Reaching Limit, an unreadable header or kMaxBoxes boxes on this level all report not found.
    for (int i = 0; i < kMaxBoxes && pos < limit; ++i) {
        TBox b;
        if (!ReadBox(s, base, pos, limit, b)) return false;
        if (b.Type == type) {
            found = b;
            return true;
        }
        pos = b.End;
    }
    return false;
}

// Pixels per metre of one direction: Num / Den x 10^Exp.
double PixelsPerMetre(uint16_t num, uint16_t den, int8_t exp) {
    // A zero numerator or denominator gives 0, which the caller's range check then turns away.
    if (num == 0 || den == 0) return 0;
    return double(num) / double(den) * std::pow(10.0, exp);
}

bool ReadResBox(TImgStream& s, int64_t base, const TBox& box, int& dpiX, int& dpiY) {
    uint8_t r[10];
    if (box.End - box.Content < 10 || !s.Seek(base + box.Content) || !s.ReadExact(r, 10)) {
        return false;
    }
    // The content holds the vertical numerator and denominator, then the horizontal ones, then the
    // vertical and horizontal exponents as signed bytes.
    const double v = PixelsPerMetre(uint16_t(r[0] << 8 | r[1]), uint16_t(r[2] << 8 | r[3]),
                                    static_cast<int8_t>(r[8]));
    const double h = PixelsPerMetre(uint16_t(r[4] << 8 | r[5]), uint16_t(r[6] << 8 | r[7]),
                                    static_cast<int8_t>(r[9]));
    const int x = DpiFromPixelsPerMetre(h), y = DpiFromPixelsPerMetre(v);
    // On any value outside 1 to 1000000 the caller's DpiX and DpiY are left as they were.
    if (!(x >= 1 && x <= 1000000 && y >= 1 && y <= 1000000)) return false;
    dpiX = x;
    dpiY = y;
    return true;
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
}

// One direction as numerator, denominator 1 and a decimal exponent, the numerator within 16 bits.
void EncodePpm(int dpi, uint16_t& num, int8_t& exp) {
    // Example: a value of 1000000 becomes 100000 and then 10000, giving a numerator of 10000 and
    // an exponent of 2.
    double ppm = std::nearbyint(dpi / kMetresPerInch);
    exp = 0;
    while (ppm > 65535) {
        ppm = std::nearbyint(ppm / 10);
        ++exp;
    }
    num = static_cast<uint16_t>(ppm);
}

}  // namespace

bool ReadJp2Resolution(TImgStream& stream, int64_t base, int& dpiX, int& dpiY) {
    TStreamPositionGuard guard(stream);
    const int64_t limit = stream.Size() - base;
    TBox jp2h, res, one;
    if (!FindBox(stream, base, 0, limit, Tag("jp2h"), jp2h)) return false;
    if (!FindBox(stream, base, jp2h.Content, jp2h.End, Tag("res "), res)) return false;
    // The capture box is tried first; if it is missing or unusable, the display box is tried next.
    for (const uint32_t t : {Tag("resc"), Tag("resd")}) {
        if (FindBox(stream, base, res.Content, res.End, t, one) &&
            ReadResBox(stream, base, one, dpiX, dpiY)) {
            return true;
        }
    }
    return false;
}

bool FindJp2Codestream(TImgStream& stream, int64_t base, int64_t& offset, int64_t& length) {
    TStreamPositionGuard guard(stream);
    TBox jp2c;
    if (!FindBox(stream, base, 0, stream.Size() - base, Tag("jp2c"), jp2c)) return false;
    offset = jp2c.Content;
    length = jp2c.End - jp2c.Content;
    return true;
}

bool RewriteJp2Header(std::vector<uint8_t>& jp2, int dpiX, int dpiY,
                      const std::vector<uint8_t>& icc) {
    TMemoryStream s(jp2.data(), jp2.size());
    TBox jp2h;
    if (!FindBox(s, 0, 0, s.Size(), Tag("jp2h"), jp2h)) return false;
    // An 8-byte header is required because the rebuilt box is written with one at the same Start.
    if (jp2h.Content - jp2h.Start != 8) return false;  // the library writes 8-byte headers

    // The new content: the library's boxes, its colour box replaced, then the resolution.
    std::vector<uint8_t> content;
    auto append = [&](const uint8_t* p, size_t n) { content.insert(content.end(), p, p + n); };
    bool colourDone = false;
    for (int64_t pos = jp2h.Content; pos < jp2h.End;) {
        TBox b;
        if (!ReadBox(s, 0, pos, jp2h.End, b)) return false;
        // Only the first colour box is replaced; with an empty Icc every box is copied unchanged.
        if (b.Type == Tag("colr") && !icc.empty() && !colourDone) {
            colourDone = true;
            // Keeps the colour box length, 11 bytes plus the profile, within its 32-bit field.
            if (icc.size() > 0xFFFFFFF0u - 11) return false;
            uint8_t h[11];
            PutU32(h, static_cast<uint32_t>(11 + icc.size()));
            std::memcpy(h + 4, "colr", 4);
            h[8] = 2;   // method: restricted ICC profile
            h[9] = 0;   // precedence
            h[10] = 0;  // approximation
            append(h, sizeof h);
            append(icc.data(), icc.size());
        } else {
            append(jp2.data() + b.Start, static_cast<size_t>(b.End - b.Start));
        }
        pos = b.End;
    }
    if (dpiX > 0 && dpiY > 0) {
        // One "res " box holding one "resc" box: two 8-byte headers and 10 bytes of content give
        // 26, and the inner box is 18.
        uint8_t box[26];
        PutU32(box, 26);
        std::memcpy(box + 4, "res ", 4);
        PutU32(box + 8, 18);
        std::memcpy(box + 12, "resc", 4);
        uint16_t vn, hn;
        int8_t ve, he;
        // The vertical pair is written first, in the order ReadResBox reads it.
        EncodePpm(dpiY, vn, ve);
        EncodePpm(dpiX, hn, he);
        PutU16(box + 16, vn);
        PutU16(box + 18, 1);
        PutU16(box + 20, hn);
        PutU16(box + 22, 1);
        box[24] = static_cast<uint8_t>(ve);
        box[25] = static_cast<uint8_t>(he);
        append(box, sizeof box);
    }
    if (content.size() > 0xFFFFFFFFu - 8) return false;
    uint8_t h[8];
    PutU32(h, static_cast<uint32_t>(content.size() + 8));
    std::memcpy(h + 4, "jp2h", 4);
    content.insert(content.begin(), h, h + 8);
    // Only the header box's bytes are replaced; boxes after it move by the change in its size.
    jp2.erase(jp2.begin() + jp2h.Start, jp2.begin() + jp2h.End);
    jp2.insert(jp2.begin() + jp2h.Start, content.begin(), content.end());
    return true;
}

}  // namespace qm::j2k
