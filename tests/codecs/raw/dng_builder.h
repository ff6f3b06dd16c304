// A small DNG made by hand for the camera raw tests: a 12-bit RGGB mosaic of four colour
// patches, the DNG colour tags, EXIF and GPS directories and, optionally, a JPEG preview in a
// sub-directory.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

// Build's input. Width and Height are the mosaic size, and Orientation is written as is into the
// main directory.
struct TDngOptions {
    int Width = 64;
    int Height = 48;
    int Orientation = 1;
    std::vector<uint8_t> PreviewJpeg;  // stored in a sub-directory when not empty
    // These are written into the preview directory's size tags as given. They are not checked
    // against the JPEG.
    int PreviewWidth = 0, PreviewHeight = 0;
    bool RawTags = true;  // false: a plain grey TIFF of the same samples, without the DNG tags
};

class TDngBuilder {
  public:
    using Bytes = std::vector<uint8_t>;

    // The mosaic's value at (X, Y), 0..4095.
    static uint16_t Sample(int x, int y, int width, int height) {
        // The colour index is 0 at even x and even y, 2 at odd x and odd y, and 1 elsewhere. This
        // matches the 2 x 2 pattern {0, 1, 1, 2} written in the main directory.
        const int c = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;
        // Quadrant 0 to 3: left or right half plus 2 for the lower half. For example, in 64 x 48,
        // x = 40 and y = 10 give 1 + 0 = 1.
        const int q = (x * 2 / width) + 2 * (y * 2 / height);
        static const int kBase[4][3] = {
            {3000, 1500, 600}, {600, 2200, 900}, {900, 1200, 3200}, {2500, 2500, 2500}};
        // The base value is scaled from half at the left edge towards full at the right, plus a
        // diagonal ripple below 200. For example, Sample(0, 0, 64, 48) = 3000 x 0.5 + 0 = 1500.
        const double v = kBase[q][c] * (0.5 + 0.5 * x / width) + 200.0 * ((x + y) % 7) / 7;
        return static_cast<uint16_t>(std::min(4095.0, v));
    }

    // Writes in file order: header, raw samples, preview, EXIF directory, GPS directory, optional
    // preview directory, and last the main directory so it can point at all the others. Each
    // directory's start is taken before it is built, because its out-of-line values use absolute
    // offsets.
    static Bytes Build(const TDngOptions& o) {
        Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
        const uint32_t rawOff = Pos(f);
        for (int y = 0; y < o.Height; ++y)
            for (int x = 0; x < o.Width; ++x) Put16(f, Sample(x, y, o.Width, o.Height));
        const uint32_t rawLen = Pos(f) - rawOff;
        const uint32_t jpgOff = Pos(f);
        f.insert(f.end(), o.PreviewJpeg.begin(), o.PreviewJpeg.end());
        // Padding to even keeps every directory that follows on a word boundary.
        if (f.size() % 2) f.push_back(0);

        const uint32_t exifOff = Pos(f);
        Append(f, Ifd({Rational(33434, {{1, 125}}), Rational(33437, {{28, 10}}),
                       Short(34855, {200}), Ascii(36867, "2024:05:06 07:08:09")},
                      exifOff));
        const uint32_t gpsOff = Pos(f);
        Append(f,
               Ifd({Byte(0, {2, 3, 0, 0}), Ascii(1, "N"), Rational(2, {{48, 1}, {51, 1}, {30, 1}}),
                    Ascii(3, "E"), Rational(4, {{2, 1}, {21, 1}, {0, 1}})},
                   gpsOff));
        uint32_t subOff = 0;
        if (!o.PreviewJpeg.empty()) {
            subOff = Pos(f);
            // The preview directory's strip offset points at jpgOff, and its byte count is the
            // JPEG's size.
            Append(f, Ifd({Long(254, {1}), Long(256, {uint32_t(o.PreviewWidth)}),
                           Long(257, {uint32_t(o.PreviewHeight)}), Short(258, {8, 8, 8}),
                           Short(259, {7}), Short(262, {6}), Long(273, {jpgOff}), Short(277, {3}),
                           Long(278, {uint32_t(o.PreviewHeight)}),
                           Long(279, {uint32_t(o.PreviewJpeg.size())})},
                          subOff));
        }
        const uint32_t ifd0 = Pos(f);
        std::vector<TEntry> main = {
            Long(254, {0}),
            Long(256, {uint32_t(o.Width)}),
            Long(257, {uint32_t(o.Height)}),
            Short(258, {16}),
            Short(259, {1}),
            Short(262, {uint16_t(o.RawTags ? 32803 : 1)}),
            Ascii(271, "Quilltest"),
            Ascii(272, "Mosaic 64"),
            Long(273, {rawOff}),
            Short(274, {uint16_t(o.Orientation)}),
            Short(277, {1}),
            Long(278, {uint32_t(o.Height)}),
            Long(279, {rawLen}),
            Short(284, {1}),
            Ascii(306, "2024:05:06 07:08:09"),
            Short(33421, {2, 2}),
            Byte(33422, {0, 1, 1, 2}),
            Long(34665, {exifOff}),
            Long(34853, {gpsOff}),
            Byte(50706, {1, 4, 0, 0}),
            Ascii(50708, "Quilltest Mosaic 64"),
            Long(50717, {4095}),
            SRational(50721, {{6722, 10000},
                              {-635, 10000},
                              {-963, 10000},
                              {-4287, 10000},
                              {12460, 10000},
                              {2028, 10000},
                              {-908, 10000},
                              {2162, 10000},
                              {5668, 10000}}),
            Rational(50728, {{5, 10}, {10, 10}, {7, 10}}),
            Short(50778, {21}),
        };
        // Added last, but Ifd sorts by tag, so the order of pushes does not matter.
        if (subOff) main.push_back(Long(330, {subOff}));
        if (!o.RawTags) {
            // Removes every tag from 33421 up except the two directory pointers. Tag 330 (the
            // preview pointer) is below that range and stays; together with the change at tag 262,
            // this leaves a plain grey TIFF.
            std::erase_if(main, [](const TEntry& e) {
                return e.Tag >= 33421 && e.Tag != 34665 && e.Tag != 34853;
            });
        }
        Append(f, Ifd(main, ifd0));
        // Fills header bytes 4 to 7 with the main directory's offset, little-endian.
        for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(ifd0 >> (8 * i));
        return f;
    }

