/*
 * Serves the library from a TImgStream through reader callbacks that show the bytes from Base on
 * as a file starting at 0, and opens a context on such a source after initialising the library
 * once.
 */
#include "codecs/heif/heif_lib.h"

namespace qm::heif {
namespace {

int64_t GetPosition(void* user) {
    auto* s = static_cast<TReadSource*>(user);
    // Positions are relative to Base: with Base 100 and the stream at 140, the library sees 40.
    return s->Stream->Position() - s->Base;
}

int Read(void* data, size_t size, void* user) {
    auto* s = static_cast<TReadSource*>(user);
    // A size beyond the int64_t range is refused rather than cast to a negative count.
    if (size > static_cast<uint64_t>(INT64_MAX)) return 1;
    return s->Stream->ReadExact(data, static_cast<int64_t>(size)) ? 0 : 1;
}

int Seek(int64_t position, void* user) {
    auto* s = static_cast<TReadSource*>(user);
    // Seeking to exactly Size, the end, is allowed.
    if (position < 0 || position > s->Size) return 1;
    return s->Stream->Seek(s->Base + position) ? 0 : 1;
}

heif_reader_grow_status WaitForFileSize(int64_t target, void* user) {
    auto* s = static_cast<TReadSource*>(user);
    // The whole source is already present, so any size up to Size counts as reached.
    return target > s->Size ? heif_reader_grow_status_size_beyond_eof
                            : heif_reader_grow_status_size_reached;
}

heif_reader MakeReader() {
    heif_reader r{};
    r.reader_api_version = 1;
    r.get_position = GetPosition;
    r.read = Read;
    r.seek = Seek;
    r.wait_for_file_size = WaitForFileSize;
    return r;
}

}  // namespace

void EnsureInit() {
    // A function-local static runs heif_init only on first use, once even across threads.
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

TContext OpenContext(TReadSource& source, int maxSide, std::string& why) {
    EnsureInit();
    TContext ctx(heif_context_alloc());
    if (!ctx) {
        why = "HEIF: cannot create the decoder";
        return nullptr;
    }
    if (maxSide > 0) heif_context_set_maximum_image_size_limit(ctx.get(), maxSide);
    // One shared callback table; each open passes its own source as the user pointer.
    static const heif_reader reader = MakeReader();
    const heif_error e = heif_context_read_from_reader(ctx.get(), &reader, &source, nullptr);
    if (e.code != heif_error_Ok) {
        why = Reason("cannot read the file", e);
        return nullptr;
    }
    return ctx;
}

std::string Reason(const char* what, const heif_error& e) {
    std::string r = std::string("HEIF: ") + what;
    if (e.message && *e.message) r += std::string(": ") + e.message;
    return r;
}

}  // namespace qm::heif
