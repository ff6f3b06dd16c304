// Glue between the codec and OpenJPEG: streams over TImgStream, message capture, and the codec
// handle's lifetime. Nothing here prints: the library's messages end up in the failure reason.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <string>

#include "io/progress.h"
#include "io/stream.h"

namespace qm::j2k {

// Messages the library reported during one read or write.
struct TMessages {
    std::string FirstError;
    std::string FirstWarning;
};

// Owns a codec and routes its error, warning and info messages into Messages.
class TCodec {
  public:
    TCodec(opj_codec_t* codec, TMessages& messages);
    ~TCodec();
    TCodec(const TCodec&) = delete;
    TCodec& operator=(const TCodec&) = delete;
    opj_codec_t* get() const { return codec_; }
    explicit operator bool() const { return codec_ != nullptr; }

  private:
    opj_codec_t* codec_;
};

// Reading side of the adapter: the library reads Stream from its current position (taken as
// offset 0) up to its end. Every read checks the abort flag, so a cancel stops the decoder at its
// next read, and reports how far through the data the library has got.
struct TReadContext {
    TImgStream* Stream = nullptr;
    int64_t Base = 0;    // stream position of the file's first byte
    int64_t Length = 0;  // bytes from Base to the end of the stream
    TProgressRec* Progress = nullptr;
    int ProgressSpan = 0;  // progress units spent on reading (Length maps to this)
};
opj_stream_t* CreateReadStream(TReadContext& ctx);

// Writing side: the library writes (and seeks back to patch box lengths) into Stream.
opj_stream_t* CreateWriteStream(TImgStream& stream);

// Owns an opj_stream_t.
class TStream {
  public:
    explicit TStream(opj_stream_t* s) : s_(s) {}
    ~TStream() {
        if (s_) opj_stream_destroy(s_);
    }
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    opj_stream_t* get() const { return s_; }

  private:
    opj_stream_t* s_;
};

// Owns an opj_image_t.
class TImage {
  public:
    TImage() = default;
    explicit TImage(opj_image_t* i) : i_(i) {}
    ~TImage() {
        if (i_) opj_image_destroy(i_);
    }
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;
    opj_image_t* get() const { return i_; }
    opj_image_t** out() { return &i_; }
    opj_image_t* operator->() const { return i_; }

  private:
    opj_image_t* i_ = nullptr;
};

// Sets the abort flag with "JPEG2000: " followed by the library's first error (else its first
// warning, else Fallback).
void Fail(TProgressRec& progress, const TMessages& messages, const std::string& fallback);

// Worker threads for the library: the processor count, at most four; 0 without thread support.
int ThreadCount();

}  // namespace qm::j2k
