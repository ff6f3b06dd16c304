// Field types of TIFF directories, shared by the TIFF codec and the EXIF fields (an EXIF block is
// a TIFF directory tree).
#pragma once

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

}  // namespace qm
