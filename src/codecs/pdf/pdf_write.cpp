/*
 * Writes PDF documents that hold one image per page. PdfBeginDocument creates a TPdfDocument and
 * opens its spill file. Each AddPage or AddJpegPage stores the image, and any soft mask, in the
 * spill file through a TSpillSink. PlaceImage then appends the content, page, optional mask and
 * image objects to objs_, whose first three slots are reserved for the catalogue, resources and
 * information. End fills those slots, appends the page tree, writes every object in order (copying
 * spilled data back), and closes with the cross-reference table and trailer. Object numbers are
 * always the index in objs_ plus one.
 */
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "codecs/coders/ccitt.h"
#include "codecs/coders/doc_common.h"
#include "codecs/coders/lzw_tiff.h"
#include "codecs/jpeg/jpeg_write.h"
#include "codecs/pdf/pdf_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/compression.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

namespace {

// Real with two decimals and "." whatever the process locale.
std::string Real2(double v) {
    // std::to_chars ignores the locale: 306 gives "306.00" and -0.5 gives "-0.50".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// Page data on its way to the spill file: kept in memory in chunks, appended to the file as
// they fill, so one image's compressed data never has to sit in memory whole.
class TSpillSink {
  public:
    explicit TSpillSink(TDocSpillFile& file) : file_(file) {}
    std::vector<uint8_t>& Buffer() { return buf_; }
    // Moves the buffered bytes to the file once there are many of them (all with Force).
    bool Flush(bool force = false) {
        // Without Force nothing is written until 1 MiB is buffered; an empty buffer is a no-op
        // even with Force.
        if (buf_.empty() || (!force && buf_.size() < (1u << 20))) return true;
        const int64_t at = file_.Append(buf_.data(), buf_.size());
        if (at < 0) return false;
        // The first append fixes the offset and every append adds to the length, so End reads the
        // data back as one span starting there.
        if (offset_ < 0) offset_ = at;
        length_ += static_cast<int64_t>(buf_.size());
        buf_.clear();
        return true;
    }
    // With nothing appended the offset reads as 0, alongside a length of 0.
    int64_t Offset() const { return offset_ < 0 ? 0 : offset_; }
    int64_t Length() const { return length_; }

  private:
    TDocSpillFile& file_;
    std::vector<uint8_t> buf_;
    int64_t offset_ = -1;
    int64_t length_ = 0;
};

// One numbered PDF object: a dictionary, and when IsStream is set, its data either in Data or as a
// span of the spill file. IsPage marks the objects End links into the page tree.
struct TPdfObj {
    std::string Entries;  // dictionary entries, each "/Key value\n" (Length excluded)
    bool IsStream = false;
    std::string Data;      // stream data kept in memory (content streams)
    bool Spilled = false;  // stream data in the spill file
    int64_t SpillOffset = 0;
    int64_t SpillLength = 0;
    bool IsPage = false;
};

class TPdfDocument final : public TImgDocumentWriter {
  public:
    // Cross-reference positions are taken relative to start_, the stream position when the
    // document began, so the PDF may follow other data in the stream.
    TPdfDocument(TImgStream& stream) : stream_(stream), start_(stream.Position()) {
        // They become objects 1, 2 and 3, which every page's /Resources 2 0 R and the trailer's
        // /Root and /Info refer to.
        objs_.resize(3);  // catalogue, resources, information: filled when written
    }
    // Fails when no temporary file can be made in the configured temporary folder.
    bool Open() { return spill_.Open(ImgGlobalSettings().TempFolder); }

    void AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) override;
    bool AddJpegPage(const std::vector<uint8_t>& jpeg, int width, int height, int components,
                     TIOParams& params, TProgressRec& progress) override;
    void End(TIOParams& params, TProgressRec& progress) override;

  private:
    // The page, its content stream and the image Image (Width x Height, with its soft mask
    // when Mask is given), scaled to fit the paper inside the margins.
    void PlaceImage(int iw, int ih, TPdfObj image, TPdfObj* mask, const TIOParams& params);
    bool MakeImage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress, TPdfObj& image);
    bool MakeSoftMask(const TImgBitmap& alpha, TProgressRec& progress, TPdfObj& mask);
    bool Put(TProgressRec& progress, const void* data, size_t size) {
        return CheckedWrite(stream_, data, static_cast<int64_t>(size), progress);
    }
    bool Put(TProgressRec& progress, const std::string& s) {
        return Put(progress, s.data(), s.size());
    }
    // A page's data could not be kept: the spill file's system error when it has one.
    void StoreFailed(TProgressRec& progress) {
        // An earlier abort, such as a cancel or a failed write, keeps its own reason.
        if (progress.Aborted()) return;
        if (spill_.Error() != 0) {
            progress.AbortIo(
                std::string("PDF: cannot store the page data: ") + std::strerror(spill_.Error()),
                spill_.Error());
        } else {
            progress.Abort("PDF: cannot store the page data");
        }
    }

