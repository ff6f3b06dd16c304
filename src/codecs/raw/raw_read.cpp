// Camera raw reading on LibRaw (the thread-safe build): the library reads the file through our
// stream, the sizes are checked against the pixel limit before anything is unpacked, then either
// the embedded JPEG preview is decoded or the sensor data is developed.
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/raw/raw_codec.h"
#include "codecs/tiff/tiff_ifd.h"
#include "io/exif_fields.h"
#include "io/limits.h"
#include "io/read_params.h"
#include "proc/rotate.h"

namespace qm {
namespace {

// Short English text of a LibRaw return code.
std::string ReasonOf(int code) {
    switch (code) {
        case LIBRAW_FILE_UNSUPPORTED:
            return "RAW: unsupported camera or file";
        case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
            return "RAW: no such image in the file";
        case LIBRAW_OUT_OF_ORDER_CALL:
            return "RAW: internal call order error";
        case LIBRAW_NO_THUMBNAIL:
            return "RAW: no preview in the file";
        case LIBRAW_UNSUPPORTED_THUMBNAIL:
            return "RAW: unsupported preview";
        case LIBRAW_INPUT_CLOSED:
            return "RAW: input closed";
        case LIBRAW_NOT_IMPLEMENTED:
            return "RAW: not implemented for this file";
        case LIBRAW_UNSUFFICIENT_MEMORY:
            return "RAW: out of memory";
        case LIBRAW_DATA_ERROR:
            return "RAW: damaged data";
        case LIBRAW_IO_ERROR:
            return "RAW: file is truncated";
        case LIBRAW_CANCELLED_BY_CALLBACK:
            return "RAW: cancelled";
        case LIBRAW_BAD_CROP:
            return "RAW: bad crop box";
        case LIBRAW_TOO_BIG:
            return "RAW: image too large";
        case LIBRAW_MEMPOOL_OVERFLOW:
            return "RAW: too many memory blocks";
        default:
            return "RAW: cannot read the file (code " + std::to_string(code) + ")";
    }
}

// What the library's callbacks report back.
struct TCallbackState {
    TProgressRec* Progress = nullptr;
    bool DataError = false;
};

int OnProgress(void* data, LibRaw_progress stage, int /*iteration*/, int /*expected*/) {
    auto* st = static_cast<TCallbackState*>(data);
    if (st->Progress->Aborted()) return 1;  // a non-zero answer cancels the library's work
    // The stages are bits in processing order: their position gives a rough percentage.
    int bit = 0;
    for (unsigned s = static_cast<unsigned>(stage); s > 1; s >>= 1) ++bit;
    st->Progress->Report(std::min(bit, 19));
    return 0;
}
void OnDataError(void* data, const char* /*file*/, const int /*offset*/) {
    static_cast<TCallbackState*>(data)->DataError = true;
}
void OnMemError(void* data, const char* /*file*/, const char* /*where*/) {
    static_cast<TCallbackState*>(data)->DataError = true;
}

// The file as the library reads it: a window of our stream, read through a buffer. Positions
// outside the file are clamped to it, as the library's own memory source does.
class TRawSource final : public LibRaw_abstract_datastream {
  public:
    TRawSource(TImgStream& stream, int64_t size) : s_(stream), size_(size) {}
    int valid() override { return 1; }
    int read(void* ptr, size_t itemSize, size_t count) override {
        if (itemSize == 0 || count == 0) return 0;
        // Never more than the file holds (damaged data may ask for absurd counts).
        count = std::min<size_t>(count, static_cast<size_t>(size_) / itemSize + 1);
        const int64_t got = s_.Read(ptr, static_cast<int64_t>(itemSize * count));
        return got > 0 ? static_cast<int>(got / static_cast<int64_t>(itemSize)) : 0;
    }
    int seek(INT64 offset, int whence) override {
        const int64_t base = whence == SEEK_CUR ? s_.Position() : whence == SEEK_END ? size_ : 0;
        const int64_t to = std::clamp<int64_t>(offset, -size_ - 1, size_ + 1) + base;
        return s_.Seek(std::clamp<int64_t>(to, 0, size_)) ? 0 : -1;
    }
    INT64 tell() override { return s_.Position(); }
    INT64 size() override { return size_; }
    int get_char() override {
        uint8_t c = 0;
        return s_.Read(&c, 1) == 1 ? c : -1;
    }
    char* gets(char* str, int sz) override {
        if (sz < 1) return nullptr;
        int n = 0;
        while (n < sz - 1) {
            const int c = get_char();
            if (c < 0) break;
            str[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        str[n] = 0;
        return n > 0 ? str : nullptr;
    }
    // One number (the library asks for "%d" or "%f" items); the position moves past it as the
    // library's memory source moves.
    int scanf_one(const char* fmt, void* val) override {
        if (std::strpbrk(fmt, "s[")) return 0;  // strings could overrun the caller's buffer
        const int64_t at = s_.Position();
        char buf[33] = {};
        const int64_t n = s_.Read(buf, 32);
        if (n <= 0) return 0;
        const int res = std::sscanf(buf, fmt, val);
        int64_t k = 0;
        if (res > 0) {
            while (at + k < size_ && k < n) {
                ++k;
                const char c = k < n ? buf[k] : 0;
                if (c == 0 || c == ' ' || c == '\t' || c == '\n' || k > 24) break;
            }
        }
        s_.Seek(at + k);
        return res;
    }
    int eof() override { return s_.Position() >= size_; }
    void* make_jas_stream() override { return nullptr; }

  private:
    TImgStream& s_;
    int64_t size_;
};

// The library object with its callbacks silenced (they print to stderr by default).
struct TSession {
    LibRaw Raw{LIBRAW_OPIONS_NO_DATAERR_CALLBACK};
    TCallbackState State;
    explicit TSession(TProgressRec& progress) {
        State.Progress = &progress;
        Raw.set_dataerror_handler(OnDataError, &State);
        Raw.set_memerror_handler(OnMemError, &State);
        Raw.set_progress_handler(OnProgress, &State);
    }
};

bool Fail(TProgressRec& progress, int code) {
    progress.Abort(ReasonOf(code));
    return false;
}

// The picture's upright size for a stored Width x Height and LibRaw's flip code.
void UprightSize(int flip, int width, int height, int& w, int& h) {
    const bool swap = (flip & 4) != 0;
    w = swap ? height : width;
    h = swap ? width : height;
}

// LibRaw's flip code (bit 0 mirror left-right, bit 1 mirror top-bottom, bit 2 transpose first)
// as an EXIF orientation.
int OrientationOfFlip(int flip) {
    switch (flip & 7) {
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 3;
        case 4:
            return 5;
        case 5:
            return 8;
        case 6:
            return 6;
        case 7:
            return 7;
        default:
            return 1;
    }
}

// ---- EXIF ----

// The main directory tags of a raw file's first TIFF directory that describe the photograph
// (the rest are the raw data's own: DNG colour tags, private blocks).
bool KeepMainTag(uint16_t tag) {
    return tag < 50000;
}

void SetTextIf(TImgExifInfo& e, TImgExifDir dir, uint16_t tag, const char* text) {
    if (text && *text) e.SetText(dir, tag, text);
}

// The EXIF values LibRaw parsed, for files whose structure our EXIF reader does not read.
void ExifFromLibRaw(const libraw_data_t& d, TIOParams& params) {
    TImgExifInfo& e = params.ExifInfo;
    SetTextIf(e, edMain, 271, d.idata.make);
    SetTextIf(e, edMain, 272, d.idata.model);
    SetTextIf(e, edMain, 315, d.other.artist);
    SetTextIf(e, edMain, 270, d.other.desc);
    if (d.other.shutter > 0) e.SetRational(edExif, 33434, d.other.shutter);
    if (d.other.aperture > 0) e.SetRational(edExif, 33437, d.other.aperture);
    if (d.other.iso_speed > 0 && d.other.iso_speed < 65536)
        e.SetShort(edExif, 34855, static_cast<uint16_t>(std::lround(d.other.iso_speed)));
    if (d.other.focal_len > 0) e.SetRational(edExif, 37386, d.other.focal_len);
    SetTextIf(e, edExif, 42036, d.lens.Lens);
    if (d.other.timestamp > 0) {
        std::tm tm{};
        const time_t t = d.other.timestamp;
        if (localtime_r(&t, &tm)) {  // the library made it from local time
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
            e.SetText(edExif, 36867, buf);
        }
    }
    const libraw_gps_info_t& g = d.other.parsed_gps;
    if (g.gpsparsed && (g.latref == 'N' || g.latref == 'S') &&
        (g.longref == 'E' || g.longref == 'W')) {
        auto degrees = [](const float v[3]) { return v[0] + v[1] / 60.0 + v[2] / 3600.0; };
        e.SetText(edGps, 1, std::string(1, g.latref));
        e.SetRational(edGps, 2, degrees(g.latitude));
        e.SetText(edGps, 3, std::string(1, g.longref));
        e.SetRational(edGps, 4, degrees(g.longitude));
    }
    params.ExifPresent = !e.Empty();
}

// The EXIF of the raw file: the TIFF-structured ones are read with our own EXIF reader (all their
// fields, GPS included), the others get what LibRaw parsed. The picture is handed on upright.
void ReadExif(TImgStream& file, const libraw_data_t& d, TIOParams& params) {
    params.ResetInfo(kResetExif);
    bool walked = false;
    try {
        TTiffHeader header;
        std::string reason;
        file.Seek(0);
        if (TiffReadHeader(file, header, reason) && !header.Big) {
            TImgTIFFIFDReader main(file, header);
            if (main.Load(header.FirstIfd)) {
                ExifReadDirectories(file, main, params);
                walked = true;
            }
        }
    } catch (const std::exception&) {
        walked = false;  // damaged EXIF never fails the picture
    }
    if (walked) {
        std::erase_if(params.ExifInfo.Dirs[edMain],
                      [](const TImgExifTag& t) { return !KeepMainTag(t.Tag); });
        params.ExifPresent = !params.ExifInfo.Empty();
    } else {
        params.ResetInfo(kResetExif);
        ExifFromLibRaw(d, params);
    }
    if (params.ExifPresent && params.ExifInfo.Has(edMain, kExifTagOrientation))
        params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
}

// ---- the two ways of making the picture ----

// Decodes the embedded JPEG preview, turned upright, when it is large enough for the caller and
// has the developed picture's shape. False (nothing set) when it cannot be used.
bool ReadPreview(TSession& s, size_t fileSize, TImgBitmap& bitmap, const TIOParams& params,
                 int devWidth, int devHeight) {
    libraw_data_t& d = s.Raw.imgdata;
    const int flip = d.sizes.flip;
    // The size the file's tags give, where they give one, rules out a small preview before it is
    // read.
    int pw = 0, ph = 0;
    UprightSize(flip, d.thumbnail.twidth, d.thumbnail.theight, pw, ph);
    if (pw > 0 && ph > 0 && (pw < params.RawWantedWidth || ph < params.RawWantedHeight))
        return false;
    // A preview that claims more than the file holds, or more pixels than we take, is not read.
    if (d.thumbnail.tlength > fileSize ||
        (pw > 0 && ph > 0 && !ImgSizeWithinLimit(d.thumbnail.twidth, d.thumbnail.theight)))
        return false;
    if (s.Raw.unpack_thumb() != LIBRAW_SUCCESS || d.thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG ||
        !d.thumbnail.thumb || d.thumbnail.tlength == 0)
        return false;
    TMemoryStream jpeg(d.thumbnail.thumb, d.thumbnail.tlength);
    TIOParams jp;
    jp.ReadMetadata = false;
    TLocalProgress local;
    TImgBitmap preview;
    JpegReadImage(jpeg, preview, jp, local.rec, true);
    if (local.aborted) return false;
    UprightSize(flip, jp.Width, jp.Height, pw, ph);
    if (pw < params.RawWantedWidth || ph < params.RawWantedHeight || pw <= 0 || ph <= 0)
        return false;
    // The preview may be cropped or padded differently from the sensor picture.
    const double devAspect = double(devWidth) / devHeight, aspect = double(pw) / ph;
    if (std::fabs(aspect / devAspect - 1.0) > 0.02) return false;
    jpeg.Seek(0);
    JpegReadImage(jpeg, preview, jp, local.rec, false);
    if (local.aborted || preview.IsEmpty() || preview.PixelFormat() != img24RGB) return false;
    OrientUpright(preview, OrientationOfFlip(flip));
    bitmap.RemoveAlphaChannel(false);
    bitmap.Assign(preview);
    return true;
}

// Demosaics and colour-converts the sensor data into Bitmap (8 or 16 bits).
bool Develop(TSession& s, TImgBitmap& bitmap, TProgressRec& progress) {
    int rc = s.Raw.unpack();
    if (rc != LIBRAW_SUCCESS) return Fail(progress, rc);
    if (progress.Aborted()) return false;
    // Sensor data that ended early or could not be decoded would give a picture with made-up parts.
    if (s.State.DataError || s.Raw.error_count() > 0) {
        progress.Abort("RAW: file is truncated or damaged");
        return false;
    }
    rc = s.Raw.dcraw_process();
    if (rc != LIBRAW_SUCCESS) return Fail(progress, rc);
    if (progress.Aborted()) return false;
    int w = 0, h = 0, colors = 0, bps = 0;
    s.Raw.get_mem_image_format(&w, &h, &colors, &bps);
    if (!ImgSizeWithinLimit(w, h)) {
        progress.Abort("RAW: image too large");
        return false;
    }
    if ((colors != 1 && colors != 3) || (bps != 8 && bps != 16)) {
        progress.Abort("RAW: unsupported output layout");
        return false;
    }
    int err = 0;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> img(
        s.Raw.dcraw_make_mem_image(&err), LibRaw::dcraw_clear_mem);
    if (!img) return Fail(progress, err != 0 ? err : LIBRAW_UNSUFFICIENT_MEMORY);
    if (img->type != LIBRAW_IMAGE_BITMAP || img->width != w || img->height != h ||
        img->colors != colors || img->bits != bps ||
        img->data_size != static_cast<unsigned>(w) * h * colors * (bps / 8)) {
        progress.Abort("RAW: unexpected output layout");
        return false;
    }
    const ImgPixelFormat format =
        colors == 1 ? (bps == 16 ? img16gray : img8g) : (bps == 16 ? imgRGB48 : img24RGB);
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(w, h, format)) {
        progress.Abort("RAW: cannot allocate the image");
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(w) * colors * (bps / 8);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = img->data + rowBytes * y;
        uint8_t* dst = bitmap.ScanLine(y);
        if (format == img24RGB) {
            for (int x = 0; x < w; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else if (bps == 16) {
            // The library's words are in host order; the bitmap's are little-endian.
            for (size_t i = 0; i < rowBytes; i += 2) {
                uint16_t v = 0;
                std::memcpy(&v, src + i, 2);
                dst[i] = static_cast<uint8_t>(v & 0xFF);
                dst[i + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    }
    return true;
}

void ReadRaw(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly) {
    params.RawPathUsed.clear();
    const int64_t size = stream.Remaining();
    if (size < 16) {
        progress.Abort("RAW: file is truncated");
        return;
    }
    // Only what is needed is read: the structure for the parameters, the preview for the fast
    // path, the sensor data when developing.
    TSubStream window(stream, stream.Position(), size);
    TBufferedReadStream file(window, 64 << 10);
    TRawSource source(file, size);
    auto session = std::make_unique<TSession>(progress);
    libraw_output_params_t& op = session->Raw.imgdata.params;
    op.use_camera_wb = 1;  // the library falls back to daylight when the file has no balance
    op.output_color = 1;   // sRGB
    op.user_qual = 3;      // AHD
    op.no_auto_bright = 1;
    op.output_bps = params.NativePixelFormat ? 16 : 8;
    // The library's own limit on its raw buffers, from the pixel limit (16-bit samples, 4 of them
    // for the unpacked colour image).
    const int64_t maxMb = ImgGlobalSettings().MaxPixels * 8 / (1 << 20);
    op.max_raw_memory_mb = static_cast<unsigned>(std::clamp<int64_t>(maxMb, 64, 2048));

    progress.SetTotal(20);
    int rc = session->Raw.open_datastream(&source);
    if (rc != LIBRAW_SUCCESS) {
        Fail(progress, rc);
        return;
    }
    libraw_data_t& d = session->Raw.imgdata;
    if (d.idata.raw_count == 0 && !d.idata.dng_version && d.sizes.raw_width == 0) {
        Fail(progress, LIBRAW_FILE_UNSUPPORTED);
        return;
    }
    // The sensor and the picture made from it must stay within the pixel limit before anything
    // is unpacked.
    if (!ImgSizeWithinLimit(d.sizes.raw_width, d.sizes.raw_height) ||
        !ImgSizeWithinLimit(d.sizes.width, d.sizes.height)) {
        progress.Abort("RAW: image too large");
        return;
    }
    int devWidth = 0, devHeight = 0;
    UprightSize(d.sizes.flip, d.sizes.width, d.sizes.height, devWidth, devHeight);

    params.SetImageCount(1);
    params.BitsPerSample = op.output_bps;
    params.SamplesPerPixel = d.idata.colors == 1 ? 1 : 3;
    params.IccProfile.clear();
    SetReadResolution(params);
    if (params.ReadMetadata) {
        const int64_t at = file.Position();
        ReadExif(file, d, params);
        file.Seek(at);
    }
    if (paramsOnly) {
        // The developed size, with the pixel aspect and the stored turn applied.
        if (session->Raw.adjust_sizes_info_only() == LIBRAW_SUCCESS) {
            devWidth = d.sizes.iwidth;
            devHeight = d.sizes.iheight;
        }
        SetReadSize(params, devWidth, devHeight);
        return;
    }
    if (params.RawUsePreview && params.RawWantedWidth > 0 && params.RawWantedHeight > 0 &&
        ReadPreview(*session, static_cast<size_t>(size), bitmap, params, devWidth, devHeight)) {
        params.RawPathUsed = "preview";
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        // The picture stands for the developed one: the original size is that one's, as for a
        // JPEG decoded reduced.
        params.Width = bitmap.Width();
        params.Height = bitmap.Height();
        params.OriginalWidth = devWidth;
        params.OriginalHeight = devHeight;
    } else {
        if (!Develop(*session, bitmap, progress)) return;
        params.RawPathUsed = "developed";
        SetReadSize(params, bitmap.Width(), bitmap.Height());
    }
    progress.Report(20);
}

}  // namespace

void RawReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    try {
        ReadRaw(stream, bitmap, params, progress, paramsOnly);
    } catch (const std::bad_alloc&) {
        progress.Abort("RAW: out of memory");
    } catch (const std::exception&) {
        progress.Abort("RAW: cannot read the file");
    } catch (...) {
        progress.Abort("RAW: cannot read the file");
    }
}

}  // namespace qm
