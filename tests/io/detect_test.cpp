// Content detection: signatures in their order, the JPEG search window, the TIFF and header tests,
// and the reconciliation of content and extension by mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/format_detect.h"
#include "io/stream.h"
#include "io_test_util.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies every byte of S, embedded zeros included, which is why callers build strings with NULs as
// std::string(literal, length).
Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// A is taken by value, so the caller's vector is left as it was and the result is a new vector
// with B appended.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Callers pass a non-zero V (0x11, 0x55, 0xAA, 0x20) to pad with bytes that differ from the zeros
// inside the structures.
Bytes Zeros(size_t n, uint8_t v = 0) {
    return Bytes(n, v);
}
// Little-endian, low byte first: 0x1234 becomes 34 12.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Little-endian: 40 becomes 28 00 00 00.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Little-endian TIFF with one directory at IfdOffset holding Tags (tag, SHORT value).
Bytes Tiff(std::vector<std::pair<uint16_t, uint16_t>> tags, Bytes afterHeader = {}) {
    Bytes b = {'I', 'I', 42, 0};
    // The first directory starts right after the 8-byte header and any extra bytes: with the
    // 8-byte CR header the offset is 16.
    Put32(b, static_cast<uint32_t>(8 + afterHeader.size()));
    b = Cat(b, afterHeader);
    // Each entry is 12 bytes: tag, type 3 (SHORT), count 1, then the value in the low half of the
    // 4-byte value field. Two tags give 4 + 4 + 2 + 24 + 4 = 38 bytes.
    Put16(b, static_cast<uint16_t>(tags.size()));
    for (auto [tag, value] : tags) {
        Put16(b, tag);
        Put16(b, 3);
        Put32(b, 1);
        Put16(b, value);
        Put16(b, 0);
    }
    // A next-directory offset of 0 ends the chain, so the file has exactly one directory.
    Put32(b, 0);
    return b;
}

// Six-byte header (reserved 0, Type, one entry), then one 16-byte entry for a 16 x 16, 32-bit
// image. Its data offset of 22 = 6 + 16 points just past the entry, and the 40 zero bytes make the
// data fit inside the 62-byte result.
Bytes IconDir(uint16_t type) {
    Bytes b;
    Put16(b, 0);
    Put16(b, type);
    Put16(b, 1);
    b = Cat(b, {16, 16, 0, 0, 1, 0, 32, 0});
    Put32(b, 40);  // data size
    Put32(b, 22);  // data offset
    return Cat(b, Zeros(40));
}

// The stream starts at position 0; an id of 0 means no format was recognised.
int Detect(const Bytes& b) {
    TMemoryStream s(b);
    return ImgFindStreamFormat(s);
}

