// Field types of TIFF directories, shared by the TIFF codec and the EXIF fields (an EXIF block is
// a TIFF directory tree).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "io/byte_order.h"

namespace qm {

// Bytes per value of field type Type: 1 BYTE, 2 ASCII, 6 SBYTE, 7 UNDEFINED; 3 SHORT, 8 SSHORT;
// 4 LONG, 9 SLONG, 11 FLOAT, 13 IFD; 5 RATIONAL, 10 SRATIONAL, 12 DOUBLE; and, with BigTiffTypes,
// BigTIFF's 16 LONG8, 17 SLONG8 and 18 IFD8. 0 for any other type.
constexpr int ImgTiffTypeSize(int type, bool bigTiffTypes = true) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        case 16:
        case 17:
        case 18:
            return bigTiffTypes ? 8 : 0;
        default:
            return 0;
    }
}

// One value of field type Type at P, in the byte order of the file, as a number: rationals are
// divided (a zero denominator gives 0), and a value that is not finite becomes 0. False for a type
// that holds no number.
inline bool ImgTiffDecodeValue(int type, const uint8_t* p, bool littleEndian, double& v) {
    switch (type) {
        case 1:
        case 2:
        case 7:
            v = p[0];
            break;
        case 6:
            v = static_cast<int8_t>(p[0]);
            break;
        case 3:
            v = Get16(p, littleEndian);
            break;
        case 8:
            v = static_cast<int16_t>(Get16(p, littleEndian));
            break;
        case 4:
        case 13:
            v = Get32(p, littleEndian);
            break;
        case 9:
            v = static_cast<int32_t>(Get32(p, littleEndian));
            break;
        case 16:
        case 18:
            v = static_cast<double>(Get64(p, littleEndian));
            break;
        case 17:
            v = static_cast<double>(static_cast<int64_t>(Get64(p, littleEndian)));
            break;
        case 5: {
            const uint32_t d = Get32(p + 4, littleEndian);
            v = d ? double(Get32(p, littleEndian)) / d : 0;
            break;
        }
        case 10: {
            const int32_t d = static_cast<int32_t>(Get32(p + 4, littleEndian));
            v = d ? double(static_cast<int32_t>(Get32(p, littleEndian))) / d : 0;
            break;
        }
        case 11: {
            const uint32_t u = Get32(p, littleEndian);
            float f;
            std::memcpy(&f, &u, 4);
            v = f;
            break;
        }
        case 12: {
            const uint64_t u = Get64(p, littleEndian);
            std::memcpy(&v, &u, 8);
            break;
        }
        default:
            return false;
    }
    if (!std::isfinite(v)) v = 0;
    return true;
}

}  // namespace qm