    TImgStream& stream_;
    int64_t start_;
    TDocSpillFile spill_;
    std::vector<TPdfObj> objs_;
    std::vector<std::pair<std::string, int>> xobjects_;  // resource name, object number
    int imageCount_ = 0;                                 // images and soft masks made so far
    // Indexed by opacity level 0..255, this records whether that /GSF graphics state is already
    // listed; gsfOrder_ keeps the order of first use for the resources.
    bool gsfUsed_[256] = {};
    std::vector<int> gsfOrder_;
};

// Copies the 8-bit alpha rows uncompressed into the spill file, flushing whenever the buffer
// reaches 1 MiB, and describes them as a DeviceGray image of the same size.
bool TPdfDocument::MakeSoftMask(const TImgBitmap& alpha, TProgressRec& progress, TPdfObj& mask) {
    TSpillSink sink(spill_);
    const int w = alpha.Width(), h = alpha.Height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = alpha.ScanLine(y);
        sink.Buffer().insert(sink.Buffer().end(), row, row + w);
        if (!sink.Flush()) return false;
        // A cancel returns false; the caller's StoreFailed then keeps the existing abort reason.
        if (progress.Aborted()) return false;
    }
    if (!sink.Flush(true)) return false;
    mask.IsStream = true;
    mask.Spilled = true;
    mask.SpillOffset = sink.Offset();
    mask.SpillLength = sink.Length();
    mask.Entries =
        "/Type /XObject\n/Subtype /Image\n/ColorSpace /DeviceGray\n/BitsPerComponent 8\n/Width " +
        std::to_string(w) + "\n/Height " + std::to_string(h) + "\n";
    return true;
}

