// CopyExifIntoJpeg and the marker helpers: sort order, ICC chunks, Photoshop resource walking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/coders/exif_write.h"
#include "codecs/jpeg/jpeg_exif.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jpeg/jpeg_test_support.h"
#include "io/image_io.h"

namespace qm {
namespace {

using namespace jpegtest;

// Copies the characters byte for byte, so embedded NUL bytes stay in the payloads built from
// std::string(..., n).
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Builds a segment whose 16-bit big-endian length counts its own two bytes plus the payload but
// not the marker: "sos" gives FF DA 00 05 's' 'o' 's'. Payloads must stay under 65534 bytes to fit
// that field.
std::vector<uint8_t> Seg(uint8_t marker, const std::string& payload) {
    std::vector<uint8_t> s(payload.size() + 4);
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = uint8_t((payload.size() + 2) >> 8);
    s[3] = uint8_t(payload.size() + 2);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<uint8_t> kSoi = {0xFF, 0xD8};
const std::vector<uint8_t> kEoi = {0xFF, 0xD9};
// Entropy-coded bytes with a stuffed 0xFF 0x00 and a restart marker.
const std::vector<uint8_t> kScan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};

// Parameters holding EXIF fields, and the segment payload they build.
TIOParams ExifParams() {
    // Only one text field is set; ExifPresent is what lets ExifBuildBlock produce a block from it.
    TIOParams p;
    p.ExifPresent = true;
    p.ExifInfo.SetText(edMain, 271, "NEW");
    return p;
}
std::string BlockOf(const TIOParams& p) {
    // The payload the copy is expected to write, built by the same builder so the tests compare
    // bytes rather than re-deriving the EXIF layout.
    const std::vector<uint8_t> b = ExifBuildBlock(p, true);
    return std::string(b.begin(), b.end());
}

TEST(JpegCopyExif, NewBlockFollowsApp0AndTheOldOneIsGone) {
    const TIOParams p = ExifParams();
    const std::string newBlock = BlockOf(p);
    // The scan bytes and the trailing 0x99 after EOI must come through unchanged, and the second
    // APP1 must stay because its payload does not start with the "Exif\0\0" id.
    const auto in = Join({kSoi,
                          Seg(0xE0, std::string("JFIF\0", 5)),
                          Seg(0xE1, std::string("Exif\0\0OLD", 9)),
                          Seg(0xE1, "http-xmp"),
                          Seg(0xDA, "sos"),
                          kScan,
                          kEoi,
                          {0x99}});
    std::vector<uint8_t> out;
    TProgress pr;
    // ASSERT rather than EXPECT: the byte comparison below only makes sense when the copy
    // succeeded.
    ASSERT_TRUE(CopyExifIntoJpegData(in, p, out, pr.rec));
    const auto want = Join({kSoi,
                            Seg(0xE0, std::string("JFIF\0", 5)),
                            Seg(0xE1, newBlock),
                            Seg(0xE1, "http-xmp"),
                            Seg(0xDA, "sos"),
                            kScan,
                            kEoi,
                            {0x99}});
    EXPECT_EQ(out, want);
}

TEST(JpegCopyExif, RefusesFilesItCannotWalk) {
    const TIOParams p = ExifParams();
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    // The last case declares an APP0 length of 0x1000 = 4096 bytes but supplies only one payload
    // byte.
    const Case cases[] = {
        {"no APP0 or APP1", Join({kSoi, Seg(0xDB, "q"), Seg(0xDA, "s"), kScan, kEoi})},
        {"reserved marker", Join({kSoi, Seg(0xE0, "JFIF"), {0xFF, 0x05}, kEoi})},
        {"segment past the end", Join({kSoi, {0xFF, 0xE0, 0x10, 0x00, 'J'}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        TProgress pr;
        EXPECT_FALSE(CopyExifIntoJpegData(c.data, p, out, pr.rec));
    }
}

// With no APP1 in the file, the new block is expected right after APP0; the refused file must keep
// its original bytes on disk.
TEST(JpegCopyExif, RewritesTheFileOnlyOnSuccess) {
    test::TScratchDir scratch;
    const auto good = scratch / "copyexif-good.jpg";
    const auto goodData = Join({kSoi, Seg(0xE0, "JFIF"), Seg(0xDA, "s"), kScan, kEoi});
    WriteBytes(good, goodData);
    TImageIO io;
    io.Params() = ExifParams();
    ASSERT_TRUE(io.CopyExifIntoJpeg(good)) << io.AbortReason();
    EXPECT_EQ(ReadBytes(good), Join({kSoi, Seg(0xE0, "JFIF"), Seg(0xE1, BlockOf(io.Params())),
                                     Seg(0xDA, "s"), kScan, kEoi}));

    const auto bad = scratch / "copyexif-bad.jpg";
    // Only a DQT between SOI and EOI, so this file has no APP0 or APP1 and is refused like the
    // first case above.
    const auto badData = Join({kSoi, Seg(0xDB, "q"), kEoi});
    WriteBytes(bad, badData);
    EXPECT_FALSE(io.CopyExifIntoJpeg(bad));
    EXPECT_EQ(ReadBytes(bad), badData);
}

TEST(JpegMarkers, SortOrder) {
    // Each ICC chunk payload is the 12-byte id, its sequence number and a count of 3.
    auto icc = [](int seq) {
        std::vector<uint8_t> d = Bytes(std::string("ICC_PROFILE") + '\0');
        d.push_back(uint8_t(seq));
        d.push_back(3);
        return TJpegMarker{0xE2, d};
    };
    // The input mixes codes and puts ICC chunks as 3, 1, 2, with the Exif APP1 after another APP1.
    std::vector<TJpegMarker> m = {
        {0xFE, Bytes("c1")},   {0xE1, Bytes("xmp")}, icc(3), {0xE2, Bytes("FPXR")}, icc(1),
        {0xE1, Bytes("Exif")}, {0xE0, Bytes("a0")},  icc(2), {0xFE, Bytes("c2")},
    };
    JpegSortMarkers(m);
    std::vector<std::string> got;
    // Each label is the first four payload bytes plus the ICC sequence when JpegIccSequence is
    // non-zero, so chunk 1 reads "ICC_1" and every other marker gets no suffix.
    for (const auto& x : m)
        got.push_back(
            std::string(x.Data.begin(), x.Data.begin() + std::min<size_t>(4, x.Data.size())) +
            (JpegIccSequence(x) ? std::to_string(JpegIccSequence(x)) : ""));
    // Expected order: ascending code, the Exif APP1 before other APP1s, ICC chunks by sequence and
    // ahead of other APP2s, and the two comments in their input order.
    const std::vector<std::string> want = {"a0",    "Exif", "xmp", "ICC_1", "ICC_2",
                                           "ICC_3", "FPXR", "c1",  "c2"};
    EXPECT_EQ(got, want);
}

TEST(JpegMarkers, IccChunksAndPhotoshopNamedResources) {
    std::vector<uint8_t> profile(64001, 9);
    const auto chunks = JpegMakeIccChunks(profile);
    // Chunks of 32000 profile bytes: 32000, 32000 and 1.
    ASSERT_EQ(chunks.size(), 3u);  // ceil(64001 / 32000)
    // Each chunk's payload is a 14-byte header (12-byte id, sequence, count) plus its share of the
    // profile.
    EXPECT_EQ(chunks[2].Data.size(), 14u + 1u);
    // chunks[1] is the second of three, so its sequence byte is 2 and its count byte 3.
    EXPECT_EQ(chunks[1].Data[12], 2);
    EXPECT_EQ(chunks[1].Data[13], 3);
    EXPECT_FALSE(JpegIsValidIccProfile(profile));  // no "acsp" signature

    // A named resource before the resolution block is stepped over by its padded name and size.
    std::vector<uint8_t> d = Bytes(std::string("Photoshop 3.0") + '\0');
    // "8BIM", id 0x0404, name length 3 and "abc" (4 bytes, already even), size 3, then three data
    // bytes padded to 4: 18 bytes in all.
    const uint8_t other[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 3, 'a', 'b',
                             'c', 0,   0,   0,   3,    1,    2, 3,   0};
    // The resolution block: id 0x03ED, an empty name padded to two bytes, size 16 and 16 zero data
    // bytes, 28 bytes in all.
    const uint8_t res[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16, 0, 0,
                           0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0,  0, 0};
    d.insert(d.end(), std::begin(other), std::end(other));
    d.insert(d.end(), std::begin(res), std::end(res));
    std::vector<TJpegMarker> m = {{0xED, d}};
    JpegUpdatePhotoshopResolution(m, 72, 96);
    // Each resolution is a 16.16 fixed-point value followed by two 16-bit fields set to 1: 72 x
    // 65536 = 0x00480000 gives 0, 72, 0, 0, and 96 gives 0, 96, 0, 0.
    const std::vector<uint8_t> want = {0, 72, 0, 0, 0, 1, 0, 1, 0, 96, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(m[0].Data.end() - 16, m[0].Data.end()), want);
    // Offset 14 is just past "Photoshop 3.0\0", and 14 + 18 = 32 ends the first resource.
    EXPECT_EQ(std::vector<uint8_t>(m[0].Data.begin() + 14, m[0].Data.begin() + 32),
              std::vector<uint8_t>(std::begin(other), std::end(other)));  // untouched
}

}  // namespace
}  // namespace qm
