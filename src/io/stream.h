// Byte streams for the codecs: an abstract stream with file and memory implementations and a
// read-buffering wrapper. Codecs never touch files directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm {

class TImgStream {
  public:
    virtual ~TImgStream() = default;
    // Reads up to Count bytes; returns the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes Count bytes; returns the number written (fewer on failure).
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves to absolute position Pos (may be past the end for writable streams).
    virtual bool Seek(int64_t pos) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Size() const = 0;
    // Cuts (or extends) the stream to Size bytes.
    virtual bool Truncate(int64_t size) = 0;
    // The system error of the last failed write (errno, 0 when every write succeeded), so a
    // caller can tell a full disk from a fault of the data.
    virtual int WriteError() const { return 0; }

    bool Skip(int64_t count) { return Seek(Position() + count); }
    int64_t Remaining() const {
        int64_t r = Size() - Position();
        return r > 0 ? r : 0;
    }
    // Reads exactly Count bytes or returns false.
    bool ReadExact(void* buffer, int64_t count) { return Read(buffer, count) == count; }
    // Little- and big-endian helpers; they return false at the end of the stream.
    bool ReadU8(uint8_t& v) { return ReadExact(&v, 1); }
    bool ReadU16LE(uint16_t& v);
    bool ReadU32LE(uint32_t& v);
    bool ReadU16BE(uint16_t& v);
    bool ReadU32BE(uint32_t& v);
};

enum class TFileMode {
    Read,       // existing file, shared reading
    Create,     // create or replace, read and write
    ReadWrite,  // existing file, read and write (appending pages)
};

class TFileStream final : public TImgStream {
  public:
    // Throws EImgError("Cannot open file ...") when the file cannot be opened.
    TFileStream(const std::filesystem::path& path, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return pos_; }
    int64_t Size() const override;
    bool Truncate(int64_t size) override;
    // Flushes to the device (fsync); false on failure.
    bool Sync();

    int WriteError() const override { return writeError_; }

  private:
    int fd_ = -1;
    int64_t pos_ = 0;
    int writeError_ = 0;
};

class TMemoryStream final : public TImgStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
    // Read-only view of a caller's bytes (copied).
    TMemoryStream(const void* data, size_t size);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return pos_; }
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    bool Truncate(int64_t size) override;

    std::vector<uint8_t>& Data() { return data_; }
    const std::vector<uint8_t>& Data() const { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// Read buffering over another stream (64 KB for JPEG loads, 8 KB for parameter reads, 1 KB for
// structure probes). Writing goes straight through after dropping the buffer.
class TBufferedReadStream final : public TImgStream {
  public:
    TBufferedReadStream(TImgStream& inner, size_t bufferSize);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return pos_; }
    int64_t Size() const override { return inner_.Size(); }
    bool Truncate(int64_t size) override;

  private:
    TImgStream& inner_;
    std::vector<uint8_t> buf_;
    int64_t bufStart_ = 0;  // stream position of buf_[0]
    size_t bufLen_ = 0;     // valid bytes in buf_
    int64_t pos_ = 0;
};

// A window of another stream: position 0 is Offset of the inner stream, and the size is Size
// bytes (negative: up to the inner stream's end). Writes past the window's end extend it when it
// runs to the inner end. Used to hand a codec a stream whose start is its file's start.
class TSubStream final : public TImgStream {
  public:
    TSubStream(TImgStream& inner, int64_t offset, int64_t size = -1)
        : inner_(inner), offset_(offset), size_(size) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return pos_; }
    int64_t Size() const override;
    bool Truncate(int64_t size) override;

  private:
    TImgStream& inner_;
    int64_t offset_;
    int64_t size_;
    int64_t pos_ = 0;
};

// Restores a stream's position when it goes out of scope (detection probes).
class TStreamPositionGuard {
  public:
    explicit TStreamPositionGuard(TImgStream& s) : s_(s), pos_(s.Position()) {}
    ~TStreamPositionGuard() { s_.Seek(pos_); }
    TStreamPositionGuard(const TStreamPositionGuard&) = delete;
    TStreamPositionGuard& operator=(const TStreamPositionGuard&) = delete;

  private:
    TImgStream& s_;
    int64_t pos_;
};

}  // namespace qm