bool TPdfDocument::MakeImage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                             TPdfObj& image) {
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool bw = bitmap.PixelFormat() == img1g;
    // JPEG cannot carry 1-bit data, so black-and-white pages fall back to two-dimensional G3; the
    // change is made in Params, where the caller sees it.
    if (bw && params.PdfCompression == pdcJpeg) params.PdfCompression = pdcG3Fax2D;
    const int comp = params.PdfCompression;
    // Bits and samples are reported back in Params: 1 x 1 for black and white, 8 x 3 otherwise.
    params.BitsPerSample = bw ? 1 : 8;
    params.SamplesPerPixel = bw ? 1 : 3;
    // This is the number of packed bytes per 1-bit row; 13 pixels give 2.
    const size_t bwBytes = static_cast<size_t>((w + 7) / 8);

    TSpillSink sink(spill_);
    std::vector<uint8_t>& out = sink.Buffer();
    std::string entries = "/Type /XObject\n/Subtype /Image\n";
    progress.SetTotal(h);

    if (!bw && comp == pdcJpeg) {
        // The JPEG layer writes a complete file; grey when asked, YCbCr otherwise (a CMYK or YCCK
        // request would not match the RGB colour space of the page, so it is written as YCbCr).
        TIOParams jp = params;
        if (jp.JpegColorSpace != 1) jp.JpegColorSpace = 2;
        TMemoryStream ms;
        // The JPEG is built whole in memory and becomes the sink's buffer, which goes to the spill
        // file at the final forced flush.
        JpegWrite(ms, bitmap, jp, progress);
        if (progress.Aborted()) return false;
        out = std::move(ms.Data());
        entries += "/Filter /DCTDecode\n/ColorSpace /";
        entries += jp.JpegColorSpace == 1 ? "DeviceGray" : "DeviceRGB";
        entries += "\n/BitsPerComponent 8\n";
    } else if (!bw) {
        std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
        TTiffLzwEncoder lzw;
        const bool useLzw = comp == pdcLzw;
        for (int y = 0; y < h; ++y) {
            // DocRgbRow fills w * 3 bytes for row y.
            DocRgbRow(bitmap, y, row.data());
            if (useLzw)
                lzw.Encode(row.data(), row.size(), out);
            else
                out.insert(out.end(), row.begin(), row.end());
            if (!sink.Flush()) return false;
            progress.Report(y + 1);
            if (progress.Aborted()) return false;
        }
        // Finish ends the LZW data after the last row.
        if (useLzw) lzw.Finish(out);
        if (useLzw) entries += "/Filter /LZWDecode\n";
        entries += "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n";
    } else {
        const bool ccitt = comp == pdcG4Fax || comp == pdcG3Fax2D;
        std::unique_ptr<TCcittEncoder> fax;
        if (ccitt)
            fax = std::make_unique<TCcittEncoder>(
                comp == pdcG4Fax ? TCcittMode::T6 : TCcittMode::T4TwoD, w);
        TTiffLzwEncoder lzw;
        std::vector<uint8_t> raw;  // run-length coding takes all rows as one stream
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            if (ccitt) {
                // The rows go to the coder as they are: its "black" runs are our 1 (white) bits,
                // and /BlackIs1 true makes the filter give them back as 1, white in DeviceGray.
                fax->EncodeRow(row, out);
            } else if (comp == pdcLzw) {
                lzw.Encode(row, bwBytes, out);
            } else if (comp == pdcRunLength) {
                raw.insert(raw.end(), row, row + bwBytes);
            } else {
                // Uncompressed rows are written as they are, bwBytes each, so the spare bits of
                // the last byte go too.
                out.insert(out.end(), row, row + bwBytes);
            }
            if (!sink.Flush()) return false;
            progress.Report(y + 1);
            if (progress.Aborted()) return false;
        }
        if (ccitt) fax->Finish(out);
        if (comp == pdcLzw) lzw.Finish(out);
        if (comp == pdcRunLength) {
            // PDF run-length data ends with the end-of-data byte 128.
            DocRunLengthEncode(raw.data(), raw.size(), out);
            out.push_back(128);
        }
        const std::string gray = "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n";
        if (ccitt) {
            // K -1 selects pure two-dimensional G4 coding and K 1 the mixed one- and
            // two-dimensional G3 coding; Columns and Rows give the coder's size.
            entries += "/Filter /CCITTFaxDecode\n/DecodeParms << /K ";
            entries += comp == pdcG4Fax ? "-1" : "1";
            entries += " /BlackIs1 true /Columns " + std::to_string(w) + " /Rows " +
                       std::to_string(h) +
                       " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock "
                       "false >>\n";
        } else if (comp == pdcRunLength) {
            entries += "/Filter [/RunLengthDecode ]\n";
        } else if (comp == pdcLzw) {
            entries += "/Filter /LZWDecode\n";
        }
        entries += gray;
    }
    // Writes whatever is left, such as a whole JPEG or the run-length data, so Offset and Length
    // cover the entire image.
    if (!sink.Flush(true)) return false;
    entries += "/Width " + std::to_string(w) + "\n/Height " + std::to_string(h) + "\n";
    image.IsStream = true;
    image.Spilled = true;
    image.SpillOffset = sink.Offset();
    image.SpillLength = sink.Length();
    image.Entries = std::move(entries);
    return true;
}

