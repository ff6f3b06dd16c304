#include "io/exif_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {

namespace {

int TypeSize(int type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ValueAt(const TImgExifTag& t, size_t index, double& v) {
    const int ts = TypeSize(t.Type);
    if (ts == 0 || index >= t.Count || (index + 1) * size_t(ts) > t.Data.size()) return false;
    const uint8_t* p = t.Data.data() + index * ts;
    switch (t.Type) {
        case 1: case 2: case 7: v = p[0]; break;
        case 6: v = static_cast<int8_t>(p[0]); break;
        case 3: v = uint16_t(p[0] | p[1] << 8); break;
        case 8: v = static_cast<int16_t>(uint16_t(p[0] | p[1] << 8)); break;
        case 4: case 13: v = Le32(p); break;
        case 9: v = static_cast<int32_t>(Le32(p)); break;
        case 5: {
            const uint32_t d = Le32(p + 4);
            v = d ? double(Le32(p)) / d : 0;
            break;
        }
        case 10: {
            const int32_t d = static_cast<int32_t>(Le32(p + 4));
            v = d ? double(static_cast<int32_t>(Le32(p))) / d : 0;
            break;
        }
        case 11: {
            float f;
            const uint32_t u = Le32(p);
            std::memcpy(&f, &u, 4);
            v = f;
            break;
        }
        case 12: {
            uint64_t u = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
            std::memcpy(&v, &u, 8);
            break;
        }
        default: return false;
    }
    if (!std::isfinite(v)) v = 0;
    return true;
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
    if (!t || TypeSize(t->Type) != 1) return {};
    std::string s(t->Data.begin(), t->Data.end());
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

void TImgExifInfo::Set(TImgExifDir dir, TImgExifTag value) {
    auto& list = Dirs[dir];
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
    t.Count = static_cast<uint32_t>(t.Data.size());
    Set(dir, std::move(t));
}

void TImgExifInfo::Remove(TImgExifDir dir, uint16_t tag) {
    std::erase_if(Dirs[dir], [tag](const TImgExifTag& t) { return t.Tag == tag; });
}

double TImgExifInfo::ResolutionX() const {
    const double f = Int(edMain, kExifTagResolutionUnit, 2) == 3 ? 2.54 : 1.0;
    return Real(edMain, kExifTagXResolution, 0) * f;
}

double TImgExifInfo::ResolutionY() const {
    const double f = Int(edMain, kExifTagResolutionUnit, 2) == 3 ? 2.54 : 1.0;
    return Real(edMain, kExifTagYResolution, 0) * f;
}

bool ExifTagKnown(TImgExifDir dir, uint16_t t) {
    switch (dir) {
        case edMain:
            return t == 270 || t == 271 || t == 272 || t == 274 || t == 282 || t == 283 ||
                   t == 296 || t == 305 || t == 306 || t == 315 || t == 318 || t == 319 ||
                   t == 529 || t == 531 || t == 532 || t == 18246 || (t >= 40091 && t <= 40095) ||
                   t == 33432;
        case edExif:
            return t == 33434 || t == 33437 || t == 34850 || t == 34855 || t == 36864 ||
                   t == 36867 || t == 36868 || t == 37122 || (t >= 37377 && t <= 37386) ||
                   t == 37396 || (t >= 37520 && t <= 37522) || (t >= 40960 && t <= 40964) ||
                   t == 41486 || t == 41487 || t == 41488 || t == 41492 || t == 41493 ||
                   t == 41495 || t == 41728 || t == 41729 || (t >= 41986 && t <= 41994) ||
                   t == 41996 || t == 42016 || t == 42032 || t == 42033 ||
                   (t >= 42035 && t <= 42037) || t == 42240;
        case edInterop: return t == 1 || t == 2;
        case edGps: return t <= 26 || t == 29;
    }
    return false;
}

}  // namespace qm
