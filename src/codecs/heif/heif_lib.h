// The library's objects held by owners that free them, the reader that serves the library from a
// TImgStream, and the context opened on a file.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <memory>
#include <string>

#include "io/progress.h"
#include "io/stream.h"

namespace qm::heif {

struct TContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct TEncoderFree {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct TDecodingOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct TEncodingOptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
struct TNclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using TContext = std::unique_ptr<heif_context, TContextFree>;
using THandle = std::unique_ptr<heif_image_handle, THandleFree>;
using TImage = std::unique_ptr<heif_image, TImageFree>;
using TEncoder = std::unique_ptr<heif_encoder, TEncoderFree>;
using TDecodingOptions = std::unique_ptr<heif_decoding_options, TDecodingOptionsFree>;
using TEncodingOptions = std::unique_ptr<heif_encoding_options, TEncodingOptionsFree>;
using TNclx = std::unique_ptr<heif_color_profile_nclx, TNclxFree>;

// Initialises the library once per process (its decoder and encoder plugins).
void EnsureInit();

// The stream the library reads: the bytes from Base to the end of Stream, which must outlive the
// context that reads them.
struct TReadSource {
    TImgStream* Stream = nullptr;
    int64_t Base = 0;
    int64_t Size = 0;
};

// Opens the file of Source into a new context (its images not decoded yet). Null with Why set
// when the library refuses the file. MaxSide, when positive, is the largest width or height the
// library accepts.
TContext OpenContext(TReadSource& source, int maxSide, std::string& why);

// "HEIF: <what>: <the library's message>".
std::string Reason(const char* what, const heif_error& e);

}  // namespace qm::heif
