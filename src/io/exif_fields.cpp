/*
 * Keeps EXIF tags per directory as raw bytes and turns them into numbers or text on request, or
 * builds them from numbers and text. The setters encode low byte first and go through Set, which
 * keeps each directory sorted by tag with one entry per tag; the readers locate a tag with Find,
 * decode one element through ValueAt and fall back to the caller's default. Also decodes the user
 * comment and decides which tags may be copied into a written file.
 */
#include "io/exif_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/resolution.h"
#include "io/tiff_types.h"
#include "io/utf.h"

namespace qm {

namespace {

// EXIF blocks use the classic TIFF types only.
int TypeSize(int type) {
    return ImgTiffTypeSize(type, false);
}

bool ValueAt(const TImgExifTag& t, size_t index, double& v) {
    const int ts = TypeSize(t.Type);
    // Fails on a type of unknown size, an index at or past Count, or Data too short for that
    // element.
    if (ts == 0 || index >= t.Count || (index + 1) * size_t(ts) > t.Data.size()) return false;
    const uint8_t* p = t.Data.data() + index * ts;
    return ImgTiffDecodeValue(t.Type, p, true, v);
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

bool TImgExifInfo::Empty() const {
    for (const auto& d : Dirs)
        if (!d.empty()) return false;
    return UserComment.empty() && !MakerNote.Parsed();
}

const TImgExifTag* TImgExifInfo::Find(TImgExifDir dir, uint16_t tag) const {
    for (const TImgExifTag& t : Dirs[dir])
        if (t.Tag == tag) return &t;
    return nullptr;
}

int64_t TImgExifInfo::Int(TImgExifDir dir, uint16_t tag, int64_t def, size_t index) const {
    const TImgExifTag* t = Find(dir, tag);
    double v;
    if (!t || !ValueAt(*t, index, v)) return def;
    // Keeps the cast to int64_t in range; a value above 9.0e18 reads as 9.0e18.
    return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

double TImgExifInfo::Real(TImgExifDir dir, uint16_t tag, double def, size_t index) const {
    const TImgExifTag* t = Find(dir, tag);
    double v;
    if (!t || !ValueAt(*t, index, v)) return def;
    return v;
}

std::string TImgExifInfo::Text(TImgExifDir dir, uint16_t tag) const {
    const TImgExifTag* t = Find(dir, tag);
    // Only one-byte types give text, cut at the first zero byte.
    if (!t || TypeSize(t->Type) != 1) return {};
    std::string s(t->Data.begin(), t->Data.end());
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

void TImgExifInfo::Set(TImgExifDir dir, TImgExifTag value) {
    auto& list = Dirs[dir];
    // The binary search relies on the list being sorted, which holds while entries are added only
    // through Set.
    auto it = std::lower_bound(list.begin(), list.end(), value.Tag,
                               [](const TImgExifTag& t, uint16_t tag) { return t.Tag < tag; });
    if (it != list.end() && it->Tag == value.Tag) {
        *it = std::move(value);
    } else {
        list.insert(it, std::move(value));
    }
}

void TImgExifInfo::SetShort(TImgExifDir dir, uint16_t tag, uint16_t v) {
    Set(dir, TImgExifTag{tag, 3, 1, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}});
}

void TImgExifInfo::SetLong(TImgExifDir dir, uint16_t tag, uint32_t v) {
    TImgExifTag t{tag, 4, 1, {}};
    Put32(t.Data, v);
    Set(dir, std::move(t));
}

void TImgExifInfo::SetRational(TImgExifDir dir, uint16_t tag, double v) {
    uint32_t num = 0, den = 1;
    // Integers are stored over 1; others over the largest power of ten up to 10000 that keeps the
    // numerator within 32 bits: 2.5 becomes 25000/10000, and 500000.5 (times 10000 is above
    // 4294967295) becomes 500000500/1000. Zero, negative, NaN or too large values store 0/1.
    if (v > 0 && v < 4294967295.0) {
        if (v == std::floor(v)) {
            num = static_cast<uint32_t>(v);
        } else {
            den = 10000;
            while (den > 1 && v * den > 4294967295.0) den /= 10;
            num = static_cast<uint32_t>(std::lround(v * den));
        }
    }
    TImgExifTag t{tag, 5, 1, {}};
    Put32(t.Data, num);
    Put32(t.Data, den);
    Set(dir, std::move(t));
}

void TImgExifInfo::SetText(TImgExifDir dir, uint16_t tag, const std::string& s) {
    TImgExifTag t{tag, 2, 0, std::vector<uint8_t>(s.begin(), s.end())};
    t.Data.push_back(0);
    // Count includes the terminating zero: "abc" is stored as 4 bytes with Count 4.
    t.Count = static_cast<uint32_t>(t.Data.size());
    Set(dir, std::move(t));
}

void TImgExifInfo::Remove(TImgExifDir dir, uint16_t tag) {
    std::erase_if(Dirs[dir], [tag](const TImgExifTag& t) { return t.Tag == tag; });
}

double TImgExifInfo::ResolutionX() const {
    // A missing unit counts as 2; only unit 3 scales the stored value. A missing resolution gives
    // 0.
    const double f = Int(edMain, kExifTagResolutionUnit, 2) == 3 ? kCentimetresPerInch : 1.0;
    return Real(edMain, kExifTagXResolution, 0) * f;
}

double TImgExifInfo::ResolutionY() const {
    const double f = Int(edMain, kExifTagResolutionUnit, 2) == 3 ? kCentimetresPerInch : 1.0;
    return Real(edMain, kExifTagYResolution, 0) * f;
}

void ExifDecodeUserComment(const std::vector<uint8_t>& raw, std::string& code, std::string& text) {
    code.clear();
    text.clear();
    // Fewer than 8 bytes cannot hold the character-code prefix, so both results stay empty.
    if (raw.size() < 8) return;
    code.assign(raw.begin(), raw.begin() + 8);
    if (std::memcmp(raw.data(), "UNICODE\0", 8) == 0) {
        std::u16string units;
        // Bytes pair low byte first; an odd last byte is dropped, then trailing zero units are
        // removed.
        for (size_t i = 8; i + 1 < raw.size(); i += 2)
            units.push_back(static_cast<char16_t>(raw[i] | raw[i + 1] << 8));
        while (!units.empty() && units.back() == 0) units.pop_back();
        text = Utf16ToUtf8(units);
    } else {
        // Other codes keep their bytes unchanged, less trailing zero bytes.
        auto end = raw.end();
        while (end > raw.begin() + 8 && end[-1] == 0) --end;
        text.assign(raw.begin() + 8, end);
    }
    // Comments that are empty or only spaces carry no text.
    if (text.find_first_not_of(' ') == std::string::npos) {
        text.clear();
        code.clear();
    }
}

// True means tag t may be copied into directory Dir; pointer tags are refused in every directory,
// and a Dir outside the listed values gets false.
bool ExifTagKnown(TImgExifDir dir, uint16_t t) {
    // Values that point at other data (sub-directories, strips, offsets to correct) are rebuilt
    // by the writer, never copied: a copied offset would point at whatever lands there.
    if (t == kExifTagExifIfd || t == kExifTagGpsIfd || t == kExifTagInteropIfd ||
        t == kExifTagMakerNote || t == 59933 /* offset correction of a former writer */)
        return false;
    switch (dir) {
        case edMain:
            // The main directory may be a TIFF page's own: the tags that describe its pixels,
            // strips, pages and the blocks that travel in fields of their own stay with the page.
            return !((t >= 254 && t <= 266) || t == 273 || (t >= 277 && t <= 281) ||
                     (t >= 284 && t <= 293) || t == 297 || t == 301 || t == 317 ||
                     (t >= 320 && t <= 347) || (t >= 400 && t <= 403) || (t >= 512 && t <= 521) ||
                     t == 530 || t == 559 || t == 700 || (t >= 32781 && t <= 32999) || t == 33723 ||
                     t == 34377 || t == 34675 || t == 34732 || t == 37724 || t == 50740);
        case edExif:
        case edInterop:
        case edGps:
            return true;
    }
    return false;
}

}  // namespace qm
