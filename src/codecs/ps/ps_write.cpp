/*
 * Writes a Level 2 PostScript document as CRLF-ended lines on one stream. Header writes the
 * comment block with a blank-padded page count. Each AddPage or AddJpegPage call encodes one image
 * into an ASCII85 string, and WritePage rewrites the count line in place before appending the page
 * at endPos_. Colour pages are JPEG or per-plane run-length data; black-and-white pages are CCITT
 * fax or run-length data, all read through currentfile filters. End writes the trailer at endPos_
 * and cuts the stream there, so the calls must come in the order Header, pages, End.
 */
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "codecs/coders/ccitt.h"
#include "codecs/coders/doc_common.h"
#include "codecs/jpeg/jpeg_write.h"
#include "codecs/ps/ps_codec.h"
#include "image/bitmap.h"
#include "io/compression.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

namespace {

// The page-count comment. Header records where it starts so that WritePage can seek back and
// rewrite it.
constexpr const char* kPagesLine = "%%Pages: ";

// Pads the decimal count with spaces to six characters, so the rewritten count line keeps the
// length of the one Header wrote and ends where the %%BoundingBox line begins; 42 becomes "42
// ".
std::string Pad6(int n) {
    std::string s = std::to_string(n);
    if (s.size() < 6) s.append(6 - s.size(), ' ');
    return s;
}

// Holds a reference to the stream, so the stream must outlive the document.
class TPsDocument final : public TImgDocumentWriter {
  public:
    explicit TPsDocument(TImgStream& stream) : stream_(stream) {}
    bool Header(const TIOParams& params, TProgressRec& progress);
    void AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) override;
    bool AddJpegPage(const std::vector<uint8_t>& jpeg, int width, int height, int components,
                     TIOParams& params, TProgressRec& progress) override;
    void End(TIOParams& params, TProgressRec& progress) override;

  private:
    // Writes one page: a W x H picture of Bits per sample, drawn by Op from the lines Source
    // read, with its ASCII85 Data (Count characters), scaled to fit the paper.
    void WritePage(int w, int h, int bits, const std::vector<std::string>& source,
                   const std::string& op, const std::string& data, int64_t count,
                   const TIOParams& params, TProgressRec& progress);
    // Every header and page line ends in CRLF; false means CheckedWrite failed.
    bool Line(TProgressRec& progress, const std::string& s) {
        const std::string l = s + "\r\n";
        return CheckedWrite(stream_, l.data(), static_cast<int64_t>(l.size()), progress);
    }

    TImgStream& stream_;
    int64_t pagesPos_ = 0;  // where the "%%Pages: " line starts
    int64_t endPos_ = 0;    // where the next page or the trailer goes
    // Pages written so far; only WritePage raises it, right after the count line was rewritten.
    int pages_ = 0;
};

bool TPsDocument::Header(const TIOParams& params, TProgressRec& progress) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char date[128];
    // The modulo keeps both table indexes in range whatever tm_wday and tm_mon hold.
    std::snprintf(date, sizeof date, "%s %s %02d %02d:%02d:%02d %04d", days[t.tm_wday % 7],
                  months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    if (!Line(progress, "%!PS-Adobe-3.0") || !Line(progress, "%%Creator: Quillmark") ||
        !Line(progress, "%%Title: " + PsTitleText(params.PsTitle)) ||
        !Line(progress, std::string("%%CreationDate: ") + date) ||
        !Line(progress, "%%DocumentData: Clean7Bit") || !Line(progress, "%%LanguageLevel: 2")) {
        return false;
    }
    // Taken before the line is written, so the seek in WritePage lands on its first byte.
    pagesPos_ = stream_.Position();
    if (!Line(progress, kPagesLine + Pad6(0)) ||
        !Line(progress, "%%BoundingBox: 0 0 " + std::to_string(params.PsPaperWidth - 1) + " " +
                            std::to_string(params.PsPaperHeight - 1)) ||
        !Line(progress, "%%EndComments")) {
        return false;
    }
    endPos_ = stream_.Position();
    return true;
}

