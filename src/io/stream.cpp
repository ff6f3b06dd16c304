/*
 * Implements the stream classes: byte-order readers on the base stream, a POSIX file stream, a
 * growable memory stream, a read cache over another stream, and a window onto part of one. Each
 * stream keeps its own position and places every access explicitly, through pread/pwrite or a Seek
 * on the inner stream. Seek therefore only stores a non-negative position and accepts positions
 * past the end. Reads return fewer bytes than asked at the end or on error rather than throwing.
 */
#include "io/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/types.h"

namespace qm {

bool TImgStream::ReadU16LE(uint16_t& v) {
    uint8_t b[2];
    if (!ReadExact(b, 2)) return false;
    // Little-endian: bytes 0x34, 0x12 give 0x1234; on a short read v keeps its old value.
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}
bool TImgStream::ReadU32LE(uint32_t& v) {
    uint8_t b[4];
    if (!ReadExact(b, 4)) return false;
    v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}
bool TImgStream::ReadU16BE(uint16_t& v) {
    uint8_t b[2];
    if (!ReadExact(b, 2)) return false;
    v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}
bool TImgStream::ReadU32BE(uint32_t& v) {
    uint8_t b[4];
    if (!ReadExact(b, 4)) return false;
    v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return true;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::filesystem::path& path, TFileMode mode) {
    // O_CLOEXEC keeps the descriptor out of child processes.
    int flags = O_CLOEXEC;
    switch (mode) {
        case TFileMode::Read:
            flags |= O_RDONLY;
            break;
        case TFileMode::Create:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case TFileMode::ReadWrite:
            flags |= O_RDWR;
            break;
    }
    // 0666 is the mode of a new file before the process umask applies.
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        throw EImgError("Cannot open file \"" + path.string() + "\": " + std::strerror(errno));
    }
    if (mode == TFileMode::Read) {
        // A read-only open succeeds on a directory, so a directory is rejected here and the
        // descriptor closed before throwing.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            throw EImgError("Cannot open file \"" + path.string() + "\": is a directory");
        }
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // pread at pos_ + done leaves the descriptor's own offset unused; EINTR retries, while end
        // of file or an error ends the loop with a short count.
        ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(count - done), pos_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    pos_ += done;
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(count - done), pos_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 bytes sets no errno, so EIO is recorded for WriteError.
            writeError_ = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    pos_ += done;
    return done;
}

bool TFileStream::Seek(int64_t pos) {
    if (pos < 0) return false;
    pos_ = pos;
    return true;
}

int64_t TFileStream::Size() const {
    struct stat st {};
    // Returns 0 when fstat fails.
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

bool TFileStream::Truncate(int64_t size) {
    return ::ftruncate(fd_, size) == 0;
}

bool TFileStream::Sync() {
    return ::fsync(fd_) == 0;
}

// ---- TMemoryStream ----

TMemoryStream::TMemoryStream(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= Size()) return 0;
    int64_t n = std::min(count, Size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Growing the buffer zero-fills any gap left when pos_ was past the end.
    if (pos_ + count > Size()) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

bool TMemoryStream::Seek(int64_t pos) {
    if (pos < 0) return false;
    pos_ = pos;
    return true;
}

bool TMemoryStream::Truncate(int64_t size) {
    if (size < 0) return false;
    data_.resize(static_cast<size_t>(size));
    return true;
}

// ---- TBufferedReadStream ----

TBufferedReadStream::TBufferedReadStream(TImgStream& inner, size_t bufferSize)
    : inner_(inner), buf_(std::max<size_t>(bufferSize, 16)), pos_(inner.Position()) {}

int64_t TBufferedReadStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Bytes are served from the cached window [bufStart_, bufStart_ + bufLen_) while pos_ lies
        // inside it.
        if (pos_ >= bufStart_ && pos_ < bufStart_ + static_cast<int64_t>(bufLen_)) {
            int64_t off = pos_ - bufStart_;
            int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(bufLen_) - off);
            std::memcpy(out + done, buf_.data() + off, static_cast<size_t>(n));
            done += n;
            pos_ += n;
            continue;
        }
        int64_t want = count - done;
        // A remainder at least as large as the buffer goes straight to the inner stream in one
        // read and ends the call, even if that read is short.
        if (want >= static_cast<int64_t>(buf_.size())) {
            // Large reads bypass the buffer.
            if (!inner_.Seek(pos_)) break;
            int64_t n = inner_.Read(out + done, want);
            if (n <= 0) break;
            done += n;
            pos_ += n;
            break;
        }
        // Otherwise a whole buffer is refilled from pos_; with an 8 KiB buffer, a 100-byte read at
        // 0 caches bytes 0..8191, and the next read at 100 needs no inner access.
        if (!inner_.Seek(pos_)) break;
        int64_t n = inner_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
        bufStart_ = pos_;
        bufLen_ = n > 0 ? static_cast<size_t>(n) : 0;
        if (n <= 0) break;
    }
    return done;
}

int64_t TBufferedReadStream::Write(const void* buffer, int64_t count) {
    // Dropping the cache keeps later reads from returning bytes this write replaced.
    bufLen_ = 0;
    if (!inner_.Seek(pos_)) return 0;
    int64_t n = inner_.Write(buffer, count);
    pos_ += n > 0 ? n : 0;
    return n;
}

bool TBufferedReadStream::Seek(int64_t pos) {
    if (pos < 0) return false;
    pos_ = pos;
    return true;
}

bool TBufferedReadStream::Truncate(int64_t size) {
    bufLen_ = 0;
    return inner_.Truncate(size);
}

}  // namespace qm

// ---- TSubStream ----

namespace qm {

int64_t TSubStream::Size() const {
    // A negative size_ means the window runs to the inner stream's end; for example, inner size
    // 1000 and offset 200 give 800.
    if (size_ >= 0) return size_;
    int64_t s = inner_.Size() - offset_;
    return s > 0 ? s : 0;
}

int64_t TSubStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t avail = Size() - pos_;
    if (avail <= 0) return 0;
    count = std::min(count, avail);
    if (!inner_.Seek(offset_ + pos_)) return 0;
    int64_t n = inner_.Read(buffer, count);
    if (n > 0) pos_ += n;
    return n > 0 ? n : 0;
}

int64_t TSubStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A fixed-size window clips writes at its end; an open-ended window can extend the inner
    // stream.
    if (size_ >= 0) count = std::min<int64_t>(count, std::max<int64_t>(size_ - pos_, 0));
    if (count <= 0 || !inner_.Seek(offset_ + pos_)) return 0;
    int64_t n = inner_.Write(buffer, count);
    if (n > 0) pos_ += n;
    return n > 0 ? n : 0;
}

bool TSubStream::Seek(int64_t pos) {
    if (pos < 0) return false;
    pos_ = pos;
    return true;
}

bool TSubStream::Truncate(int64_t size) {
    // Only an open-ended window can be truncated, and the size is counted from offset_.
    if (size < 0 || size_ >= 0) return false;
    return inner_.Truncate(offset_ + size);
}

}  // namespace qm
