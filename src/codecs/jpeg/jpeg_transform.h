// JPEG files turned and flipped in the DCT domain: the coded blocks are moved, never decoded and
// coded again, so the turned file loses nothing and takes a fraction of a re-encode's time.
#pragma once

#include <cstdint>
#include <vector>

#include "io/codec_table.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// The descriptor's LosslessTurn (see TImgLosslessTurnProc): Jpeg must be an 8-bit Huffman-coded
// (baseline, extended or progressive) grey or YCbCr file. The output carries a JFIF header with
// the density of Params (DpiX, DpiY), the ICC profile of Params when it fits the file's colours,
// and no other marker: EXIF goes in afterwards as for every written JPEG. The output is coded
// sequentially, progressive when Params.JpegProgressive asks for it.
void JpegLosslessTurn(TImgStream& stream, const std::vector<uint8_t>& jpeg, TImgTurn turn,
                      bool trim, TIOParams& params, TProgressRec& progress);

}  // namespace qm