void TPsDocument::AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    // An empty bitmap adds no page and leaves the count unchanged.
    if (bitmap.IsEmpty()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool bw = bitmap.PixelFormat() == img1g;
    // Tells the caller the sample layout that is actually written.
    params.BitsPerSample = bw ? 1 : 8;
    params.SamplesPerPixel = bw ? 1 : 3;
    const std::string ws = std::to_string(w), hs = std::to_string(h);

    // Page data first: the %%BeginData line carries its length.
    std::string data;
    // The whole page is encoded here before anything is written, because WritePage needs the
    // character count for the %%BeginData line.
    TAscii85Encoder a85(data);
    std::vector<std::string> source;  // lines between the matrix and %%BeginData
    std::string op;
    progress.SetTotal(h);
    const int comp = params.PsCompression;
    std::vector<uint8_t> buf;
    if (!bw && comp == pscJpeg) {
        TIOParams jp = params;
        jp.JpegColorSpace = 2;  // the page is declared with 3 components
        TMemoryStream ms;
        JpegWrite(ms, bitmap, jp, progress);
        if (progress.Aborted()) return;
        a85.Put(ms.Data().data(), ms.Data().size());
        a85.EndBlock();
        source = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter", "false 3"};
        op = "colorimage";
    } else if (!bw) {
        // Each row is split into red, green and blue planes. Each plane row is run-length coded,
        // ended with 128 (the RunLengthDecode end-of-data byte) and closed as its own ASCII85
        // block, which gives 3 x h blocks in row order, channel by channel.
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3), chan(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            DocRgbRow(bitmap, y, rgb.data());
            for (int c = 0; c < 3; ++c) {
                for (int x = 0; x < w; ++x)
                    chan[static_cast<size_t>(x)] = rgb[static_cast<size_t>(x) * 3 + c];
                buf.clear();
                DocRunLengthEncode(chan.data(), chan.size(), buf);
                buf.push_back(128);
                a85.Put(buf.data(), buf.size());
                a85.EndBlock();
            }
            progress.Report(y + 1);
            if (progress.Aborted()) return;
        }
        // "true 3" makes colorimage call the three procedures in turn. Each call opens fresh
        // filters that read exactly one plane row, which is why every plane row is a separate
        // block.
        source = {"/rstr " + ws + " string def", "/gstr " + ws + " string def",
                  "/bstr " + ws + " string def"};
        for (const char* n : {"rstr", "gstr", "bstr"}) {
            source.push_back(
                std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + n +
                " readstring pop}");
        }
        source.push_back("true 3");
        op = "colorimage";
    } else {
        // A black-and-white page has no JPEG form of its own: JPEG asks give run-length.
        const bool ccitt = comp == pscG4Fax || comp == pscG3Fax2D;
        // Bytes per 1-bit row, rounded up: w = 10 gives 2.
        const size_t bytes = static_cast<size_t>((w + 7) / 8);
        std::unique_ptr<TCcittEncoder> fax;
        if (ccitt)
            fax = std::make_unique<TCcittEncoder>(
                comp == pscG4Fax ? TCcittMode::T6 : TCcittMode::T4TwoD, w);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            if (ccitt) {
                // As in the PDF pages: the coder's black runs are our 1 bits, which /BlackIs1 true
                // returns as 1, white for the image operator.
                fax->EncodeRow(row, buf);
            } else {
                // Packed rows are gathered whole and run-length coded once after the loop.
                buf.insert(buf.end(), row, row + bytes);
            }
            progress.Report(y + 1);
            if (progress.Aborted()) return;
        }
        if (ccitt) {
            fax->Finish(buf);
        } else {
            std::vector<uint8_t> raw;
            raw.swap(buf);
            DocRunLengthEncode(raw.data(), raw.size(), buf);
            buf.push_back(128);
        }
        a85.Put(buf.data(), buf.size());
        a85.EndBlock();
        if (ccitt) {
            // K -1 asks for pure two-dimensional (Group 4) decoding and K 1 for mixed one- and
            // two-dimensional coding, matching the coder's mode; Columns and Rows give the page
            // size.
            source = {
                std::string("currentfile /ASCII85Decode filter << /K ") +
                (comp == pscG4Fax ? "-1" : "1") + " /BlackIs1 true /Columns " + ws + " /Rows " +
                hs +
                " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >>"
                " /CCITTFaxDecode filter"};
        } else {
            source = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
        }
        op = "image";
    }

    WritePage(w, h, bw ? 1 : 8, source, op, data, a85.Count(), params, progress);
}

