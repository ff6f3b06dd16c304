// The layer and mask section of Photoshop documents: layer records (rectangle, channels, blend
// mode, opacity, flags, user mask, name), their channel data (raw, PackBits, deflate with or
// without prediction), and the layer blocks of 16 and 32-bit documents that sit among the
// section's tagged blocks. Every length comes from the file and is checked against the section
// before use; a layer is allocated only once the pixel limit allows its rectangle.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/coders/packbits.h"
#include "codecs/psd/psd_internal.h"
#include "codecs/psd/psd_layers.h"
#include "image/bitmap.h"
#include "io/byte_order.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/stream.h"
#include "io/utf.h"

namespace qm {
namespace {

// A four-character blend key with the numeric mode stored in TPsdLayer.BlendMode; Key keeps a
// terminator after its four characters.
struct TBlendKey {
    char Key[5];
    int Mode;
};
// Used in both directions. "norm" is not listed, so it reads as mode 0, and mode 0 or any unlisted
// mode writes back as "norm".
constexpr TBlendKey kBlendKeys[] = {
    {"diff", 2},  {"fdiv", 3},  {"mul ", 4},  {"lite", 8},  {"dark", 9},
    {"scrn", 11}, {"smud", 13}, {"over", 14}, {"hLit", 15}, {"sLit", 17},
    {"div ", 18}, {"idiv", 19}, {"vLit", 25}, {"pLit", 27}, {"lLit", 30},
    {"hue ", 34}, {"sat ", 35}, {"colr", 36}, {"lum ", 37},
};

// Deflate cannot expand data by more than about 1032 to 1.
constexpr uint64_t kMaxExpansion = 1032;
// Channel id of the layer's transparency and of its user mask.
constexpr int16_t kChannelAlpha = -1;
constexpr int16_t kChannelMask = -2;
// Largest layer or mask side accepted when reading and writing, for version 1 documents and for
// version 2 (large) documents.
constexpr uint32_t kPsdMaxSide = 30000;
constexpr uint32_t kPsbMaxSide = 300000;

// Reads big-endian fields from the stream, never past End.
class TSectionReader {
  public:
    // End is an absolute stream position. Nested readers over the same stream give tighter bounds
    // for a record or a block.
    TSectionReader(TImgStream& s, int64_t end) : s_(s), end_(end) {}
    int64_t Pos() const { return s_.Position(); }
    // Zero once the position has passed End, so size checks against Left never see a negative
    // value.
    int64_t Left() const { return std::max<int64_t>(0, end_ - s_.Position()); }
    // The count is checked before reading, so no length taken from the file can make a read cross
    // End.
    bool Bytes(void* p, uint64_t n) {
        return n <= static_cast<uint64_t>(Left()) && s_.ReadExact(p, static_cast<int64_t>(n));
    }
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool U16(uint16_t& v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        v = GetBE16(b);
        return true;
    }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        v = GetBE32(b);
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    // A length field: 8 bytes when Wide, else 4.
    bool Length(bool wide, uint64_t& v) {
        if (wide) {
            uint8_t b[8];
            if (!Bytes(b, 8)) return false;
            v = GetBE64(b);
            return true;
        }
        uint32_t u = 0;
        if (!U32(u)) return false;
        v = u;
        return true;
    }
    // Accepts End itself, where a fully consumed block leaves the reader.
    bool SeekTo(int64_t pos) { return pos >= 0 && pos <= end_ && s_.Seek(pos); }
    TImgStream& Stream() { return s_; }
    // Skips N bytes when they lie within the section.
    bool Skip(uint64_t n) {
        return n <= static_cast<uint64_t>(Left()) && SeekTo(Pos() + static_cast<int64_t>(n));
    }

  private:
    TImgStream& s_;
    int64_t end_;
};

// One entry of a record's channel list: the signed id (-1 transparency, -2 user mask, 0 and up
// colour) and its byte count.
struct TChannelInfo {
    int16_t Id = 0;
    uint64_t Length = 0;  // compression field and data
};

// Holds the file's values as read, before any check on their size.
struct TLayerRecord {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::vector<TChannelInfo> Channels;
    char Blend[4] = {'n', 'o', 'r', 'm'};
    uint8_t Opacity = 255, Clipping = 0, Flags = 0;
    bool HasMask = false;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    uint8_t MaskColor = 0, MaskFlags = 0;
    std::string Name;

