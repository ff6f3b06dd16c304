/*
 * Adapts OpenJPEG to TImgStream. The read callbacks see the stream as offsets 0..Length counted
 * from TReadContext::Base, and check the abort flag and report progress on each read. The write
 * callbacks use the stream's absolute positions. TCodec points the library's messages at a
 * TMessages that keeps the first error and first warning, and Fail turns these into the abort
 * reason.
 */
#include "codecs/jpeg2000/jpeg2000_lib.h"

#include <algorithm>
#include <limits>

namespace qm::j2k {
namespace {

// The library ends its messages with a newline; the failure reason is one line.
std::string Trimmed(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

void OnError(const char* msg, void* client) {
    auto* m = static_cast<TMessages*>(client);
    // Only the first error is kept; later messages are dropped, so the reason is the first one
    // reported.
    if (m->FirstError.empty()) m->FirstError = Trimmed(msg);
}
void OnWarning(const char* msg, void* client) {
    auto* m = static_cast<TMessages*>(client);
    if (m->FirstWarning.empty()) m->FirstWarning = Trimmed(msg);
}
void OnInfo(const char*, void*) {}

// All bits set is the value the library's read and write callbacks use for end of stream or
// failure.
constexpr OPJ_SIZE_T kEnd = static_cast<OPJ_SIZE_T>(-1);

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* c = static_cast<TReadContext*>(user);
    // Returning end of stream on abort makes the decoder stop at its next read.
    if (c->Progress && c->Progress->Aborted()) return kEnd;
    const int64_t n =
        c->Stream->Read(buffer, static_cast<int64_t>(std::min<OPJ_SIZE_T>(count, INT64_MAX)));
    if (n <= 0) return kEnd;
    if (c->Progress && c->Length > 0 && c->ProgressSpan > 0) {
        // Example: with Length 1000, ProgressSpan 100 and the stream at Base+250, done is 250 and
        // 25 is reported.
        const int64_t done = std::clamp<int64_t>(c->Stream->Position() - c->Base, 0, c->Length);
        c->Progress->Report(done * c->ProgressSpan / c->Length);
    }
    return static_cast<OPJ_SIZE_T>(n);
}

OPJ_OFF_T ReadSkipFn(OPJ_OFF_T count, void* user) {
    auto* c = static_cast<TReadContext*>(user);
    const int64_t pos = c->Stream->Position() - c->Base;
    // A skip may not move before Base or past Length. For example, at offset 10 a skip of -20
    // returns -1.
    if (count < 0 && -count > pos) return -1;
    if (count > 0 && count > c->Length - pos) return -1;
    if (!c->Stream->Seek(c->Base + pos + count)) return -1;
    return count;
}

OPJ_BOOL ReadSeekFn(OPJ_OFF_T pos, void* user) {
    auto* c = static_cast<TReadContext*>(user);
    if (pos < 0 || pos > c->Length) return OPJ_FALSE;
    return c->Stream->Seek(c->Base + pos) ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<TImgStream*>(user);
    const int64_t n = s->Write(buffer, static_cast<int64_t>(count));
    // A short write counts as failure, so the library stops instead of writing a truncated file.
    if (n != static_cast<int64_t>(count)) return kEnd;
    return count;
}

OPJ_OFF_T WriteSkipFn(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<TImgStream*>(user);
    // Only a backward skip past position 0 is refused here; a forward move is left to Seek.
    if (count < 0 && -count > s->Position()) return -1;
    return s->Seek(s->Position() + count) ? count : -1;
}

OPJ_BOOL WriteSeekFn(OPJ_OFF_T pos, void* user) {
    auto* s = static_cast<TImgStream*>(user);
    // Positions here are absolute stream positions, unlike the read seek, which adds Base.
    return pos >= 0 && s->Seek(pos) ? OPJ_TRUE : OPJ_FALSE;
}

// The library's own buffer between it and our stream.
constexpr OPJ_SIZE_T kBufferSize = 64 * 1024;

}  // namespace

TCodec::TCodec(opj_codec_t* codec, TMessages& messages) : codec_(codec) {
    if (!codec_) return;
    // The handlers keep a pointer to Messages, so Messages must outlive the codec.
    opj_set_error_handler(codec_, OnError, &messages);
    opj_set_warning_handler(codec_, OnWarning, &messages);
    opj_set_info_handler(codec_, OnInfo, &messages);
}

TCodec::~TCodec() {
    if (codec_) opj_destroy_codec(codec_);
}

opj_stream_t* CreateReadStream(TReadContext& ctx) {
    opj_stream_t* s = opj_stream_create(kBufferSize, OPJ_TRUE);
    if (!s) return nullptr;
    opj_stream_set_user_data(s, &ctx, nullptr);
    // Tells the library where the data ends, counted from Base.
    opj_stream_set_user_data_length(s, static_cast<OPJ_UINT64>(ctx.Length));
    opj_stream_set_read_function(s, ReadFn);
    opj_stream_set_skip_function(s, ReadSkipFn);
    opj_stream_set_seek_function(s, ReadSeekFn);
    return s;
}

opj_stream_t* CreateWriteStream(TImgStream& stream) {
    opj_stream_t* s = opj_stream_create(kBufferSize, OPJ_FALSE);
    if (!s) return nullptr;
    opj_stream_set_user_data(s, &stream, nullptr);
    opj_stream_set_write_function(s, WriteFn);
    opj_stream_set_skip_function(s, WriteSkipFn);
    opj_stream_set_seek_function(s, WriteSeekFn);
    return s;
}

void Fail(TProgressRec& progress, const TMessages& messages, const std::string& fallback) {
    // The first error comes before the first warning, and either comes before Fallback.
    const std::string& why = !messages.FirstError.empty()     ? messages.FirstError
                             : !messages.FirstWarning.empty() ? messages.FirstWarning
                                                              : fallback;
    progress.Abort("JPEG2000: " + why);
}

int ThreadCount() {
    if (!opj_has_thread_support()) return 0;
    // The processor count is kept between 1 and 4.
    return std::clamp(opj_get_num_cpus(), 1, 4);
}

}  // namespace qm::j2k