  private:
    // Data already holds the value bytes in little-endian order. Count is the number of values,
    // not bytes.
    struct TEntry {
        uint16_t Tag, Type;
        uint32_t Count;
        Bytes Data;
    };
    static uint32_t Pos(const Bytes& b) { return static_cast<uint32_t>(b.size()); }
    static void Put16(Bytes& b, uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    static void Put32(Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    static void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
    static TEntry Byte(uint16_t tag, std::vector<uint8_t> v) {
        return {tag, 1, uint32_t(v.size()), v};
    }
    static TEntry Ascii(uint16_t tag, const std::string& s) {
        Bytes d(s.begin(), s.end());
        d.push_back(0);
        // The count includes the terminating zero, so "N" gives a count of 2.
        return {tag, 2, uint32_t(d.size()), d};
    }
    static TEntry Short(uint16_t tag, std::vector<uint16_t> v) {
        TEntry e{tag, 3, uint32_t(v.size()), {}};
        for (uint16_t x : v) Put16(e.Data, x);
        return e;
    }
    static TEntry Long(uint16_t tag, std::vector<uint32_t> v) {
        TEntry e{tag, 4, uint32_t(v.size()), {}};
        for (uint32_t x : v) Put32(e.Data, x);
        return e;
    }
    static TEntry Rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v) {
        TEntry e{tag, 5, uint32_t(v.size()), {}};
        for (auto [n, d] : v) {
            Put32(e.Data, n);
            Put32(e.Data, d);
        }
        return e;
    }
    static TEntry SRational(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) {
        TEntry e{tag, 10, uint32_t(v.size()), {}};
        for (auto [n, d] : v) {
            // Signed values are stored as their two's complement bit patterns.
            Put32(e.Data, uint32_t(n));
            Put32(e.Data, uint32_t(d));
        }
        return e;
    }
    // A directory at file offset Start, its values that do not fit in 4 bytes right after it.
    static Bytes Ifd(std::vector<TEntry> entries, uint32_t start) {
        // Entries must be in ascending tag order, so callers may list them in any order.
        std::sort(entries.begin(), entries.end(),
                  [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
        Bytes head, extra;
        // Out-of-line values start after the 2-byte entry count, 12 bytes per entry and the 4-byte
        // next offset. For example, 10 entries at 1000 put them at 1000 + 2 + 120 + 4 = 1126.
        const uint32_t over = start + 2 + 12 * uint32_t(entries.size()) + 4;
        Put16(head, uint16_t(entries.size()));
        for (const TEntry& e : entries) {
            Put16(head, e.Tag);
            Put16(head, e.Type);
            Put32(head, e.Count);
            // Values of up to 4 bytes sit in the entry itself, left-justified and padded with
            // zeros.
            if (e.Data.size() <= 4) {
                Bytes v = e.Data;
                v.resize(4, 0);
                Append(head, v);
            } else {
                Put32(head, over + Pos(extra));
                Append(extra, e.Data);
                // Each out-of-line value is padded to even, so the next offset is even too.
                if (extra.size() % 2) extra.push_back(0);
            }
        }
        // A next-directory offset of 0 ends the chain, so every directory stands alone.
        Put32(head, 0);
        Append(head, extra);
        return head;
    }
};

}  // namespace qm::test
