// The compression codes of TIOParams.TiffCompression, PsCompression and PdfCompression. The
// values are those stored in settings and passed between the converter and the writers.
#pragma once

namespace qm {

enum TTiffCompression : int {
    tcNone = 0,
    tcCcitt1D = 1,  // CCITT modified Huffman (black and white)
    tcG3Fax1D = 2,  // CCITT group 3, one-dimensional (black and white)
    tcG3Fax2D = 3,  // CCITT group 3, two-dimensional (black and white)
    tcG4Fax = 4,    // CCITT group 4 (black and white)
    tcLzw = 5,
    tcOldJpeg = 6,  // the first TIFF JPEG scheme (reading only)
    tcJpeg = 7,
    tcPackBits = 8,
    tcZip = 9,
    tcDeflate = 10,
    tcOther = 11,  // any other scheme (reading only)
};

enum TPsCompression : int {
    pscRunLength = 0,
    pscG4Fax = 1,
    pscG3Fax2D = 2,
    pscJpeg = 3,
};

enum TPdfCompression : int {
    pdcNone = 0,
    pdcRunLength = 1,
    pdcG4Fax = 2,
    pdcG3Fax2D = 3,
    pdcJpeg = 4,
    pdcLzw = 5,
};

}  // namespace qm
