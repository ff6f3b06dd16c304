/*
 * Implements the helpers shared by the PostScript and PDF writers: a RunLengthDecode coder, an
 * ASCII base-85 coder, a BGR-to-RGB row copier and a spill file read back by offset. The base-85
 * coder keeps a partial 4-byte group in its buffer between Put calls, so EndBlock must close each
 * block to emit that tail and the end marker. The spill file writes at its own tracked size with
 * positional writes, so callers must keep the offsets Append returns to read the data back.
 */
#include "codecs/coders/doc_common.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "io/utf.h"

namespace qm {

// Worked example: AA AA AA 01 02 codes as FE AA (a run of 3, 257 - 3 = 254) then 01 01 02 (a
// literal of 2, stored as n - 1).
void DocRunLengthEncode(const uint8_t* src, size_t count, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && src[i + run] == src[i]) ++run;
        // A run needs at least two equal bytes; a lone byte goes to the literal branch instead.
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(src[i]);
            i += run;
            continue;
        }
        // Literal: up to 128 bytes, ending before a byte that equals its successor.
        size_t n = 1;
        // The literal stops where two equal bytes begin so the next pass codes them as a run: 01
        // 02 02 gives a literal of just 01, then a run of two 02.
        while (i + n < count && n < 128 && !(i + n + 1 < count && src[i + n] == src[i + n + 1]))
            ++n;
        out.push_back(static_cast<uint8_t>(n - 1));
        out.insert(out.end(), src + i, src + i + n);
        i += n;
    }
}

void TAscii85Encoder::Group(const uint8_t* g, int n) {
    // All four bytes are read even for a partial group; EndBlock zero-fills the unused ones first.
    uint32_t v = (uint32_t(g[0]) << 24) | (uint32_t(g[1]) << 16) | (uint32_t(g[2]) << 8) | g[3];
    // The 'z' shorthand is used only for a full group of zeros; a zero partial group is still
    // written as n + 1 digits.
    if (n == 4 && v == 0) {
        out_.push_back('z');
        ++line_;
        ++count_;
    } else {
        char c[5];
        for (int k = 4; k >= 0; --k) {
            c[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        // A partial group of n bytes writes only the first n + 1 of its five digits.
        out_.append(c, static_cast<size_t>(n + 1));
        line_ += n + 1;
        count_ += n + 1;
    }
    // The check runs after a group is added, so a line can reach 79 characters (74 plus one
    // 5-digit group) before the CR LF.
    if (line_ > 74) {
        out_ += "\r\n";
        line_ = 0;
    }
}

void TAscii85Encoder::Put(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        buf_[have_++] = data[i];
        if (have_ == 4) {
            Group(buf_, 4);
            have_ = 0;
        }
    }
}

void TAscii85Encoder::EndBlock() {
    if (have_ > 0) {
        // The zero padding only fills the digits that are cut off, so it adds no bytes to the
        // decoded data.
        for (int k = have_; k < 4; ++k) buf_[k] = 0;
        Group(buf_, have_);
        have_ = 0;
    }
    out_ += "~>\r\n";
    line_ = 0;
}

void DocRgbRow(const TImgBitmap& bitmap, int y, uint8_t* out) {
    const uint8_t* p = bitmap.ScanLine(y);
    const int w = bitmap.Width();
    // The source pixels are read as B, G, R triples and written in reverse order.
    for (int x = 0; x < w; ++x, p += 3, out += 3) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
    }
}

TDocSpillFile::~TDocSpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool TDocSpillFile::Open(const std::filesystem::path& folder) {
    std::filesystem::path dir = folder;
    // An empty folder falls back to TMPDIR when that is set and not empty, else to /tmp.
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
    }
    std::string name = (dir / "DOC-XXXXXX").string();
    // mkstemp rewrites the XXXXXX in place, which is why it needs the string's writable buffer.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) return false;
    ::unlink(name.c_str());
    return true;
}

int64_t TDocSpillFile::Append(const uint8_t* data, size_t size) {
    if (fd_ < 0) return -1;
    // The returned offset is the size before this write; the descriptor's own file position is
    // never used.
    const int64_t at = size_;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as an I/O error, so the loop cannot spin forever.
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // The size grows only after the whole buffer is written, so the next Append overwrites the
    // bytes of a failed one.
    size_ += static_cast<int64_t>(size);
    return at;
}

bool TDocSpillFile::ReadAt(int64_t offset, uint8_t* out, size_t size) const {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Reading past the end returns 0 and counts as a short read.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string DocUtf16BeWithBom(const std::string& s) {
    // Characters outside the basic plane come out of the conversion as two UTF-16 units, each
    // written high byte first.
    std::string out = "\xFE\xFF";
    for (const char16_t u : Utf8ToUtf16(s)) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    }
    return out;
}

}  // namespace qm