bool TPsDocument::AddJpegPage(const std::vector<uint8_t>& jpeg, int width, int height,
                              int components, TIOParams& params, TProgressRec& progress) {
    // Rejects the page without writing anything.
    if (jpeg.empty() || width < 1 || height < 1 || (components != 1 && components != 3))
        return false;
    std::string data;
    TAscii85Encoder a85(data);
    a85.Put(jpeg.data(), jpeg.size());
    a85.EndBlock();
    // A grey JPEG is drawn by "image", a colour one by "colorimage" with its 3 components.
    std::vector<std::string> source = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter"};
    if (components == 3) source.push_back("false 3");
    WritePage(width, height, 8, source, components == 3 ? "colorimage" : "image", data, a85.Count(),
              params, progress);
    return true;
}

void TPsDocument::WritePage(int w, int h, int bits, const std::vector<std::string>& source,
                            const std::string& op, const std::string& data, int64_t count,
                            const TIOParams& params, TProgressRec& progress) {
    const int pw = params.PsPaperWidth, ph = params.PsPaperHeight;
    // The uniform scale fits both sides. For 1000 x 500 on 612 x 792 paper, s = min(1.584, 0.612)
    // = 0.612, so fw = 612 and fh = 306. The max(1, ...) keeps a tiny result from becoming a zero
    // scale.
    const double s = std::min(double(ph) / h, double(pw) / w);
    const int fw = std::max(1, static_cast<int>(w * s));
    const int fh = std::max(1, static_cast<int>(h * s));
    const std::string ws = std::to_string(w), hs = std::to_string(h);
    // Count line rewritten in place, then the page at the end position.
    const int n = pages_ + 1;
    // The count is rewritten first; the seek back to endPos_ then places the page after the last
    // complete page or after the comments.
    if (!stream_.Seek(pagesPos_) || !Line(progress, kPagesLine + Pad6(n)) ||
        !stream_.Seek(endPos_)) {
        progress.Abort("PS: cannot update the page count");
        return;
    }
    pages_ = n;
    const std::string ns = std::to_string(n);
    // Translating to the paper's top and scaling y by -fh flips the unit square. Image row 0,
    // which the matrix maps to y = 0, then lands at the top edge, so the image sits at the
    // top-left corner.
    bool ok = Line(progress, "%%Page: " + ns + " " + ns) &&
              Line(progress, "0 " + std::to_string(ph) + " translate") &&
              Line(progress, std::to_string(fw) + " -" + std::to_string(fh) + " scale") &&
              Line(progress, ws + " " + hs + " " + std::to_string(bits)) &&
              Line(progress, "[ " + ws + " 0 0 " + hs + " 0 0 ]");
    for (const auto& l : source) ok = ok && Line(progress, l);
    // The operator follows %%BeginData and reads its data from currentfile right after its own
    // line.
    ok = ok && Line(progress, "%%BeginData:      " + std::to_string(count) + " ASCII Bytes") &&
         Line(progress, op) &&
         CheckedWrite(stream_, data.data(), static_cast<int64_t>(data.size()), progress) &&
         Line(progress, "%%EndData") && Line(progress, "showpage");
    // endPos_ moves only after the whole page is written; otherwise the next page or the trailer
    // starts at the old position.
    if (ok) endPos_ = stream_.Position();
}

void TPsDocument::End(TIOParams&, TProgressRec& progress) {
    if (!stream_.Seek(endPos_)) {
        progress.Abort("PS: cannot write the trailer");
        return;
    }
    // Truncating at the trailer's end drops any bytes the stream still held beyond it.
    if (Line(progress, "%%Trailer") && Line(progress, "%%EOF"))
        stream_.Truncate(stream_.Position());
}

}  // namespace

// A title of printable ASCII without parentheses or backslashes comes back unchanged. Any other
// title is wrapped: "A(b" becomes "(A\(b)", and a line feed inside becomes \012.
std::string PsTitleText(const std::string& title) {
    bool plain = true;
    for (char c : title) {
        const auto b = static_cast<uint8_t>(c);
        plain = plain && b >= 0x20 && b < 0x7F && c != '(' && c != ')' && c != '\\';
    }
    if (plain) return title;
    std::string out = "(";
    for (char c : title) {
        const auto b = static_cast<uint8_t>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char o[8];
            std::snprintf(o, sizeof o, "\\%03o", b);
            out += o;
        } else {
            out += c;
        }
    }
    out += ")";
    return out;
}

std::unique_ptr<TImgDocumentWriter> PsBeginDocument(TImgStream& stream, TIOParams& params,
                                                    TProgressRec& progress) {
    auto doc = std::make_unique<TPsDocument>(stream);
    // nullptr when any header line fails to write.
    if (!doc->Header(params, progress)) return nullptr;
    return doc;
}

}  // namespace qm