void TPdfDocument::AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    // An empty bitmap adds no page.
    if (bitmap.IsEmpty()) return;
    TPdfObj mask, image;
    const TImgBitmap* alpha = bitmap.AlphaChannelOrNone();
    // A 1-bit page gets no soft mask even when it has an alpha plane.
    const bool withMask = alpha != nullptr && bitmap.PixelFormat() != img1g;
    // The mask is stored before the image, each as its own span of the spill file.
    if (withMask && !MakeSoftMask(*alpha, progress, mask)) {
        StoreFailed(progress);
        return;
    }
    if (!MakeImage(bitmap, params, progress, image)) {
        StoreFailed(progress);
        return;
    }
    PlaceImage(bitmap.Width(), bitmap.Height(), std::move(image), withMask ? &mask : nullptr,
               params);
}

bool TPdfDocument::AddJpegPage(const std::vector<uint8_t>& jpeg, int width, int height,
                               int components, TIOParams& params, TProgressRec& progress) {
    // Rejected input returns false with nothing stored; only 1 or 3 components are accepted,
    // matching DeviceGray or DeviceRGB.
    if (jpeg.empty() || width < 1 || height < 1 || (components != 1 && components != 3))
        return false;
    // The JPEG data is stored unchanged as the image stream.
    const int64_t at = spill_.Append(jpeg.data(), jpeg.size());
    if (at < 0) {
        StoreFailed(progress);
        // A failed store still returns true; the failure is reported through the abort flag.
        return true;
    }
    TPdfObj image;
    image.IsStream = true;
    image.Spilled = true;
    image.SpillOffset = at;
    image.SpillLength = static_cast<int64_t>(jpeg.size());
    image.Entries =
        std::string("/Type /XObject\n/Subtype /Image\n/Filter /DCTDecode\n/ColorSpace /") +
        (components == 1 ? "DeviceGray" : "DeviceRGB") + "\n/BitsPerComponent 8\n/Width " +
        std::to_string(width) + "\n/Height " + std::to_string(height) + "\n";
    PlaceImage(width, height, std::move(image), nullptr, params);
    return true;
}

void TPdfDocument::PlaceImage(int iw, int ih, TPdfObj image, TPdfObj* mask,
                              const TIOParams& params) {
    // When no paper size is given, the page is the image plus its margins, which makes the scale
    // 1.
    const int m = params.PdfPageMargin;
    int pw = params.PdfPaperWidth, ph = params.PdfPaperHeight;
    if (pw < 1 || ph < 1) {
        pw = iw + 2 * m;
        ph = ih + 2 * m;
    }
    // The image is scaled to fit inside the margins with its aspect kept. Example: a 200 x 100
    // image on 612 x 792 paper with margin 36 gives s = min(720/100, 540/200) = 2.7, so it is
    // drawn 540 x 270.
    const double s = std::min(double(ph - 2 * m) / ih, double(pw - 2 * m) / iw);
    // The drawn size is truncated, but never below 1 point.
    const int fw = std::max(1, static_cast<int>(iw * s));
    const int fh = std::max(1, static_cast<int>(ih * s));
    const bool withMask = mask != nullptr;

    // Numbers: content stream, page, [soft mask], image.
    const int contentNo = static_cast<int>(objs_.size()) + 1;
    // With the three reserved objects, the first page gets content 4 and page 5, then mask 6 with
    // image 7, or image 6 alone.
    const int pageNo = contentNo + 1;
    const int maskNo = withMask ? pageNo + 1 : 0;
    const int imageNo = (withMask ? maskNo : pageNo) + 1;
    if (withMask) {
        // A mask takes a name number of its own, so the names count images and masks together.
        ++imageCount_;
        image.Entries += "/SMask " + std::to_string(maskNo) + " 0 R\n";
    }
    // The first image without a mask is named lm0.
    const std::string name = "lm" + std::to_string(imageCount_++);
    xobjects_.emplace_back(name, imageNo);
    const int gs = 255;  // opacity 1.0
    // The graphics state is listed once in the shared resources, however many pages use it.
    if (!gsfUsed_[gs]) {
        gsfUsed_[gs] = true;
        gsfOrder_.push_back(gs);
    }

    TPdfObj content;
    content.IsStream = true;
    // The content moves the origin to the centre of the drawn area, measured from the left margin
    // and from the top, scales the unit square to fw x fh, then shifts by half a unit so the image
    // fills it centred. In the example above the centre is at 306, 621.
    content.Data = "\nq\n1. 0. 0. 1. " + Real2(m + fw / 2.0) + " " + Real2(ph - m - fh / 2.0) +
                   " cm" + "\n" + Real2(fw) + " 0. 0. " + Real2(fh) + " 0. 0. cm" +
                   "\n1. 0. 0. 1. " + Real2(-0.5) + " " + Real2(-0.5) + " cm" + "\n/GSF" +
                   std::to_string(gs) + " gs\n/" + name + " Do\nQ";
    TPdfObj page;
    page.IsPage = true;
    // Every page uses the shared resources in object 2; its /Parent is added in End, once the
    // tree's number is known.
    page.Entries = "/Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 " + std::to_string(pw) + " " +
                   std::to_string(ph) + " ]\n/Contents " + std::to_string(contentNo) + " 0 R\n";
    // The push order must match the numbers computed above.
    objs_.push_back(std::move(content));
    objs_.push_back(std::move(page));
    if (withMask) objs_.push_back(std::move(*mask));
    objs_.push_back(std::move(image));
}

