// What the AVIF reader and writer share: owners of libavif's objects, the failure text of a
// library call and the decoder set up with our limits.
#pragma once

#include <avif/avif.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm {
class TImgStream;
}

namespace qm::avif_detail {

struct TDecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
struct TEncoderDeleter {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct TImageDeleter {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};
using TDecoderPtr = std::unique_ptr<avifDecoder, TDecoderDeleter>;
using TEncoderPtr = std::unique_ptr<avifEncoder, TEncoderDeleter>;
using TImagePtr = std::unique_ptr<avifImage, TImageDeleter>;

// Output bytes of the encoder, freed with the owner.
struct TRWData {
    avifRWData Data = AVIF_DATA_EMPTY;
    TRWData() = default;
    TRWData(const TRWData&) = delete;
    TRWData& operator=(const TRWData&) = delete;
    ~TRWData() { avifRWDataFree(&Data); }
};

// "AVIF: <what>: <library result>[ (<library detail>)]".
std::string ResultReason(const char* what, avifResult result, const avifDiagnostics* diag);

// The whole stream from its position into Data; false when it cannot be read or held.
bool ReadAll(TImgStream& stream, std::vector<uint8_t>& data, std::string& reason);

// A top-level box of size 0 runs to the end of the file; the library does not take that form,
// so such a box (the last one) gets its real size written in. Data is our own copy of the file.
void FixOpenEndedBox(std::vector<uint8_t>& data);

// A decoder over Data (which must outlive it) with the pixel limit of the settings, the frame
// limit and the default strictness, parsed; nullptr with Reason set on failure.
TDecoderPtr OpenDecoder(const std::vector<uint8_t>& data, bool readExif, std::string& reason);

}  // namespace qm::avif_detail