    // Sides are computed in 64 bits: Right = 2147483647 and Left = -2 give 2147483649 without
    // int32 overflow.
    int64_t Width() const { return int64_t(Right) - Left; }
    int64_t Height() const { return int64_t(Bottom) - Top; }
    // A reversed or empty rectangle makes a layer without pixels, which is neither counted nor
    // decoded.
    bool HasPixels() const { return Width() > 0 && Height() > 0; }
    int64_t MaskWidth() const { return int64_t(MaskRight) - MaskLeft; }
    int64_t MaskHeight() const { return int64_t(MaskBottom) - MaskTop; }
};

bool IsSignature(const uint8_t* b) {
    return std::memcmp(b, "8BIM", 4) == 0 || std::memcmp(b, "8B64", 4) == 0;
}

// Keys whose tagged-block length is 8 bytes in the large-document variant.
bool HasWideLength(const uint8_t* key) {
    static const char* const kWide[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                        "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* k : kWide)
        if (std::memcmp(key, k, 4) == 0) return true;
    return false;
}

// Walks the tagged blocks ("8BIM" or "8B64", key, length, data) up to End, calling Block with
// the key, the data's start and its length; stops at the first block that does not fit. Writers
// pad blocks to 2 or 4 bytes without always counting the padding, so up to 3 bytes are skipped
// in search of the next signature.
template <typename F>
void ForEachTaggedBlock(TSectionReader& r, int64_t end, bool large, F&& block) {
    // Twelve bytes is the least a block takes: signature, key and a 4-byte length.
    while (r.Pos() + 12 <= end) {
        const int64_t at = r.Pos();
        uint8_t head[8];
        int shift = 0;
        // Tries the block start and the next three offsets, rereading 8 bytes at each.
        for (; shift < 4; ++shift) {
            if (!r.SeekTo(at + shift) || !r.Bytes(head, 8)) return;
            if (IsSignature(head)) break;
        }
        if (shift == 4) return;
        uint64_t len = 0;
        // Only the listed keys use an 8-byte length, and only in a large document.
        if (!r.Length(large && HasWideLength(head + 4), len)) return;
        const int64_t dataStart = r.Pos();
        if (len > static_cast<uint64_t>(end - dataStart)) return;
        if (!block(head + 4, dataStart, len)) return;
        // Seeks past the data whatever the callback consumed, so Block may read all, part or none
        // of it.
        if (!r.SeekTo(dataStart + static_cast<int64_t>(len))) return;
    }
}

// Leaves R at the end of the record's extra data. On failure Why names the part that ran out, and
// the caller aborts with it.
bool ReadRecord(TSectionReader& r, int64_t infoEnd, bool large, TLayerRecord& rec,
                std::string& why) {
    uint16_t channels = 0;
    if (!r.I32(rec.Top) || !r.I32(rec.Left) || !r.I32(rec.Bottom) || !r.I32(rec.Right) ||
        !r.U16(channels)) {
        why = "layer record runs past the layer section";
        return false;
    }
    // Checked before resizing, so a huge channel count cannot allocate more entries than the
    // section could hold: 6 bytes per entry (2-byte id and 4-byte length), 10 in a large document.
    if (!ImgFitsIn(channels, large ? 10 : 6, static_cast<uint64_t>(r.Left()))) {
        why = "layer channel list runs past the layer section";
        return false;
    }
    rec.Channels.resize(channels);
    for (TChannelInfo& c : rec.Channels) {
        uint16_t id = 0;
        if (!r.U16(id) || !r.Length(large, c.Length)) {
            why = "layer channel list runs past the layer section";
            return false;
        }
        c.Id = static_cast<int16_t>(id);
    }
    uint8_t sig[4], rest[8];
    uint32_t extraLen = 0;
    // After the channel list come the signature, blend key, opacity, clipping, flags and a filler
    // byte (the 8 bytes in rest), then the extra-data length.
    if (!r.Bytes(sig, 4) || !r.Bytes(rest, 8) || !r.U32(extraLen)) {
        why = "layer record runs past the layer section";
        return false;
    }
    if (!IsSignature(sig)) {
        why = "layer record without its signature";
        return false;
    }
    std::memcpy(rec.Blend, rest, 4);
    rec.Opacity = rest[4];
    rec.Clipping = rest[5];
    rec.Flags = rest[6];
    if (extraLen > static_cast<uint64_t>(infoEnd - r.Pos())) {
        why = "layer record runs past the layer section";
        return false;
    }
    // Mask, blending ranges, name and tagged blocks are read through e, which is bounded by
    // extraEnd, so none of them can run into the next record.
    const int64_t extraEnd = r.Pos() + extraLen;
    TSectionReader e(r.Stream(), extraEnd);
    uint32_t maskLen = 0;
    if (!e.U32(maskLen) || maskLen > static_cast<uint64_t>(e.Left())) {
        why = "layer mask data runs past its record";
        return false;
    }
    const int64_t maskEnd = e.Pos() + maskLen;
    // A mask block shorter than 18 bytes is passed over unread.
    if (maskLen >= 18) {
        rec.HasMask = e.I32(rec.MaskTop) && e.I32(rec.MaskLeft) && e.I32(rec.MaskBottom) &&
                      e.I32(rec.MaskRight) && e.U8(rec.MaskColor) && e.U8(rec.MaskFlags);
    }
    uint32_t rangesLen = 0;
    // Seeks to maskEnd whatever was read, so mask fields beyond the 18 bytes read are skipped.
    if (!e.SeekTo(maskEnd) || !e.U32(rangesLen) || !e.Skip(rangesLen)) {
        why = "layer blending ranges run past their record";
        return false;
    }
    // The name: a length byte and the characters, padded to a multiple of 4 bytes.
    uint8_t nameLen = 0;
    char name[256];
    if (!e.U8(nameLen) || !e.Bytes(name, nameLen)) {
        why = "layer name runs past its record";
        return false;
    }
    for (int i = 0; i < nameLen; ++i) Utf8Append(rec.Name, static_cast<uint8_t>(name[i]));
    // Pads the length byte and characters to whole 4-byte groups: nameLen 5 gives 6 bytes and 2
    // padding, nameLen 3 gives none. Clamped to what is left, so a short record still reaches its
    // tagged blocks.
    e.Skip(std::min<uint64_t>((4 - (nameLen + 1) % 4) % 4, static_cast<uint64_t>(e.Left())));
    ForEachTaggedBlock(e, extraEnd, large, [&](const uint8_t* key, int64_t, uint64_t len) {
        if (std::memcmp(key, "luni", 4) != 0) return true;
        // The Unicode name: a character count and UTF-16 big-endian characters.
        uint32_t count = 0;
        // A short block or an implausible count keeps the name read so far; returning true lets
        // the walk go on.
        if (len < 4 || !e.U32(count) || !ImgFitsIn(count, 2, len - 4)) return true;
        std::vector<uint8_t> u(size_t(count) * 2);
        if (!e.Bytes(u.data(), u.size())) return true;
        std::u16string units;
        for (size_t i = 0; i < count; ++i)
            units.push_back(static_cast<char16_t>(GetBE16(&u[i * 2])));
        if (!units.empty() && units.back() == 0) units.pop_back();  // a closing NUL
        rec.Name = Utf16ToUtf8(units);
        return true;
    });
    // R resumes at the record's end however far e got.
    if (!r.SeekTo(extraEnd)) {
        why = "layer record runs past the layer section";
        return false;
    }
    return true;
}

// Undoes the horizontal prediction of one deflated row of W samples of Depth bits.
void UndoPrediction(uint8_t* row, int64_t w, int depth, std::vector<uint8_t>& scratch) {
    // Depths other than 8, 16 and 32 are left unchanged.
    if (depth == 8) {
        // Running sum of byte deltas, wrapping modulo 256.
        for (int64_t x = 1; x < w; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
    } else if (depth == 16) {
        // Running sum per big-endian 16-bit sample, wrapping modulo 65536.
        for (int64_t x = 1; x < w; ++x)
            PutBE16(row + 2 * x,
                    static_cast<uint16_t>(GetBE16(row + 2 * x) + GetBE16(row + 2 * x - 2)));
    } else if (depth == 32) {
        // Bytewise deltas over the row, whose samples are stored as four byte planes.
        const int64_t n = 4 * w;
        for (int64_t i = 1; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
        // After summing, the row holds byte plane b of sample x at b*w + x. Copying back puts each
        // sample's bytes together: for w = 2, a0 a1 b0 b1 c0 c1 d0 d1 becomes a0 b0 c0 d0 a1 b1 c1
        // d1.
        scratch.assign(row, row + n);
        for (int64_t x = 0; x < w; ++x)
            for (int b = 0; b < 4; ++b) row[4 * x + b] = scratch[size_t(b * w + x)];
    }
}

// Decodes one channel of W x H samples from the reader's position (Length bytes: the compression
// field and the data), handing each row to Row. False with a reason for damaged data.
bool DecodeChannel(TSectionReader& r, uint64_t length, int64_t w, int64_t h, int depth, bool large,
                   const std::function<void(int, const uint8_t*)>& row, std::string& why) {
    // Row gets y and rowBytes bytes that are valid only during the call. R may stop short of the
    // channel's end; the caller seeks past the channel.
    uint16_t compression = 0;
    if (length < 2 || !r.U16(compression)) {
        why = "layer channel without data";
        return false;
    }
    const uint64_t dataLen = length - 2;
    // Rows round up to whole bytes: w = 10 at depth 1 gives 2.
    const uint64_t rowBytes = (uint64_t(w) * uint64_t(depth) + 7) / 8;
    const uint64_t expanded = rowBytes * uint64_t(h);  // within the pixel limit: no overflow
    std::vector<uint8_t> buf(rowBytes);
    // Compression 0 means raw rows, which must all fit in the data; any bytes after them are not
    // read.
    if (compression == 0) {
        if (expanded > dataLen) {
            why = "layer channel shorter than its raw rows";
            return false;
        }
        for (int64_t y = 0; y < h; ++y) {
            if (!r.Bytes(buf.data(), rowBytes)) {
                why = "file ends in a layer channel";
                return false;
            }
            row(static_cast<int>(y), buf.data());
        }
        return true;
    }
    // Compression 1 means PackBits rows after a table of per-row byte counts, 2 bytes per entry or
    // 4 in a large document.
    if (compression == 1) {
        const uint64_t entry = large ? 4 : 2;
        if (!ImgFitsIn(uint64_t(h), entry, dataLen)) {
            why = "layer channel shorter than its row byte-count table";
            return false;
        }
        std::vector<uint8_t> table(size_t(h) * entry);
        if (!r.Bytes(table.data(), table.size())) {
            why = "file ends in a layer row byte-count table";
            return false;
        }
        uint64_t sum = 0;
        for (int64_t y = 0; y < h; ++y)
            sum += large ? GetBE32(&table[size_t(y) * 4]) : GetBE16(&table[size_t(y) * 2]);
        // The counts must fit after the table, and the unpacked size may be at most 64 times their
        // sum, which bounds the work a tiny channel can cause.
        if (sum > dataLen - table.size() || !ImgWithinCompressionRatio(expanded, sum, 64)) {
            why = "layer channel rows do not fit its data";
            return false;
        }
        std::vector<uint8_t> packed;
        for (int64_t y = 0; y < h; ++y) {
            const uint32_t n =
                large ? GetBE32(&table[size_t(y) * 4]) : GetBE16(&table[size_t(y) * 2]);
            packed.resize(n);
            if (!r.Bytes(packed.data(), n)) {
                why = "file ends in a layer channel";
                return false;
            }
            // Each row's data stands for exactly one row (more would write past it).
            const uint64_t size = PackBitsDecodedSize(packed.data(), n);
            if (size != rowBytes) {
                why = "PackBits data of layer row " + std::to_string(y) +
                      (size > rowBytes ? " runs past the end of the row"
                                       : " ends before the end of the row");
                return false;
            }
            size_t consumed = 0;
            PackBitsDecode(packed.data(), n, buf.data(), rowBytes, consumed);
            row(static_cast<int>(y), buf.data());
        }
        return true;
    }
    // Compression 2 is deflate; compression 3 is deflate whose rows then go through
    // UndoPrediction. The data must be able to hold the rows at kMaxExpansion.
    if (compression == 2 || compression == 3) {
        if (!ImgWithinCompressionRatio(expanded, dataLen, kMaxExpansion)) {
            why = "deflated layer channel cannot hold its rows";
            return false;
        }
        std::vector<uint8_t> packed(dataLen);
        if (!r.Bytes(packed.data(), dataLen)) {
            why = "file ends in a layer channel";
            return false;
        }
        // Zero-filled buffer for the whole channel; rows are handed out from it after inflating.
        std::vector<uint8_t> out(expanded);
        z_stream z{};
        if (inflateInit(&z) != Z_OK) {
            why = "zlib failure";
            return false;
        }
        z.next_in = packed.data();
        z.avail_in = static_cast<uInt>(std::min<uint64_t>(dataLen, UINT32_MAX));
        uint64_t done = 0;
        int rc = Z_OK;
        // Output in pieces: avail_out is 32 bits wide.
        while (done < expanded && rc == Z_OK) {
            z.next_out = out.data() + done;
            // At most 1 GiB per inflate call.
            const uInt room = static_cast<uInt>(std::min<uint64_t>(expanded - done, 1u << 30));
            z.avail_out = room;
            rc = inflate(&z, Z_NO_FLUSH);
            done += room - z.avail_out;
            // Stops when a call produced no output and has no input left, so truncated data cannot
            // loop forever.
            if (rc == Z_OK && z.avail_out == room && z.avail_in == 0) break;  // no progress
        }
        inflateEnd(&z);
        // Damaged data after some output keeps what was inflated (the rest stays zero).
        std::vector<uint8_t> scratch;
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* p = out.data() + size_t(y) * rowBytes;
            if (compression == 3) UndoPrediction(p, w, depth, scratch);
            row(static_cast<int>(y), p);
        }
        return true;
    }
    // Any other compression value makes the caller abort.
    why = "unsupported layer compression " + std::to_string(compression);
    return false;
}

// Reads the layer information (layer count, records, channel data) up to InfoEnd.
bool ReadLayerInfo(TSectionReader& r, int64_t infoEnd, const TPsdHeader& h, const TPsdLayout& l,
                   bool decode, TPsdLayerList& layers, int& count, bool& mergedAlpha,
                   TProgressRec& progress) {
    // Version 2 widens the channel lengths and the row byte-count tables.
    const bool large = h.Version == 2;
    TSectionReader info(r.Stream(), infoEnd);
    uint16_t rawCount = 0;
    // A section too short for the count holds no layers; this is not an error.
    if (!info.U16(rawCount)) return true;  // no layers
    // The count is signed: 0xFFFD reads as -3, giving 3 layers with MergedAlpha set.
    const int16_t signedCount = static_cast<int16_t>(rawCount);
    mergedAlpha = signedCount < 0;
    const int n = std::abs(int(signedCount));
    // A record takes at least 34 bytes.
    if (!ImgFitsIn(uint64_t(n), 34, static_cast<uint64_t>(info.Left()))) {
        progress.Abort("PSD: layer count beyond the layer section");
        return false;
    }
    // All records come before any channel data, so they are read in full first. Their channel data
    // then follows in record order, channel by channel.
    std::vector<TLayerRecord> records(static_cast<size_t>(n));
    std::string why;
    for (TLayerRecord& rec : records) {
        if (!ReadRecord(info, infoEnd, large, rec, why)) {
            progress.Abort("PSD: " + why);
            return false;
        }
    }
    progress.SetTotal(n);
    const uint32_t maxSide = large ? kPsbMaxSide : kPsdMaxSide;
    for (int i = 0; i < n; ++i) {
        if (progress.Aborted()) return false;
        const TLayerRecord& rec = records[size_t(i)];
        const int64_t w = rec.Width(), hh = rec.Height();
        const bool listed = rec.HasPixels();
        // Count covers every layer with pixels, whether or not it is decoded.
        if (listed) ++count;
        // Every channel's data must lie within the section before anything is decoded.
        int64_t pos = info.Pos();
        uint64_t colourBytes = 0;
        for (const TChannelInfo& c : rec.Channels) {
            if (c.Length > static_cast<uint64_t>(infoEnd - pos)) {
                progress.Abort("PSD: layer channel data runs past the layer section");
                return false;
            }
            pos += static_cast<int64_t>(c.Length);
            // Only colour and transparency bytes count towards the ratio check below; mask data
            // and id -3 are left out.
            if (c.Id != kChannelMask && c.Id != -3) colourBytes += c.Length;
        }
        // Without decoding, or for a layer without pixels, the layer's channel data is skipped in
        // one seek.
        if (!decode || !listed) {
            if (!info.SeekTo(pos)) {
                progress.Abort("PSD: cannot seek in the layer section");
                return false;
            }
            progress.Report(i + 1);
            continue;
        }
        // Sides and pixel count are limited before the bitmap is allocated.
        if (w > maxSide || hh > maxSide || !ImgSizeWithinLimit(w, hh)) {
            progress.Abort("PSD: layer too large");
            return false;
        }
        const uint64_t rowBytes = (uint64_t(w) * h.Depth + 7) / 8;
        // One channel's unpacked size must be reachable from the colour channels' combined bytes
        // at the deflate ratio.
        if (!ImgWithinCompressionRatio(rowBytes * uint64_t(hh), colourBytes, kMaxExpansion)) {
            progress.Abort("PSD: layer channels cannot hold the layer");
            return false;
        }
        TPsdLayer layer;
        layer.Bitmap = std::make_shared<TImgBitmap>();
        if (!layer.Bitmap->Allocate(static_cast<int>(w), static_cast<int>(hh), l.Format)) {
            progress.Abort("PSD: not enough memory for a layer");
            return false;
        }
        layer.Left = rec.Left;
        layer.Top = rec.Top;
        layer.Name = rec.Name;
        layer.BlendMode = PsdBlendModeFromKey(rec.Blend);
        layer.Opacity = rec.Opacity / 255.0;
        layer.Clipping = rec.Clipping;
        layer.Flags = rec.Flags;
        // Flag bit 0x02 set means the layer is hidden.
        layer.Visible = (rec.Flags & 0x02) == 0;
        TPsdLayer mask;
        // A copy of the header carrying the layer's width, which PsdScatterRow uses as the row
        // length.
        TPsdHeader lh = h;
        lh.Width = static_cast<uint32_t>(w);
        for (const TChannelInfo& c : rec.Channels) {
            const int64_t start = info.Pos();
            bool ok = true;
            if (c.Length < 2) {
                // No data: the channel keeps its initial value.
            } else if (c.Id >= 0 && c.Id < l.ColourChannels) {
                ok = DecodeChannel(
                    info, c.Length, w, hh, h.Depth, large,
                    [&](int y, const uint8_t* src) {
                        PsdScatterRow(lh, l, c.Id, src, *layer.Bitmap, y);
                    },
                    why);
            } else if (c.Id == kChannelAlpha) {
                TImgBitmap& alpha = layer.Bitmap->AlphaChannel();
                ok = DecodeChannel(
                    info, c.Length, w, hh, h.Depth, large,
                    [&](int y, const uint8_t* src) {
                        uint8_t* d = alpha.ScanLine(y);
                        for (int64_t x = 0; x < w; ++x) d[x] = PsdSample8(src, x, h.Depth);
                    },
                    why);
            } else if (c.Id == kChannelMask && rec.HasMask && !mask.Bitmap) {
                const int64_t mw = rec.MaskWidth(), mh = rec.MaskHeight();
                // A mask with an empty rectangle is skipped, and no mask entry is added.
                if (mw > 0 && mh > 0) {
                    if (mw > maxSide || mh > maxSide || !ImgSizeWithinLimit(mw, mh) ||
                        !ImgWithinCompressionRatio((uint64_t(mw) * h.Depth + 7) / 8 * uint64_t(mh),
                                                   c.Length, kMaxExpansion)) {
                        progress.Abort("PSD: layer mask too large");
                        return false;
                    }
                    mask.Bitmap = std::make_shared<TImgBitmap>();
                    if (!mask.Bitmap->Allocate(static_cast<int>(mw), static_cast<int>(mh), img8g)) {
                        progress.Abort("PSD: not enough memory for a layer mask");
                        return false;
                    }
                    ok = DecodeChannel(
                        info, c.Length, mw, mh, h.Depth, large,
                        [&](int y, const uint8_t* src) {
                            uint8_t* d = mask.Bitmap->ScanLine(y);
                            for (int64_t x = 0; x < mw; ++x) d[x] = PsdSample8(src, x, h.Depth);
                        },
                        why);
                    mask.IsMask = true;
                    mask.Left = rec.MaskLeft;
                    mask.Top = rec.MaskTop;
                    mask.MaskDefaultColor = rec.MaskColor;
                    mask.Visible = (rec.MaskFlags & 0x02) == 0;  // bit 1: the mask is disabled
                    mask.Flags = rec.MaskFlags;
                }
            }
            if (!ok) {
                progress.Abort("PSD: " + why);
                return false;
            }
            // Each channel ends at start + Length, whether its decoder used all of it, part of it
            // or none.
            if (!info.SeekTo(start + static_cast<int64_t>(c.Length))) {
                progress.Abort("PSD: cannot seek in the layer section");
                return false;
            }
        }
        // The mask entry directly follows its layer, the order PsdBuildLayerSection expects when
        // pairing them.
        layers.push_back(std::move(layer));
        if (mask.Bitmap) layers.push_back(std::move(mask));
        progress.Report(i + 1);
    }
    return true;
}

void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// A wide length takes 8 bytes, high half first.
void PutLength(std::vector<uint8_t>& v, uint64_t x, bool wide) {
    if (wide) Put32(v, static_cast<uint32_t>(x >> 32));
    Put32(v, static_cast<uint32_t>(x));
}
// Appends one channel as PackBits rows (compression field, byte-count table, rows); Rows gives
// row Y in file order.
void PutPackedChannel(std::vector<uint8_t>& out, int w, int h, size_t rowBytes, bool large,
                      const std::function<void(int, std::vector<uint8_t>&)>& rows) {
    // Writes compression 1 (PackBits), then a zeroed table filled in row by row. The table is
    // addressed by index because out grows, and may move, as rows are appended.
    Put16(out, 1);
    const size_t table = out.size();
    out.resize(out.size() + size_t(h) * (large ? 4 : 2), 0);
    std::vector<uint8_t> row(rowBytes), packed;
    for (int y = 0; y < h; ++y) {
        rows(y, row);
        packed.clear();
        PackBitsEncode(row.data(), rowBytes, packed);
        if (large)
            PutBE32(&out[table + size_t(y) * 4], static_cast<uint32_t>(packed.size()));
        else
            PutBE16(&out[table + size_t(y) * 2], static_cast<uint16_t>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    (void)w;
}

// A row of 8-bit values (alpha or mask) as samples of Depth bits.
void WidenRow(const uint8_t* src, int w, int depth, std::vector<uint8_t>& out) {
    // At depth 16 a value v becomes v * 257, so 255 maps to 65535 and 128 to 32896; at other
    // depths the byte is stored as it is. Out must already hold the whole row.
    for (int x = 0; x < w; ++x) {
        if (depth == 16)
            PutBE16(&out[size_t(x) * 2], static_cast<uint16_t>(src[x] * 257));
        else
            out[size_t(x)] = src[x];
    }
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

}  // namespace

// Unknown keys give mode 0.
int PsdBlendModeFromKey(const char key[4]) {
    for (const TBlendKey& k : kBlendKeys)
        if (std::memcmp(k.Key, key, 4) == 0) return k.Mode;
    return 0;
}

// A mode missing from the table is written as "norm".
const char* PsdBlendKey(int mode) {
    for (const TBlendKey& k : kBlendKeys)
        if (k.Mode == mode) return k.Key;
    return "norm";
}

bool PsdReadLayerSection(TImgStream& s, const TPsdHeader& h, int64_t end, bool decode,
                         TPsdLayerList& layers, int& count, bool& mergedAlpha,
                         TProgressRec& progress) {
    // Outputs are reset first, so an early return reports no layers and no merged alpha.
    count = 0;
    mergedAlpha = false;
    TPsdLayout l;
    // 1-bit documents and mode/depth pairs without a layout are read as having no layers rather
    // than as errors.
    if (h.Depth == 1 || !PsdLayoutFor(h, l)) return true;  // such documents carry no layers
    const bool large = h.Version == 2;
    TSectionReader r(s, end);
    uint64_t infoLen = 0;
    // A section too short for its length field is read as empty.
    if (!r.Length(large, infoLen)) return true;  // an empty section
    if (infoLen > static_cast<uint64_t>(r.Left())) {
        progress.Abort("PSD: layer information runs past the layer section");
        return false;
    }
    const int64_t infoEnd = r.Pos() + static_cast<int64_t>(infoLen);
    // Layer information shorter than 2 bytes holds no count and is passed over.
    if (infoLen >= 2 &&
        !ReadLayerInfo(r, infoEnd, h, l, decode, layers, count, mergedAlpha, progress))
        return false;
    const bool haveRecords = infoLen >= 2;
    // Global mask information, then tagged blocks; 16 and 32-bit documents keep their layers in
    // an "Lr16" or "Lr32" block there.
    uint32_t globalMaskLen = 0;
    // Without a readable global mask block the tagged blocks are not searched, and whatever was
    // read so far stands.
    if (!r.SeekTo(infoEnd) || !r.U32(globalMaskLen) || !r.Skip(globalMaskLen)) return true;
    bool failed = false;
    ForEachTaggedBlock(r, end, large, [&](const uint8_t* key, int64_t start, uint64_t len) {
        const bool layerBlock = std::memcmp(key, "Lr16", 4) == 0 ||
                                std::memcmp(key, "Lr32", 4) == 0 ||
                                std::memcmp(key, "Layr", 4) == 0;
        // A layer block is read only when the layer information had no records and no layer was
        // counted. Its merged-alpha sign goes to a local and is not reported.
        if (!layerBlock || haveRecords || count > 0) return true;
        bool alpha = false;
        if (!ReadLayerInfo(r, start + static_cast<int64_t>(len), h, l, decode, layers, count, alpha,
                           progress)) {
            // A failed read stops the walk and makes the whole section return false.
            failed = true;
            return false;
        }
        return true;
    });
    return !failed;
}

bool PsdBuildLayerSection(const TPsdLayerList& layers, const TPsdHeader& h, ImgPixelFormat format,
                          std::vector<uint8_t>& out, TProgressRec& progress) {
    out.clear();
    const bool large = h.Version == 2;
    int colourChannels = 0;
    // The number of colour channels the document's format stores per layer; any other format,
    // bitmap and indexed included, is refused.
    switch (format) {
        case img8g:
        case img16gray:
            colourChannels = 1;
            break;
        case img24RGB:
        case imgRGB48:
        case imgCIELab:
            colourChannels = 3;
            break;
        case imgCMYK:
            colourChannels = 4;
            break;
        default:
            progress.Abort("PSD: layers cannot be stored in bitmap or indexed documents");
            return false;
    }
    const int depth = h.Depth;
    const uint32_t maxSide = large ? kPsbMaxSide : kPsdMaxSide;

    // Layers in file order, each with the mask entry that follows it (a mask without its layer
    // is left out).
    struct TEntry {
        const TPsdLayer* Layer;
        const TPsdLayer* Mask;
    };
    std::vector<TEntry> entries;
    // Each mask is paired with the layer just before it. A mask at the start of the list, one
    // after another mask, or one with an empty bitmap is dropped.
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].IsMask) continue;
        const TPsdLayer* mask = i + 1 < layers.size() && layers[i + 1].IsMask &&
                                        layers[i + 1].Bitmap && !layers[i + 1].Bitmap->IsEmpty()
                                    ? &layers[i + 1]
                                    : nullptr;
        entries.push_back({&layers[i], mask});
    }
    // The reader takes the 16-bit count as signed, so 32767 is the largest count that reads back
    // as positive.
    if (entries.size() > 32767) {
        progress.Abort("PSD: too many layers");
        return false;
    }

    std::vector<uint8_t> info, data;
    Put16(info, static_cast<uint16_t>(entries.size()));
    progress.SetTotal(static_cast<int64_t>(entries.size()));
    int done = 0;
    for (const TEntry& en : entries) {
        if (progress.Aborted()) return false;
        const TPsdLayer& layer = *en.Layer;
        // The layer's pixels in the document's format.
        TImgBitmap conv;
        // A layer without a bitmap, or with an empty one, is written with an empty rectangle and
        // channels without rows.
        const TImgBitmap* b =
            layer.Bitmap && !layer.Bitmap->IsEmpty() ? layer.Bitmap.get() : nullptr;
        // The conversion is done on conv, not on the layer's own bitmap.
        if (b && b->PixelFormat() != format) {
            conv.Assign(*b);
            conv.SetPixelFormat(format);
            b = &conv;
        }
        const int w = b ? b->Width() : 0, hh = b ? b->Height() : 0;
        TImgBitmap maskConv;
        const TImgBitmap* m = en.Mask ? en.Mask->Bitmap.get() : nullptr;
        if (m && m->PixelFormat() != img8g) {
            maskConv.Assign(*m);
            maskConv.SetPixelFormat(img8g);
            m = &maskConv;
        }
        if (uint32_t(w) > maxSide || uint32_t(hh) > maxSide ||
            (m && (uint32_t(m->Width()) > maxSide || uint32_t(m->Height()) > maxSide))) {
            progress.Abort("PSD: layer side above " + std::to_string(maxSide));
            return false;
        }
        // Rectangle ends are computed in 64 bits; anything above INT32_MAX would not fit the
        // record's signed fields.
        const int64_t bottom = int64_t(layer.Top) + hh, right = int64_t(layer.Left) + w;
        const int64_t maskBottom = m ? int64_t(en.Mask->Top) + m->Height() : 0;
        const int64_t maskRight = m ? int64_t(en.Mask->Left) + m->Width() : 0;
        if (bottom > INT32_MAX || right > INT32_MAX || maskBottom > INT32_MAX ||
            maskRight > INT32_MAX) {
            progress.Abort("PSD: layer position out of range");
            return false;
        }
        const size_t rowBytes = (size_t(w) * size_t(depth) + 7) / 8;

        // Channel data first, to know the lengths of the record.
        std::vector<std::pair<int16_t, uint64_t>> channels;
        // Appends one channel to data and records its id and byte length for the record; an empty
        // channel is only the raw compression field.
        auto addChannel = [&](int16_t id, int cw, int ch, size_t cRowBytes,
                              const std::function<void(int, std::vector<uint8_t>&)>& rows) {
            const size_t before = data.size();
            if (cw > 0 && ch > 0)
                PutPackedChannel(data, cw, ch, cRowBytes, large, rows);
            else
                Put16(data, 0);  // raw, no rows
            channels.emplace_back(id, data.size() - before);
        };
        // Channel order: transparency (-1), colour 0 to N-1, then the user mask (-2).
        if (b && b->HasAlphaChannel()) {
            const TImgBitmap* a = b->AlphaChannelOrNone();
            addChannel(kChannelAlpha, w, hh, rowBytes, [&](int y, std::vector<uint8_t>& row) {
                WidenRow(a->ScanLine(y), w, depth, row);
            });
        }
        // With no bitmap, w and hh are 0, so the gather callback never runs on a null b.
        for (int c = 0; c < colourChannels; ++c) {
            addChannel(
                static_cast<int16_t>(c), w, hh, rowBytes,
                [&](int y, std::vector<uint8_t>& row) { PsdGatherRow(*b, y, c, false, row); });
        }
        if (m) {
            const int mw = m->Width();
            addChannel(kChannelMask, mw, m->Height(), (size_t(mw) * size_t(depth) + 7) / 8,
                       [&](int y, std::vector<uint8_t>& row) {
                           WidenRow(m->ScanLine(y), mw, depth, row);
                       });
        }

        // The record.
        Put32(info, static_cast<uint32_t>(layer.Top));
        Put32(info, static_cast<uint32_t>(layer.Left));
        Put32(info, static_cast<uint32_t>(bottom));
        Put32(info, static_cast<uint32_t>(right));
        Put16(info, static_cast<uint16_t>(channels.size()));
        for (const auto& [id, len] : channels) {
            Put16(info, static_cast<uint16_t>(id));
            PutLength(info, len, large);
        }
        info.insert(info.end(), {'8', 'B', 'I', 'M'});
        const char* key = PsdBlendKey(layer.BlendMode);
        info.insert(info.end(), key, key + 4);
        const double opacity =
            std::isnan(layer.Opacity) ? 1.0 : std::clamp(layer.Opacity, 0.0, 1.0);
        // Opacity is clamped to 0..1, with NaN taken as 1, then rounded: 0.5 gives lround(127.5) =
        // 128.
        info.push_back(static_cast<uint8_t>(std::lround(opacity * 255)));
        info.push_back(0);  // clipping: base
        // Only flag bit 0x02 is replaced, set when the layer is not visible, matching how the
        // reader sets Visible.
        info.push_back(static_cast<uint8_t>((layer.Flags & ~0x02) | (layer.Visible ? 0 : 0x02)));
        info.push_back(0);  // filler
        // A placeholder for the extra-data length, filled in once the mask, ranges and name are
        // written.
        const size_t extraAt = info.size();
        Put32(info, 0);
        if (m) {
            // Twenty bytes: the mask rectangle, the default colour, flags (0x02 when disabled) and
            // 2 padding bytes.
            Put32(info, 20);
            Put32(info, static_cast<uint32_t>(en.Mask->Top));
            Put32(info, static_cast<uint32_t>(en.Mask->Left));
            Put32(info, static_cast<uint32_t>(maskBottom));
            Put32(info, static_cast<uint32_t>(maskRight));
            info.push_back(en.Mask->MaskDefaultColor);
            info.push_back(en.Mask->Visible ? 0 : 0x02);
            Put16(info, 0);  // padding
        } else {
            Put32(info, 0);
        }
        Put32(info, 0);  // no blending ranges
        // The name as a length-prefixed string padded to 4 bytes; names beyond ASCII also go
        // into a Unicode name block.
        std::string pascal;
        // Each byte beyond ASCII becomes '?' in the Pascal name, which is then cut to 255 bytes.
        for (char c : layer.Name) pascal += static_cast<uint8_t>(c) < 0x80 ? c : '?';
        if (pascal.size() > 255) pascal.resize(255);
        // Padded so the length byte and characters fill whole 4-byte groups, matching what
        // ReadRecord skips.
        const size_t nameStart = info.size();
        info.push_back(static_cast<uint8_t>(pascal.size()));
        info.insert(info.end(), pascal.begin(), pascal.end());
        while ((info.size() - nameStart) % 4) info.push_back(0);
        if (!IsAscii(layer.Name)) {
            const std::u16string u = Utf8ToUtf16(layer.Name);
            info.insert(info.end(), {'8', 'B', 'I', 'M', 'l', 'u', 'n', 'i'});
            // The block length is the 4-byte count plus the UTF-16 units, padded to 4 bytes: 3
            // units give 4 + 6 + 2 = 12.
            const uint32_t len = static_cast<uint32_t>(4 + u.size() * 2 + ((u.size() * 2) % 4));
            Put32(info, len);
            Put32(info, static_cast<uint32_t>(u.size()));
            for (char16_t c : u) Put16(info, c);
            if ((u.size() * 2) % 4) Put16(info, 0);
        }
        // The extra length covers everything after its own field, up to the end of the name
        // blocks.
        PutBE32(&info[extraAt], static_cast<uint32_t>(info.size() - extraAt - 4));
        progress.Report(++done);
    }
    // Channel data follows all the records, in the same order as their channel lists, which is how
    // ReadLayerInfo reads it.
    info.insert(info.end(), data.begin(), data.end());
    data.clear();
    while (info.size() % 4) info.push_back(0);

    // The layer information length (8 bytes in a large document), then the information itself,
    // padded to a multiple of 4 bytes.
    PutLength(out, info.size(), large);
    out.insert(out.end(), info.begin(), info.end());
    Put32(out, 0);  // no global layer mask information
    return true;
}

// Counts the layers with pixels in the document at the stream's position, without decoding any.
// Returns -1 when the header or any section before or in the layer section cannot be read; the
// guard restores the position.
int PsdLayerCount(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    // Offsets become relative to the document's start, and reads go through a 64 KiB buffer.
    TSubStream sub(stream, stream.Position());
    TBufferedReadStream s(sub, 65536);
    uint8_t hb[kPsdHeaderSize];
    TPsdHeader h;
    if (!s.ReadExact(hb, kPsdHeaderSize) || !PsdParseHeader(hb, h)) return -1;
    const bool large = h.Version == 2;
    TSectionReader r(s, s.Size());
    uint32_t len = 0;
    // Skips the colour mode data and the image resources, each a 4-byte length followed by its
    // bytes.
    if (!r.U32(len) || !r.Skip(len) || !r.U32(len) || !r.Skip(len)) return -1;
    uint64_t layerLen = 0;
    if (!r.Length(large, layerLen) || layerLen > static_cast<uint64_t>(r.Left())) return -1;
    bool mergedAlpha = false;
    // A progress record of its own, so an abort here does not reach the caller's progress.
    TLocalProgress local;
    TPsdLayerList none;
    int count = 0;
    if (!PsdReadLayerSection(s, h, r.Pos() + static_cast<int64_t>(layerLen), false, none, count,
                             mergedAlpha, local.rec))
        return -1;
    return count;
}

}  // namespace qm