void TPdfDocument::End(TIOParams& params, TProgressRec& progress) {
    // The page tree is appended last, so it takes the next number.
    const int treeNo = static_cast<int>(objs_.size()) + 1;
    const std::string treeRef = std::to_string(treeNo) + " 0 R";

    objs_[0].Entries = "/Type /Catalog\n/Pages " + treeRef + "\n";
    std::string res = "/ProcSet [/PDF /ImageB ]\n/XObject << ";
    // Every placed image is listed under its name; soft masks are reached through /SMask and are
    // not listed.
    for (const auto& [n, no] : xobjects_) res += "/" + n + " " + std::to_string(no) + " 0 R\n";
    res += ">>\n/Font << >>\n/ExtGState << ";
    // Each listed state sets the fill opacity /ca to 1.
    for (int g : gsfOrder_) res += "/GSF" + std::to_string(g) + " << /ca 1\n>>\n";
    res += ">>\n";
    objs_[1].Entries = std::move(res);

    std::string info;
    const auto& is = params.PdfInfoStrings;
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &is.Title},       {"Author", &is.Author},   {"Subject", &is.Subject},
        {"Keywords", &is.Keywords}, {"Creator", &is.Creator}, {"Producer", &is.Producer}};
    for (const auto& [k, v] : fields) {
        // Empty fields are left out.
        if (!v->empty()) info += std::string("/") + k + " " + PdfStringLiteral(*v) + "\n";
    }
    {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        // The creation date is in local time, with no time-zone part.
        localtime_r(&now, &t);
        char d[96];
        std::snprintf(d, sizeof d, "D:%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        info += std::string("/CreationDate (") + d + ")\n";
    }
    objs_[2].Entries = std::move(info);

    std::string kids;
    int count = 0;
    // Pages are found by IsPage, in the order they were added.
    for (size_t i = 0; i < objs_.size(); ++i) {
        if (!objs_[i].IsPage) continue;
        objs_[i].Entries += "/Parent " + treeRef + "\n";
        kids += std::to_string(i + 1) + " 0 R ";
        ++count;
    }
    TPdfObj tree;
    tree.Entries = "/Type /Pages\n/Kids [" + kids + "]\n/Count " + std::to_string(count) + "\n";
    objs_.push_back(std::move(tree));

    // Each object's position is collected here for the cross-reference table, in object order.
    std::vector<int64_t> offsets;
    offsets.reserve(objs_.size());
    if (!Put(progress, "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n")) return;
    progress.SetTotal(static_cast<int64_t>(objs_.size()));
    std::vector<uint8_t> chunk;
    for (size_t i = 0; i < objs_.size(); ++i) {
        const TPdfObj& o = objs_[i];
        offsets.push_back(stream_.Position() - start_);
        std::string head = std::to_string(i + 1) + " 0 obj\n<< ";
        if (o.IsStream) {
            // Length comes from the stored span or from the in-memory data, so Entries must not
            // carry one.
            const int64_t len = o.Spilled ? o.SpillLength : static_cast<int64_t>(o.Data.size());
            head += "/Length " + std::to_string(len) + "\n";
        }
        head += o.Entries + ">>";
        if (o.IsStream) head += "\nstream\n";
        if (!Put(progress, head)) return;
        if (o.IsStream) {
            if (o.Spilled) {
                int64_t done = 0;
                // Spilled data is copied back in pieces of at most 1 MiB through one reused
                // buffer.
                while (done < o.SpillLength) {
                    const size_t n =
                        static_cast<size_t>(std::min<int64_t>(o.SpillLength - done, 1 << 20));
                    chunk.resize(n);
                    if (!spill_.ReadAt(o.SpillOffset + done, chunk.data(), n)) {
                        progress.Abort("PDF: cannot read back the page data");
                        return;
                    }
                    if (!Put(progress, chunk.data(), n)) return;
                    done += static_cast<int64_t>(n);
                }
            } else if (!Put(progress, o.Data)) {
                return;
            }
            if (!Put(progress, "\nendstream")) return;
        }
        if (!Put(progress, "\nendobj\n")) return;
        progress.Report(static_cast<int64_t>(i + 1));
    }

    const int64_t xref = stream_.Position() - start_;
    // Entry 0 is the head of the free list; every object then gets a fixed 20-byte line with a
    // 10-digit offset, generation 0 and n.
    std::string t = "xref\n0 " + std::to_string(objs_.size() + 1) + "\n0000000000 65535 f \n";
    for (int64_t off : offsets) {
        char line[48];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off));
        t += line;
    }
    // The file identifier is 16 random bytes in hex, and both parts of /ID are the same.
    std::random_device rd;
    std::string id = "<";
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        const unsigned b = rd() & 0xFF;
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    id += ">";
    // Size counts object 0 too; the trailer names object 1 as the root and object 3 as the
    // information.
    t += "trailer\n<< /Size " + std::to_string(objs_.size() + 1) +
         "\n/Root 1 0 R\n/Info 3 0 R\n/ID [" + id + " " + id + "]>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    Put(progress, t);
}

}  // namespace

// Non-ASCII text is converted to UTF-16BE first, and its bytes go through the same escaping, so a
// byte equal to a parenthesis or backslash is escaped as well; zero bytes are written unchanged.
// Example: A(b) becomes (A\(b\)).
std::string PdfStringLiteral(const std::string& text) {
    bool ascii = true;
    // A single byte of 0x80 or more makes the whole string UTF-16.
    for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    const std::string bytes = ascii ? text : DocUtf16BeWithBom(text);
    std::string out = "(";
    for (char c : bytes) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '(':
                out += "\\(";
                break;
            case ')':
                out += "\\)";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    out += ")";
    return out;
}

std::unique_ptr<TImgDocumentWriter> PdfBeginDocument(TImgStream& stream, TIOParams&,
                                                     TProgressRec& progress) {
    // The spill file must open before any page is added; if it cannot, the write aborts and no
    // writer is returned.
    auto doc = std::make_unique<TPdfDocument>(stream);
    if (!doc->Open()) {
        progress.Abort("PDF: cannot create a temporary file for the page data");
        return nullptr;
    }
    return doc;
}

}  // namespace qm
