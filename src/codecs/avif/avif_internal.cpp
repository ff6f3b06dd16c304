/*
 * Helpers shared by the AVIF reader and writer. The reader calls them in this order: ReadAll
 * copies the file into a buffer, FixOpenEndedBox patches that buffer in place, and OpenDecoder
 * parses it. The decoder reads from that same buffer, so the buffer has to outlive it.
 */
#include "codecs/avif/avif_internal.h"

#include <algorithm>
#include <new>

#include "codecs/avif/avif_codec.h"
#include "image/global_settings.h"
#include "io/byte_order.h"
#include "io/stream.h"

namespace qm::avif_detail {

std::string ResultReason(const char* what, avifResult result, const avifDiagnostics* diag) {
    std::string reason = std::string("AVIF: ") + what + ": " + avifResultToString(result);
    // The library's detail text is appended only when a diagnostics block is given and its error
    // string is not empty.
    if (diag && diag->error[0]) reason += std::string(" (") + diag->error + ")";
    return reason;
}

bool ReadAll(TImgStream& stream, std::vector<uint8_t>& data, std::string& reason) {
    const int64_t size = stream.Remaining();
    if (size <= 0) {
        reason = "AVIF: the file is empty";
        return false;
    }
    // A stream too large to hold makes resize throw; that becomes a failure reason instead of an
    // exception leaving the function.
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        reason = "AVIF: not enough memory to hold the file";
        return false;
    }
    if (!stream.ReadExact(data.data(), size)) {
        reason = "AVIF: cannot read the file";
        return false;
    }
    return true;
}

void FixOpenEndedBox(std::vector<uint8_t>& data) {
    size_t at = 0;
    // Walks the top-level boxes in order and stops at the first malformed size. Example: in 100
    // bytes, a 24-byte box and then a box of size 0 at offset 24 gets size 76.
    while (data.size() >= 8 && at <= data.size() - 8) {
        uint64_t size = GetBE32(&data[at]);
        if (size == 0) {
            const uint64_t rest = data.size() - at;
            // A remainder too large for 32 bits is left as 0.
            if (rest <= UINT32_MAX) PutBE32(&data[at], static_cast<uint32_t>(rest));
            return;
        }
        if (size == 1) {  // 64-bit size after the type
            // The 64-bit form needs 16 header bytes in the data.
            if (at > data.size() - 16) return;
            size = GetBE64(&data[at + 8]);
            if (size < 16) return;
        } else if (size < 8) {
            return;
        }
        // A box running past the end of the data ends the walk without a change.
        if (size > data.size() - at) return;
        at += static_cast<size_t>(size);
    }
}

TDecoderPtr OpenDecoder(const std::vector<uint8_t>& data, bool readExif, std::string& reason) {
    TDecoderPtr dec(avifDecoderCreate());
    if (!dec) {
        reason = "AVIF: cannot create the decoder";
        return nullptr;
    }
    // A setting of zero or less still allows 1 pixel, and the limit never exceeds the library's
    // default.
    const int64_t maxPixels = std::max<int64_t>(1, ImgGlobalSettings().MaxPixels);
    dec->maxThreads = 1;
    dec->imageSizeLimit =
        static_cast<uint32_t>(std::min<int64_t>(maxPixels, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    dec->imageCountLimit = kAvifMaxFrames;
    // Files that leave out properties the format calls mandatory (older encoders wrote no "pixi",
    // some no "ispe" for the alpha item) are read as viewers read them. The size and count limits
    // above do not depend on these checks.
    dec->strictFlags = AVIF_STRICT_DISABLED;
    dec->ignoreXMP = AVIF_TRUE;
    dec->ignoreExif = readExif ? AVIF_FALSE : AVIF_TRUE;
    avifResult r = avifDecoderSetIOMemory(dec.get(), data.data(), data.size());
    if (r == AVIF_RESULT_OK) r = avifDecoderParse(dec.get());
    if (r != AVIF_RESULT_OK) {
        reason = ResultReason("cannot read the file", r, &dec->diag);
        return nullptr;
    }
    // A parsed file reporting no frames, or more than the frame limit, is refused here.
    if (dec->imageCount <= 0 || dec->imageCount > kAvifMaxFrames) {
        reason = "AVIF: the file holds " + std::to_string(dec->imageCount) + " images";
        return nullptr;
    }
    return dec;
}

}  // namespace qm::avif_detail
