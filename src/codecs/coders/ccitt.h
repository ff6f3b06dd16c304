// CCITT bilevel coding for TIFF compressions 2, 3 and 4 (and the document writers): modified
// Huffman with byte-aligned rows, T.4 one- and two-dimensional, T.6. Rows are packed bits, most
// significant bit first, 1 = black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

enum class TCcittMode : uint8_t {
    ModifiedHuffman,  // compression 2: runs only, every row starts on a byte boundary
    T4OneD,           // compression 3: end-of-line code before every row, runs only
    T4TwoD,           // compression 3 with T4 options bit 0: end-of-line, tag bit, 1-D or 2-D rows
    T6,               // compression 4: 2-D rows against the previous row, no end-of-line codes
};

// Encoder of one strip. LsbFirst places the codes least significant bit first (fill order 2).
class TCcittEncoder {
  public:
    TCcittEncoder(TCcittMode mode, int width, bool lsbFirst = false);
    void EncodeRow(const uint8_t* row, std::vector<uint8_t>& out);
    // Ends the strip: the end-of-line code (two for T.6; none for modified Huffman), padding of
    // the last byte with 0 bits; the next row starts a new strip with an all-white reference.
    void Finish(std::vector<uint8_t>& out);

  private:
    void PutBits(uint32_t code, int length, std::vector<uint8_t>& out);
    void PutRun(int run, bool black, std::vector<uint8_t>& out);
    void FlushByte(std::vector<uint8_t>& out);

    TCcittMode mode_;
    int width_;
    bool lsbFirst_;
    uint32_t bitBuf_ = 0;
    int bitCount_ = 0;
    bool stripOpen_ = false;
    int stripRows_ = 0;
    std::vector<int> ref_, cur_;  // changing elements of the reference and the coding row
};

// Decodes up to Rows rows of Width pixels from Src[0..SrcLen) into Dst (rows RowBytes apart;
// every row is cleared to white first). Returns the number of rows decoded; a row that cannot be
// decoded ends the work (Error is set), and so does the data running out (Error not set). LsbFirst
// reads the bytes in fill order 2. EndMark (when given) is set when the data closes itself before
// Rows rows with its end-of-block mark (two end-of-line codes for T.6, the six of a T.4
// return-to-control), which is how a coder says that the rest of the strip is blank.
int CcittDecode(const uint8_t* src, size_t srcLen, TCcittMode mode, bool lsbFirst, int width,
                int rows, uint8_t* dst, size_t rowBytes, bool& error, bool* endMark = nullptr);

// The code tables form prefix-free codes (a self-check of the built-in tables).
bool CcittTablesValid();

}  // namespace qm
