/*
 * Reads, builds and orders the JPEG marker segments that the reader and writer keep.
 * JpegCollectIccProfile walks the raw marker headers itself, before the JPEG library sees the
 * stream, and joins the ICC_PROFILE APP2 chunks by sequence number into one profile.
 * JpegMakeIccChunks does the reverse split for writing. JpegSortMarkers orders a kept marker list
 * for output using JpegIccSequence and JpegIsExifMarker. JpegUpdatePhotoshopResolution patches the
 * resolution resource inside an APP13 Photoshop block in place.
 */
#include "codecs/jpeg/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "image/arith.h"
#include "io/stream.h"

namespace qm {

namespace {

constexpr char kIccTag[] = "ICC_PROFILE";             // followed by a zero byte: 12 bytes
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // followed by a zero byte: 14 bytes

// False, without comparing, when Data is shorter than the prefix, so callers may pass any marker.
bool StartsWith(const std::vector<uint8_t>& data, const void* prefix, size_t n) {
    return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

// Start-of-frame markers: 0xC0..0xCF except DHT (C4), JPG (C8) and DAC (CC).
bool IsSof(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Big-endian, as every length and value in a Photoshop resource block is stored.
uint32_t Get32BE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void Put32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace

bool JpegIsExifMarker(const TJpegMarker& m) {
    // Only the four letters are compared, not the bytes that follow them.
    return m.Marker == kJpegApp1 && StartsWith(m.Data, "Exif", 4);
}

bool JpegIsXmpMarker(const TJpegMarker& m) {
    return m.Marker == kJpegApp1 && StartsWith(m.Data, kJpegXmpHeader, kJpegXmpHeaderSize);
}

int JpegIccSequence(const TJpegMarker& m) {
    if (m.Marker != kJpegApp2 || m.Data.size() < kJpegIccHeader) return 0;
    if (!StartsWith(m.Data, kIccTag, sizeof kIccTag)) return 0;
    // Byte 12 follows the 12-byte tag, with its zero, in the chunk layout written by
    // JpegMakeIccChunks.
    return m.Data[12];
}

std::vector<uint8_t> JpegCollectIccProfile(TImgStream& stream) {
    TStreamPositionGuard keep(stream);
    std::vector<std::vector<uint8_t>> chunks;
    int found = 0;
    int count = 0;
    uint8_t b[2];
    // Anything that is not a start-of-image marker at the current position gives an empty profile.
    if (!stream.ReadExact(b, 2) || b[0] != 0xFF || b[1] != 0xD8) return {};
    for (;;) {
        // Next marker: 0xFF, any fill bytes, the code.
        uint8_t c = 0;
        // A byte other than 0xFF where a marker should be ends the walk, keeping the chunks
        // gathered so far.
        if (!stream.ReadU8(c) || c != 0xFF) break;
        do {
            if (!stream.ReadU8(c)) return {};
        } while (c == 0xFF);
        // ICC chunks are only looked for before the frame header, the scan or the end of the
        // image.
        if (IsSof(c) || c == 0xD9 || c == 0xDA) break;
        // TEM, the restart markers and another start-of-image carry no length field, so the walk
        // goes straight to the next marker.
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD8)) continue;  // no length
        uint16_t len = 0;
        // The length counts its own two bytes, so a value below 2 cannot be a segment.
        if (!stream.ReadU16BE(len) || len < 2) break;
        int64_t rest = len - 2;
        // An APP2 segment shorter than the chunk header is skipped whole by the Skip below.
        if (c == kJpegApp2 && rest >= static_cast<int64_t>(kJpegIccHeader)) {
            uint8_t head[kJpegIccHeader];
            if (!stream.ReadExact(head, kJpegIccHeader)) break;
            rest -= kJpegIccHeader;
            if (std::memcmp(head, kIccTag, sizeof kIccTag) == 0) {
                const int seq = head[12];
                const int n = head[13];
                // The count comes from the first ICC chunk seen. Chunks that announce a different
                // count are then ignored.
                if (count == 0 && n > 0) {
                    count = n;
                    chunks.resize(static_cast<size_t>(n));
                }
                // Out-of-range sequence numbers, repeats of a filled slot and chunks with no data
                // are skipped, not stored. An empty chunk therefore leaves found below count.
                if (n == count && seq >= 1 && seq <= count && chunks[seq - 1].empty() && rest > 0) {
                    std::vector<uint8_t>& chunk = chunks[seq - 1];
                    chunk.resize(static_cast<size_t>(rest));
                    if (!stream.ReadExact(chunk.data(), rest)) return {};
                    rest = 0;
                    // Stops as soon as the last missing piece arrives, without reading further
                    // markers.
                    if (++found == count) break;
                }
            }
        }
        // A segment that runs past the end of the stream ends the walk instead of seeking beyond
        // it.
        if (rest > 0 && (rest > stream.Remaining() || !stream.Skip(rest))) break;
    }
    if (count == 0 || found != count) return {};  // a profile with missing pieces is no profile
    std::vector<uint8_t> profile;
    // Joined in sequence order, whatever order the chunks had in the file.
    for (const auto& chunk : chunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
    return profile;
}

bool JpegIsValidIccProfile(const std::vector<uint8_t>& profile) {
    // The upper bound is 255 chunks of 32000 bytes, 8160000 bytes, because the chunk count is
    // stored in one byte. The signature is compared at offset 36 of the header.
    return profile.size() >= 128 && profile.size() <= kJpegIccChunkData * 255 &&
           std::memcmp(profile.data() + 36, "acsp", 4) == 0;
}

std::vector<TJpegMarker> JpegMakeIccChunks(const std::vector<uint8_t>& profile) {
    std::vector<TJpegMarker> out;
    if (profile.empty() || profile.size() > kJpegIccChunkData * 255) return out;
    // Rounds up: a profile of 70000 bytes gives 3 chunks of 32000, 32000 and 6000 bytes.
    const size_t count = (profile.size() + kJpegIccChunkData - 1) / kJpegIccChunkData;
    for (size_t i = 0; i < count; ++i) {
        const size_t begin = i * kJpegIccChunkData;
        const size_t n = std::min(kJpegIccChunkData, profile.size() - begin);
        TJpegMarker m;
        m.Marker = kJpegApp2;
        m.Data.assign(kIccTag, kIccTag + sizeof kIccTag);
        m.Data.push_back(static_cast<uint8_t>(i + 1));
        m.Data.push_back(static_cast<uint8_t>(count));
        m.Data.insert(m.Data.end(), profile.begin() + begin, profile.begin() + begin + n);
        out.push_back(std::move(m));
    }
    return out;
}

void JpegSortMarkers(std::vector<TJpegMarker>& markers) {
    // ICC chunks sort by sequence number ahead of other APP2 markers; everything else by code.
    auto key = [](const TJpegMarker& m) {
        const int seq = JpegIccSequence(m);
        // Non-ICC markers get 1 in the middle place, so within APP2 every ICC chunk comes first.
        // For example, APP2 chunks numbered 2 and 1 followed by a plain APP2 end up as 1, 2,
        // plain.
        return std::tuple<int, int, int>(m.Marker, seq > 0 ? 0 : 1, seq);
    };
    std::stable_sort(markers.begin(), markers.end(),
                     [&](const TJpegMarker& a, const TJpegMarker& b) { return key(a) < key(b); });
    auto firstApp1 = std::find_if(markers.begin(), markers.end(),
                                  [](const TJpegMarker& m) { return m.Marker == kJpegApp1; });
    auto exif = std::find_if(markers.begin(), markers.end(), JpegIsExifMarker);
    if (firstApp1 != markers.end() && exif != markers.end() && exif != firstApp1) {
        // The sort leaves all APP1 markers next to each other. Rotating moves the Exif marker to
        // the front of that run and shifts the other APP1 markers one place back.
        std::rotate(firstApp1, exif, exif + 1);
    }
}

void JpegUpdatePhotoshopResolution(std::vector<TJpegMarker>& markers, int dpiX, int dpiY) {
    auto it = std::find_if(markers.begin(), markers.end(),
                           [](const TJpegMarker& m) { return m.Marker == kJpegApp13; });
    if (it == markers.end()) return;
    std::vector<uint8_t>& d = it->Data;
    if (!StartsWith(d, kPhotoshopHeader, sizeof kPhotoshopHeader)) return;
    // Image resource blocks: "8BIM", id (16-bit), name (Pascal string padded to an even length),
    // data size (32-bit), data (padded to an even length).
    size_t p = sizeof kPhotoshopHeader;
    // Twelve bytes is the smallest possible block: tag 4, id 2, empty padded name 2, size 4.
    while (p + 12 <= d.size() && std::memcmp(d.data() + p, "8BIM", 4) == 0) {
        const int id = (d[p + 4] << 8) | d[p + 5];
        // Counts the name's length byte and pads to even: a name of 3 characters takes 4 bytes,
        // one of 4 characters takes 6.
        const size_t nameLen = (static_cast<size_t>(d[p + 6]) + 2) & ~size_t(1);
        const size_t sizePos = p + 6 + nameLen;
        if (sizePos + 4 > d.size()) return;
        const uint32_t size = Get32BE(d.data() + sizePos);
        const size_t dataPos = sizePos + 4;
        // Comparing against the bytes left avoids overflowing dataPos + size with a large stored
        // size.
        if (size > d.size() - dataPos) return;
        if (id == 0x03ED) {
            if (size < 16) return;
            uint8_t* r = d.data() + dataPos;
            // Written as 16.16 fixed point, so 300 dpi becomes 0x012C0000. The two 16-bit fields
            // after each value are set to 1.
            Put32BE(r, static_cast<uint32_t>(ClampTo(dpiX, 0, 65535)) << 16);
            r[4] = 0, r[5] = 1, r[6] = 0, r[7] = 1;
            Put32BE(r + 8, static_cast<uint32_t>(ClampTo(dpiY, 0, 65535)) << 16);
            r[12] = 0, r[13] = 1, r[14] = 0, r[15] = 1;
            return;
        }
        // The data is padded to even: a size of 5 moves the next block 6 bytes on.
        p = dataPos + size + (size & 1);
    }
}

}  // namespace qm
