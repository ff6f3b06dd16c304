#include "io/format_detect.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "io/byte_order.h"
#include "io/format_registry.h"
#include "io/stream.h"

namespace qm {
namespace {

// Reads up to Count bytes from the current position into Buf; returns the number read. The
// caller restores the position.
size_t Peek(TImgStream& s, uint8_t* buf, size_t count) {
    int64_t n = s.Read(buf, static_cast<int64_t>(count));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The tags of a TIFF-like file's first directory (at most 4096 entries are looked at).
struct TFirstDirectory {
    bool ok = false;
    bool le = true;
    std::vector<std::pair<uint16_t, uint32_t>> tags;  // tag, first value (SHORT or LONG, inline)
    bool Has(uint16_t tag) const {
        return std::any_of(tags.begin(), tags.end(), [tag](const auto& t) { return t.first == tag; });
    }
    uint32_t Value(uint16_t tag) const {
        for (const auto& t : tags) {
            if (t.first == tag) return t.second;
        }
        return 0;
    }
};

// Reads the header ("II"/"MM", classic or big magic unless AnyMagic) and the first directory.
TFirstDirectory ReadFirstDirectory(TImgStream& stream, bool anyMagic, bool littleEndianOnly) {
    TFirstDirectory d;
    TStreamPositionGuard guard(stream);
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    TBufferedReadStream s(stream, 1024);  // structure probes read small pieces
    uint8_t h[16];
    size_t n = Peek(s, h, 16);
    if (n < 8) return d;
    if (h[0] == 'I' && h[1] == 'I') {
        d.le = true;
    } else if (h[0] == 'M' && h[1] == 'M' && !littleEndianOnly) {
        d.le = false;
    } else {
        return d;
    }
    uint16_t magic = Get16(h + 2, d.le);
    bool big = false;
    uint64_t ifd = 0;
    if (magic == 43 && !anyMagic) {
        if (n < 16 || Get16(h + 4, d.le) != 8) return d;
        big = true;
        ifd = Get64(h + 8, d.le);
    } else if (magic == 42 || anyMagic) {
        ifd = Get32(h + 4, d.le);
    } else {
        return d;
    }
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t countSize = big ? 8 : 2;
    if (ifd < 8 || size < 0 || ifd + countSize > static_cast<uint64_t>(size)) return d;
    if (!s.Seek(start + static_cast<int64_t>(ifd))) return d;
    uint8_t c[8];
    if (Peek(s, c, countSize) != countSize) return d;
    uint64_t count = big ? Get64(c, d.le) : Get16(c, d.le);
    if (count == 0) return d;
    // The directory must fit in the stream; look at no more than 4096 entries.
    if (count > (static_cast<uint64_t>(size) - ifd - countSize) / entrySize) return d;
    count = std::min<uint64_t>(count, 4096);
    d.tags.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t e[20];
        if (Peek(s, e, entrySize) != entrySize) return d;
        uint16_t tag = Get16(e, d.le);
        uint16_t type = Get16(e + 2, d.le);
        const uint8_t* v = e + (big ? 12 : 8);
        uint32_t value = type == 3 ? Get16(v, d.le) : Get32(v, d.le);
        d.tags.emplace_back(tag, value);
    }
    d.ok = true;
    return d;
}

bool Starts(const uint8_t* h, size_t n, const char* sig, size_t len) {
    return n >= len && std::memcmp(h, sig, len) == 0;
}

bool IsRawTiff(const TFirstDirectory& d) {
    if (d.Has(50706)) return true;
    if (d.Has(262)) {
        uint32_t v = d.Value(262);
        return v == 32803 || v == 34892;
    }
    return false;
}

// The tokenizer of the PNM header: tokens are runs of 0-9, a-z, A-Z; any other character
// separates them and is consumed with the token it ends; "#" where a token would start begins a
// comment running to CR or LF.
class TPnmTokenizer {
public:
    explicit TPnmTokenizer(TImgStream& s) : s_(s) {}
    // Next token (IsComment tells whether it was a comment); false at the end of the stream.
    bool Next(std::string& token, bool& isComment) {
        token.clear();
        isComment = false;
        uint8_t c;
        for (;;) {  // skip separators
            if (!Get(c)) return false;
            if (c == '#') {
                isComment = true;
                while (Get(c) && c != '\r' && c != '\n') {
                    if (token.size() < 256) token += static_cast<char>(c);
                }
                return true;
            }
            if (IsTokenChar(c)) break;
        }
        token += static_cast<char>(c);
        while (Get(c) && IsTokenChar(c)) {
            if (token.size() < 64) token += static_cast<char>(c);
        }
        return true;
    }

private:
    static bool IsTokenChar(uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    bool Get(uint8_t& c) {
        if (++read_ > kMaxBytes) return false;
        return s_.ReadU8(c);
    }
    static constexpr int64_t kMaxBytes = 64 * 1024;  // a header is never this long
    TImgStream& s_;
    int64_t read_ = 0;
};

bool IsDecimal(const std::string& t) {
    return !t.empty() && t.size() <= 10 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// WBMP has no signature; a type-0 header whose row data fills the stream is taken as one (a few
// trailing bytes are tolerated: some writers pad the file).
bool IsWbmp(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    const int64_t size = stream.Remaining();
    uint8_t h[10];
    size_t n = Peek(stream, h, sizeof h);
    if (n < 4 || h[0] != 0 || h[1] != 0) return false;
    size_t pos = 2;
    uint32_t v[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        int bytes = 0;
        for (;;) {
            if (pos >= n || bytes == 4) return false;
            uint8_t b = h[pos++];
            ++bytes;
            v[k] = (v[k] << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        if (v[k] == 0) return false;
    }
    uint64_t expected = pos + uint64_t((v[0] + 7) / 8) * v[1];
    return static_cast<uint64_t>(size) >= expected && static_cast<uint64_t>(size) <= expected + 16;
}

}  // namespace

bool ImgIsCameraRawHeader(const uint8_t* h, size_t n) {
    if (n < 4) return false;
    bool order = (h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I');
    if (order) {
        if ((h[2] == 'R' && h[3] == 'O') || (h[2] == 'O' && h[3] == 'R') ||
            (h[2] == 'R' && h[3] == 'S')) {
            return true;
        }
    }
    if (Starts(h, n, "FUJIFILM", 8)) return true;
    if (n >= 4 && h[1] == 'M' && h[2] == 'R' && h[3] == 'M') return true;
    if (order && n >= 10 && h[8] == 'C' && h[9] == 'R') return true;
    if (order && n >= 12 && h[6] == 'H' && h[9] == 'C' && h[10] == 'D' && h[11] == 'R') return true;
    return false;
}

bool ImgIsValidTiff(TImgStream& stream, bool* isRaw) {
    TFirstDirectory d = ReadFirstDirectory(stream, false, false);
    bool valid = d.ok && d.Has(256) && d.Has(257);
    if (isRaw) *isRaw = valid && IsRawTiff(d);
    return valid;
}

bool ImgIsHdPhoto(TImgStream& stream) {
    TFirstDirectory d = ReadFirstDirectory(stream, true, true);
    return d.ok && d.Has(48256) && d.Has(48257) && d.Has(48129) && d.Has(48320) && d.Has(48321);
}

bool ImgIsIconDirectory(TImgStream& stream, int type) {
    TStreamPositionGuard guard(stream);
    const int64_t size = stream.Remaining();
    if (size < 23) return false;
    TBufferedReadStream s(stream, 1024);
    uint8_t h[6];
    if (Peek(s, h, 6) != 6) return false;
    uint16_t reserved = Get16(h, true), t = Get16(h + 2, true), count = Get16(h + 4, true);
    if (reserved != 0 || t != type || count == 0) return false;
    const int64_t dirEnd = 6 + int64_t(count) * 16;
    if (dirEnd > size) return false;
    for (int i = 0; i < count; ++i) {
        uint8_t e[16];
        if (Peek(s, e, 16) != 16) return false;
        if (e[3] != 0) return false;
        if (Get32(e + 8, true) == 0) return false;
        if (int64_t(Get32(e + 12, true)) < dirEnd) return false;
    }
    return true;
}

bool ImgIsTgaHeader(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    uint8_t h[18];
    if (Peek(stream, h, 18) != 18) return false;
    const uint8_t mapType = h[1], imageType = h[2], depth = h[16];
    const uint16_t width = Get16(h + 12, true), height = Get16(h + 14, true);
    bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                  imageType == 10 || imageType == 11;
    bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && mapType <= 1 && width != 0 && height != 0;
}

bool ImgIsPnmHeader(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    TBufferedReadStream s(stream, 1024);
    TPnmTokenizer tok(s);
    std::string t;
    bool comment = false;
    int state = 0;  // 0 magic, 1 width, 2 height
    for (int i = 0; i < 500; ++i) {
        if (!tok.Next(t, comment)) return false;
        if (comment) continue;
        if (state == 0) {
            if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
        } else if (!IsDecimal(t)) {
            return false;
        }
        if (++state == 3) return true;
    }
    return false;
}

bool ImgIsDcx(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    const int64_t size = stream.Remaining();
    TBufferedReadStream s(stream, 1024);
    uint32_t magic = 0;
    if (!s.ReadU32LE(magic) || magic != 987654321u) return false;
    for (int i = 0; i < 1024; ++i) {
        uint32_t off = 0;
        if (!s.ReadU32LE(off)) return false;
        if (off == 0) return true;
        if (int64_t(off) >= size) return false;
    }
    return true;
}

bool ImgIsPsdHeader(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    uint8_t h[26];
    if (Peek(stream, h, 26) != 26) return false;
    if (std::memcmp(h, "8BPS", 4) != 0) return false;
    uint16_t version = Get16(h + 4, false), channels = Get16(h + 12, false);
    uint16_t depth = Get16(h + 22, false), mode = Get16(h + 24, false);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
           (depth <= 16 || depth == 32) && mode < 10;
}

namespace {

// What every content test may look at: the stream (at the start of the data, restored after each
// test), its size from there, and its first bytes.
struct TProbe {
    TImgStream& Stream;
    int64_t Start = 0;
    int64_t Size = 0;
    uint8_t Head[152] = {};  // the signature tests and the JPEG search (150 start positions)
    size_t HeadSize = 0;

    bool StartsWith(const char* sig, size_t len) const { return Starts(Head, HeadSize, sig, len); }
    bool CameraRawHeader() const { return ImgIsCameraRawHeader(Head, std::min<size_t>(HeadSize, 16)); }
};

// The 12-byte block of a JPEG stream header (tag "JFIF" and a zero).
bool HasJpegStreamHeader(const TProbe& p) { return p.Size > 12 && p.StartsWith("JFIF\0", 5); }
bool HasGifSignature(const TProbe& p) { return p.Size > 13 && p.StartsWith("GIF", 3); }
// The PCX stream header block ("PCX2") or its older 4-byte form ("PCX").
bool HasPcxStreamHeader(const TProbe& p) {
    return (p.Size > 12 && p.StartsWith("PCX2\0", 5)) || (p.Size > 4 && p.StartsWith("PCX\0", 4));
}
bool HasBmpSignature(const TProbe& p) { return p.Size > 14 && p.StartsWith("BM", 2); }
// PCX file header: manufacturer byte 10 and a version up to 5.
bool HasPcxHeader(const TProbe& p) { return p.Size > 128 && p.HeadSize >= 2 && p.Head[0] == 10 && p.Head[1] <= 5; }
bool HasTiffStreamHeader(const TProbe& p) { return p.Size > 12 && p.StartsWith("TIFF\0", 5); }
bool IsHdPhoto(const TProbe& p) { return ImgIsHdPhoto(p.Stream); }
// A valid TIFF that is not a raw-camera TIFF by its tags but whose first bytes are a camera's.
bool IsTiffWithCameraRawHeader(const TProbe& p) {
    bool isRaw = false;
    return ImgIsValidTiff(p.Stream, &isRaw) && !isRaw && p.CameraRawHeader();
}
// A valid TIFF that is not a raw-camera TIFF (checked after the camera-header row above).
bool IsPlainTiff(const TProbe& p) {
    bool isRaw = false;
    return ImgIsValidTiff(p.Stream, &isRaw) && !isRaw;
}
bool HasPngSignature(const TProbe& p) {
    return p.Size > 8 && p.HeadSize >= 4 && p.Head[0] == 137 && p.Head[1] == 80 && p.Head[2] == 78 &&
           p.Head[3] == 71;
}
// "DICM" at offset 128.
bool HasDicomPrefix(const TProbe& p) {
    if (p.Size < 132) return false;
    TStreamPositionGuard guard(p.Stream);
    uint8_t d[4];
    p.Stream.Seek(p.Start + 128);
    return Peek(p.Stream, d, 4) == 4 && std::memcmp(d, "DICM", 4) == 0;
}
bool IsIconDirectory(const TProbe& p) { return ImgIsIconDirectory(p.Stream, 1); }
bool IsCursorDirectory(const TProbe& p) { return ImgIsIconDirectory(p.Stream, 2); }
bool IsTgaHeader(const TProbe& p) { return ImgIsTgaHeader(p.Stream); }
bool IsPnmHeader(const TProbe& p) { return ImgIsPnmHeader(p.Stream); }
// JPEG 2000 signature box: length 12, type "jP  ", content 13 10 135 10.
bool HasJp2SignatureBox(const TProbe& p) {
    const uint8_t* h = p.Head;
    return p.HeadSize >= 12 && GetBE32(h) == 12 && std::memcmp(h + 4, "jP  ", 4) == 0 && h[8] == 13 &&
           h[9] == 10 && h[10] == 135 && h[11] == 10;
}
// JPEG 2000 code stream: SOC then SIZ marker.
bool HasJ2kMarkers(const TProbe& p) {
    return p.HeadSize >= 4 && GetBE16(p.Head) == 0xFF4F && GetBE16(p.Head + 2) == 0xFF51;
}
bool IsAviRiff(const TProbe& p) {
    return p.HeadSize >= 12 && std::memcmp(p.Head, "RIFF", 4) == 0 && std::memcmp(p.Head + 8, "AVI ", 4) == 0;
}
bool IsDcx(const TProbe& p) { return ImgIsDcx(p.Stream); }
// Windows metafile header (type 1, header size 9, zero at word 8), after an optional 22-byte
// placeable header.
bool IsWmfHeader(const TProbe& p) {
    const uint8_t* h = p.Head;
    const size_t w = (p.HeadSize >= 4 && GetLE32(h) == 0x9AC6CDD7u) ? 22 : 0;
    return p.HeadSize >= w + 18 && GetLE16(h + w) == 1 && GetLE16(h + w + 2) == 9 &&
           GetLE16(h + w + 16) == 0;
}
// Enhanced metafile: record type 1 and " EMF" at 40.
bool IsEmfHeader(const TProbe& p) {
    return p.HeadSize >= 44 && GetLE32(p.Head) == 1 && std::memcmp(p.Head + 40, " EMF", 4) == 0;
}
bool IsPsdHeader(const TProbe& p) { return ImgIsPsdHeader(p.Stream); }
bool IsWbmpFillingStream(const TProbe& p) { return IsWbmp(p.Stream); }
// JPEG start-of-image within the first 150 bytes, unless the first bytes are a camera's (those
// files often embed a JPEG preview near the start).
bool HasJpegNearStart(const TProbe& p) {
    if (p.CameraRawHeader()) return false;
    for (size_t i = 0; i < 150 && i + 3 <= p.HeadSize; ++i) {
        if (p.Head[i] == 0xFF && p.Head[i + 1] == 0xD8 && p.Head[i + 2] == 0xFF) return true;
    }
    return false;
}

struct TDetectRow {
    int Id;
    bool (*Test)(const TProbe&);
};

// Content tests in the order they are tried; the first that answers yes names the format. The
// stream-header blocks and fixed signatures come first, then the structure tests, and the
// weakest tests (WBMP, a JPEG marker somewhere near the start) last.
constexpr TDetectRow kDetectRows[] = {
    {kImgFmtJpeg, HasJpegStreamHeader},
    {kImgFmtGif, HasGifSignature},
    {kImgFmtPcx, HasPcxStreamHeader},
    {kImgFmtBmp, HasBmpSignature},
    {kImgFmtPcx, HasPcxHeader},
    {kImgFmtTiff, HasTiffStreamHeader},
    {kImgFmtHdp, IsHdPhoto},
    {kImgFmtRaw, IsTiffWithCameraRawHeader},
    {kImgFmtTiff, IsPlainTiff},
    {kImgFmtPng, HasPngSignature},
    {kImgFmtDicom, HasDicomPrefix},
    {kImgFmtIco, IsIconDirectory},
    {kImgFmtCur, IsCursorDirectory},
    {kImgFmtTga, IsTgaHeader},
    {kImgFmtPnm, IsPnmHeader},
    {kImgFmtJp2, HasJp2SignatureBox},
    {kImgFmtJ2k, HasJ2kMarkers},
    {kImgFmtAvi, IsAviRiff},
    {kImgFmtDcx, IsDcx},
    {kImgFmtWmf, IsWmfHeader},
    {kImgFmtEmf, IsEmfHeader},
    {kImgFmtPsd, IsPsdHeader},
    // The image library's own vector, layer and advanced-vector files are not recognised here.
    {kImgFmtWbmp, IsWbmpFillingStream},
    {kImgFmtJpeg, HasJpegNearStart},
};

// Plug-in entries with a content test, in registry order.
int AskPlugins(TImgStream& stream, int64_t start) {
    for (const TImgFileFormatInfo& e : ImgFileFormats()) {
        if (!e.TryProc) continue;
        stream.Seek(start);
        bool yes = false;
        try {
            yes = e.TryProc(stream, e.FileTypeId);
        } catch (...) {
            yes = false;
        }
        if (yes) return e.FileTypeId;
    }
    return kImgFmtUnknown;
}

}  // namespace

int ImgFindStreamFormat(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    TProbe probe{stream};
    probe.Start = stream.Position();
    probe.Size = stream.Size() - probe.Start;
    if (probe.Size <= 0) return kImgFmtUnknown;
    probe.HeadSize = Peek(stream, probe.Head, sizeof probe.Head);
    for (const TDetectRow& row : kDetectRows) {
        stream.Seek(probe.Start);
        if (row.Test(probe)) return row.Id;
    }
    return AskPlugins(stream, probe.Start);
}

int ImgFindFileFormat(const std::filesystem::path& fileName, TImgFindMode mode) {
    int content = kImgFmtUnknown;
    try {
        TFileStream file(fileName, TFileMode::Read);
        content = ImgFindStreamFormat(file);
    } catch (const std::exception&) {
        content = kImgFmtUnknown;
    }
    const int extId = ImgFormatFromExtension(ImgFileExtension(fileName));
    const TImgFileFormatInfo* extEntry = extId != 0 ? ImgFileFormatInfo(extId) : nullptr;

    if (extId == kImgFmtRaw && content == kImgFmtTiff) return kImgFmtRaw;
    if (extId == kImgFmtRaw && content == kImgFmtOtherWindows && mode != TImgFindMode::Content) {
        return kImgFmtRaw;
    }
    if (extEntry && !extEntry->IsInternal) return extId;
    if (mode == TImgFindMode::ExtensionMustAgree && content != kImgFmtUnknown) {
        if (extEntry) {
            auto iconLike = [](int id) { return id == kImgFmtIco || id == kImgFmtCur; };
            if (iconLike(content) && iconLike(extId)) return extId;
            return content == extId ? content : kImgFmtUnknown;
        }
        if (content == kImgFmtAvi && ImgFileExtension(fileName) == "AVI") return content;
        return kImgFmtUnknown;
    }
    if (mode == TImgFindMode::ExtensionAsFallback && content == kImgFmtUnknown && extEntry) return extId;
    return content;
}

}  // namespace qm