// Length limits matter here: "BM" plus 12 bytes fails while plus 20 passes, and PCX needs more
// than 104 bytes. The camera raw case expects 20 although a JPEG marker follows within the search
// window, so the raw header test must win over the JPEG search.
TEST(Detect, SignaturesInOrder) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    jpeg = Cat(jpeg, Zeros(40));
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    tga = Cat(tga, Zeros(12));
    Bytes psd = Str("8BPS");
    psd = Cat(psd, {0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 9, 0, 8, 0, 3});
    Bytes dcx;
    Put32(dcx, 987654321u);
    Put32(dcx, 12);
    Put32(dcx, 0);
    dcx = Cat(dcx, Zeros(20, 0x55));
    Bytes dcxBad = dcx;
    // The DCX sample is 32 bytes, so a first page offset of 200 points outside it while the
    // original 12 points inside.
    dcxBad[4] = 200;  // a page offset past the end
    Bytes emf;
    Put32(emf, 1);
    emf = Cat(emf, Zeros(36));
    emf = Cat(emf, Str(" EMF"));
    emf = Cat(emf, Zeros(8));
    Bytes wmf;
    Put32(wmf, 0x9AC6CDD7u);
    wmf = Cat(wmf, Zeros(18));
    Put16(wmf, 1);
    Put16(wmf, 9);
    wmf = Cat(wmf, Zeros(20));
    Bytes shortWbmp = test::MakeWbmp(5, 3);
    // Dropping the last byte leaves the 5 x 3 image one row short.
    shortWbmp.pop_back();

    struct TCase {
        const char* what;
        Bytes bytes;
        int id;
    };
    const TCase cases[] = {
        {"stream header JFIF", Cat(Str(std::string("JFIF\0\0\0\0", 8)), Zeros(8)), 3},
        {"GIF", Cat(Str("GIF89a"), Zeros(10)), 2},
        {"PCX stream header", Cat(Str(std::string("PCX\0", 4)), Zeros(4)), 4},
        {"BMP", Cat(Str("BM"), Zeros(20)), 5},
        {"BMP too short", Cat(Str("BM"), Zeros(12)), 0},
        {"PCX", Cat(Bytes{10, 5, 1, 8}, Zeros(130)), 4},
        {"PCX too short", Cat(Bytes{10, 5, 1, 8}, Zeros(100)), 0},
        {"TIFF", Tiff({{256, 1}, {257, 1}}), 1},
        {"TIFF without height", Tiff({{256, 1}}), 0},
        {"TIFF with DNG version", Tiff({{256, 1}, {257, 1}, {50706, 1}}), 20},
        {"TIFF of a raw photometric", Tiff({{256, 1}, {257, 1}, {262, 32803}}), 20},
        {"TIFF with CR2 header", Tiff({{256, 1}, {257, 1}}, {'C', 'R', 2, 0, 0, 0, 0, 0}), 20},
        {"RW2", Cat(Bytes{'I', 'I', 'U', 0, 8, 0, 0, 0}, Zeros(16)), 20},
        {"CR3", Cat(Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '}, Zeros(16)), 20},
        {"X3F", Cat(Str("FOVb"), Zeros(16)), 20},
        {"HD Photo", Tiff({{48129, 1}, {48256, 1}, {48257, 1}, {48320, 1}, {48321, 1}}), 29},
        {"PNG", Cat(Bytes{137, 80, 78, 71, 13, 10, 26, 10}, Zeros(8)), 8},
        {"DICOM", Cat(Zeros(128), Str("DICM")), 28},
        {"ICO", IconDir(1), 6},
        {"CUR", IconDir(2), 7},
        {"TGA", tga, 11},
        {"PNM", Str("# made by hand\nP6\n# size\n 3 2\n255\n......"), 12},
        {"PNM without height", Str("P5 3 #\n"), 0},
        {"JP2", Cat(Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 135, 10}, Zeros(8)), 13},
        {"J2K", Cat(Bytes{0xFF, 0x4F, 0xFF, 0x51}, Zeros(8)), 14},
        {"AVI", Cat(Cat(Str("RIFF"), Zeros(4)), Cat(Str("AVI LIST"), Zeros(4))), 15},
        {"DCX", dcx, 19},
        {"DCX with an offset past the end", dcxBad, 0},
        {"WMF", wmf, 9},
        {"EMF", emf, 10},
        {"PSD", psd, 24},
        {"WBMP", test::MakeWbmp(5, 3), 16},
        {"WBMP with a missing row", shortWbmp, 0},
        {"JPEG", jpeg, 3},
        {"camera raw header hides JPEG", Cat(Str("IIRO"), jpeg), 20},
        {"empty", {}, 0},
        {"text", Str("hello, world"), 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.what;
}

TEST(Detect, JpegWithinTheFirst150Positions) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    jpeg = Cat(jpeg, Zeros(100, 0x11));
    // A JPEG start at offset 100 or 149 is found, at 150 it is not: the search covers start
    // positions 0 to 149.
    EXPECT_EQ(Detect(Cat(Zeros(100, 0xAA), jpeg)), 3);
    EXPECT_EQ(Detect(Cat(Zeros(149, 0xAA), jpeg)), 3);
    EXPECT_EQ(Detect(Cat(Zeros(150, 0xAA), jpeg)), 0);
}

TEST(Detect, PositionIsRestoredAndStartIsTheStreamPosition) {
    Bytes b = Cat(Zeros(7, 0x20), IconDir(1));
    TMemoryStream s(b);
    // Detection starts at the current position, where the icon begins after 7 spaces, and must
    // leave the position where it found it.
    ASSERT_TRUE(s.Seek(7));
    EXPECT_EQ(ImgFindStreamFormat(s), 6);
    EXPECT_EQ(s.Position(), 7);
    ASSERT_TRUE(s.Seek(0));
    // From position 0 the spaces come first, so nothing is recognised.
    EXPECT_EQ(ImgFindStreamFormat(s), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Detect, CameraRawHeaderTest) {
    struct TCase {
        std::string head;
        bool raw;
    };
    const TCase cases[] = {
        {"IIRO\x08\0\0\0", true},
        {"MMOR\0\0\0\x08", true},
        {"IIRS", true},
        {"FUJIFILMCCD-RAW ", true},
        {std::string("\0MRM\0\0", 6), true},
        {std::string("II*\0\x10\0\0\0CR", 10), true},
        {std::string("MM\0*\0\0HxxCDR", 12), true},
        {std::string("II*\0\x08\0\0\0", 8), false},
        {"MR", false},
    };
    // The test takes a pointer and a length; "MR" is only 2 bytes, and a plain TIFF header with
    // nothing after it is not raw.
    for (const TCase& c : cases) {
        EXPECT_EQ(
            ImgIsCameraRawHeader(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()),
            c.raw)
            << c.head;
    }
}

TEST(Detect, FileFormatByMode) {
    test::TScratchDir dir;
    const Bytes icon = IconDir(1);
    const Bytes png = Cat(Bytes{137, 80, 78, 71, 13, 10, 26, 10}, Zeros(8));
    const Bytes text = Str("nothing to see here");
    const Bytes rawTiff = Tiff({{256, 1}, {257, 1}, {50706, 1}});
    const Bytes tiff = Tiff({{256, 1}, {257, 1}});
    test::WriteBytes(dir / "icon.cur", icon);
    test::WriteBytes(dir / "icon.png", icon);
    test::WriteBytes(dir / "png.jpg", png);
    test::WriteBytes(dir / "png.xyz", png);
    test::WriteBytes(dir / "text.tif", text);
    test::WriteBytes(dir / "text.xyz", text);
    test::WriteBytes(dir / "raw.tif", rawTiff);
    test::WriteBytes(dir / "raw.dng", rawTiff);
    test::WriteBytes(dir / "tiff.nef", tiff);

    constexpr TImgFindMode C = TImgFindMode::Content, A = TImgFindMode::ExtensionMustAgree,
                           F = TImgFindMode::ExtensionAsFallback;
    struct TCase {
        const char* name;
        TImgFindMode mode;
        int id;
    };
    const TCase cases[] = {
        {"icon.cur", C, 6},  {"icon.cur", A, 7},    {"icon.cur", F, 6},    {"icon.png", A, 0},
        {"png.jpg", C, 8},   {"png.jpg", A, 0},     {"png.jpg", F, 8},     {"png.xyz", A, 0},
        {"png.xyz", F, 8},   {"text.tif", C, 0},    {"text.tif", A, 0},    {"text.tif", F, 1},
        {"text.xyz", F, 0},  {"raw.tif", F, 20},    {"raw.tif", C, 20},    {"raw.dng", F, 20},
        {"tiff.nef", C, 20}, {"missing.tif", F, 1}, {"missing.xyz", F, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ImgFindFileFormat(dir / c.name, c.mode), c.id)
            << c.name << " mode " << static_cast<int>(c.mode);
    }
}

TEST(Detect, TruncatedStructuresAreRejected) {
    // Directory count larger than the file, offsets past the end, a 5-byte icon.
    Bytes tiff = Tiff({{256, 1}, {257, 1}});
    // Directory count 0xFFFF: 65535 entries of 12 bytes cannot fit in 38 bytes.
    tiff[8] = 0xFF;
    tiff[9] = 0xFF;
    EXPECT_EQ(Detect(tiff), 0);
    Bytes tiff2 = Tiff({{256, 1}, {257, 1}});
    // The directory offset becomes 0xF0 = 240, past the end of the 38-byte file.
    tiff2[4] = 0xF0;
    EXPECT_EQ(Detect(tiff2), 0);
    Bytes icon = IconDir(1);
    // Byte 4 is the entry count; 200 entries of 16 bytes need far more than the 62 bytes present.
    icon[4] = 200;  // 200 entries do not fit
    EXPECT_EQ(Detect(icon), 0);
    EXPECT_EQ(Detect({0, 0, 1, 0, 1}), 0);
}

TEST(Detect, RandomBytesNeverCrash) {
    std::mt19937 rng(12345);
    // 3000 inputs of 0 to 299 bytes from a fixed seed, so a failure repeats on every run.
    for (int i = 0; i < 3000; ++i) {
        Bytes b(rng() % 300);
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        // Bias toward the interesting first bytes.
        if (!b.empty() && i % 3 == 0) b[0] = "IMP\x0a\x00\x8f"[i % 6];
        TMemoryStream s(b);
        int id = ImgFindStreamFormat(s);
        EXPECT_GE(id, 0);
        // Even on garbage, detection must return a non-negative id and put the stream back at its
        // start.
        EXPECT_EQ(s.Position(), 0);
    }
}

}  // namespace
}  // namespace qm
