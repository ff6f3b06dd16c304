// JPEG XL reading. A first pass over the file (no pixels) takes the header, the colour profile,
// the EXIF box and the number of shown frames; a second pass skips to the frame asked for and
// decodes it alone. The library applies the stored orientation and blends animation frames onto
// the canvas.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>  // the sRGB colour encoding

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codecs/coders/exif_read.h"
#include "codecs/jxl/jxl_codec.h"
#include "codecs/jxl/jxl_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {
namespace {

// Frames of one animation are counted only while their pixels together stay below this many
// times the global pixel limit, so that reading the last frame stays bounded.
constexpr int64_t kAnimationPixelFactor = 16;
constexpr size_t kExifChunk = 65536;

// What the first pass finds.
struct TJxlScan {
    JxlBasicInfo Info{};
    std::vector<uint8_t> Icc;   // the pixels' profile; empty for sRGB
    std::vector<uint8_t> Exif;  // the "Exif" box's content
    int Frames = 0;
    bool SrgbOutput = false;  // an XYB picture is asked for as sRGB
};

bool SameFourCc(const JxlBoxType type, const char* want) {
    return std::memcmp(type, want, 4) == 0;
}

// The encoded profile is sRGB-like: sRGB primaries and white point with the sRGB curve (or
// plain grey with it).
bool IsSrgbLike(const JxlColorEncoding& c) {
    const bool colourOk =
        c.color_space == JXL_COLOR_SPACE_GRAY ||
        (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB);
    return colourOk && c.white_point == JXL_WHITE_POINT_D65 &&
           c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// At the colour event: asks for sRGB output where an XYB picture was encoded from an sRGB-like
// space, and takes the profile of the pixels the decoder will give (none when that is sRGB).
bool TakeColour(JxlDecoder* dec, TJxlScan& scan) {
    JxlColorEncoding original{};
    const bool haveOriginal =
        JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           &original) == JXL_DEC_SUCCESS;
    scan.SrgbOutput = !scan.Info.uses_original_profile && haveOriginal && IsSrgbLike(original);
    if (scan.SrgbOutput) {
        JxlColorEncoding srgb{};
        JxlColorEncodingSetToSRGB(&srgb, scan.Info.num_color_channels == 1);
        if (JxlDecoderSetPreferredColorProfile(dec, &srgb) != JXL_DEC_SUCCESS) return false;
    }
    JxlColorEncoding data{};
    if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) ==
            JXL_DEC_SUCCESS &&
        IsSrgbLike(data)) {
        scan.Icc.clear();
        return true;
    }
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0 || size > (size_t(64) << 20)) {
        scan.Icc.clear();
        return true;  // a picture without a usable profile is still a picture
    }
    try {
        scan.Icc.resize(size);
    } catch (const std::exception&) {
        return false;
    }
    if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, scan.Icc.data(),
                                       size) != JXL_DEC_SUCCESS)
        scan.Icc.clear();
    return true;
}

std::string Describe(JxlDecoderStatus status) {
    return status == JXL_DEC_NEED_MORE_INPUT ? "the file is truncated" : "the data is damaged";
}

// Frames counted so far may be shown without passing the animation bound.
bool MayCountFrame(const TJxlScan& scan) {
    const int64_t pixels = int64_t(scan.Info.xsize) * scan.Info.ysize;
    const int64_t budget = ImgGlobalSettings().MaxPixels * kAnimationPixelFactor;
    return scan.Frames == 0 || (scan.Frames < kJxlMaxFrames && scan.Frames + 1 <= budget / pixels);
}

// The first pass. WithMetadata: the colour profile and the EXIF box too, not only the frames.
// EnforceLimit: a picture beyond the pixel limit stops the pass at its header.
bool Scan(const std::vector<uint8_t>& file, TJxlScan& scan, bool withMetadata, bool enforceLimit,
          std::string& error) {
    JxlDecoderPtr dec = JxlDecoderMake(nullptr);
    if (!dec) {
        error = "cannot start the decoder";
        return false;
    }
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_FRAME;
    if (withMetadata) events |= JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX;
    if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
        (withMetadata && JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(dec.get(), file.data(), file.size()) != JXL_DEC_SUCCESS) {
        error = "cannot start the decoder";
        return false;
    }
    JxlDecoderCloseInput(dec.get());

    bool inExif = false, exifDone = false;
    // Ends the EXIF box being collected: keeps the bytes written, or drops a box that outgrew
    // the bound.
    auto finishExif = [&](bool complete) {
        if (!inExif) return;
        const size_t left = JxlDecoderReleaseBoxBuffer(dec.get());
        scan.Exif.resize(complete ? scan.Exif.size() - left : 0);
        inExif = false;
        exifDone = true;
    };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        switch (status) {
            case JXL_DEC_BASIC_INFO:
                if (JxlDecoderGetBasicInfo(dec.get(), &scan.Info) != JXL_DEC_SUCCESS) {
                    error = "cannot read the header";
                    return false;
                }
                if (scan.Info.xsize == 0 || scan.Info.ysize == 0) {
                    error = "the picture has no pixels";
                    return false;
                }
                if (enforceLimit && !ImgSizeWithinLimit(scan.Info.xsize, scan.Info.ysize)) {
                    error = std::to_string(scan.Info.xsize) + " x " +
                            std::to_string(scan.Info.ysize) +
                            " pixels is more than the pixel limit";
                    return false;
                }
                break;
            case JXL_DEC_COLOR_ENCODING:
                if (!TakeColour(dec.get(), scan)) {
                    error = "cannot read the colour profile";
                    return false;
                }
                break;
            case JXL_DEC_FRAME:
                if (!MayCountFrame(scan)) return true;  // frames past the bound are not shown
                ++scan.Frames;
                break;
            case JXL_DEC_BOX: {
                finishExif(true);
                JxlBoxType type;
                if (!exifDone &&
                    JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) == JXL_DEC_SUCCESS &&
                    SameFourCc(type, "Exif")) {
                    try {
                        scan.Exif.assign(kExifChunk, 0);
                    } catch (const std::exception&) {
                        break;
                    }
                    if (JxlDecoderSetBoxBuffer(dec.get(), scan.Exif.data(), scan.Exif.size()) ==
                        JXL_DEC_SUCCESS)
                        inExif = true;
                }
                break;
            }
            case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
                const size_t left = JxlDecoderReleaseBoxBuffer(dec.get());
                const size_t used = scan.Exif.size() - left;
                const size_t grown = std::min(scan.Exif.size() * 2, kJxlMaxExif);
                if (grown <= scan.Exif.size()) {
                    inExif = false;
                    exifDone = true;
                    scan.Exif.clear();  // too large: left out
                    break;
                }
                try {
                    scan.Exif.resize(grown);
                } catch (const std::exception&) {
                    inExif = false;
                    exifDone = true;
                    scan.Exif.clear();
                    break;
                }
                if (JxlDecoderSetBoxBuffer(dec.get(), scan.Exif.data() + used, grown - used) !=
                    JXL_DEC_SUCCESS) {
                    error = "cannot read the EXIF box";
                    return false;
                }
                break;
            }
            case JXL_DEC_SUCCESS:
                finishExif(true);
                if (scan.Frames == 0) {
                    error = "the file shows no frame";
                    return false;
                }
                return true;
            default:
                if (inExif) finishExif(false);
                error = Describe(status);
                return false;
        }
    }
}

// Takes the EXIF box (a 4-byte offset to the TIFF header, then the block) into Params, with the
// orientation set to 1 since the pixels come upright.
void TakeExif(const std::vector<uint8_t>& box, TIOParams& params) {
    if (box.size() < 4) return;
    const uint32_t offset = (uint32_t(box[0]) << 24) | (uint32_t(box[1]) << 16) |
                            (uint32_t(box[2]) << 8) | uint32_t(box[3]);
    if (offset > box.size() - 4) return;
    const size_t start = 4 + size_t(offset);
    if (!ExifParseBlock(box.data() + start, box.size() - start, params, true)) return;
    if (params.ExifInfo.Orientation() != 1)
        params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
}

// The layout asked of the decoder and the bitmap it fills.
struct TLayout {
    JxlPixelFormat Format{};
    ImgPixelFormat Bitmap = imgUndefined;
    bool Alpha = false;
    bool Grey = false;
};

TLayout ChooseLayout(const JxlBasicInfo& info) {
    TLayout l;
    l.Alpha = info.alpha_bits > 0;
    l.Grey = info.num_color_channels == 1;
    const bool deep = info.bits_per_sample > 8 || info.exponent_bits_per_sample > 0;
    // Deep samples stay deep where the bitmap can hold them; alpha pictures are reduced to 8
    // bits by the decoder (one rounding).
    const bool wide = deep && !l.Alpha;
    l.Format.num_channels = (l.Grey ? 1u : 3u) + (l.Alpha ? 1u : 0u);
    l.Format.data_type = wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
    l.Format.endianness = JXL_LITTLE_ENDIAN;
    l.Format.align = 0;
    if (wide)
        l.Bitmap = l.Grey ? img16gray : imgRGB48;
    else
        l.Bitmap = l.Grey && !l.Alpha ? img8g : img24RGB;
    return l;
}

// Moves the decoder's interleaved rows into the bitmap (and its alpha plane), reporting per row.
bool FillBitmap(const std::vector<uint8_t>& px, const TLayout& l, int width, int height,
                TImgBitmap& bitmap, TProgressRec& progress, int64_t doneBefore) {
    const size_t channels = l.Format.num_channels;
    const size_t sampleBytes = l.Format.data_type == JXL_TYPE_UINT16 ? 2 : 1;
    const size_t rowBytes = size_t(width) * channels * sampleBytes;
    TImgBitmap* alpha = l.Alpha ? &bitmap.AlphaChannel() : nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = px.data() + size_t(y) * rowBytes;
        uint8_t* dst = bitmap.ScanLine(y);
        if (l.Bitmap == img16gray || l.Bitmap == imgRGB48 || l.Bitmap == img8g) {
            std::memcpy(dst, src, rowBytes);
        } else if (l.Grey) {  // grey and alpha
            uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[2 * x];
                a[x] = src[2 * x + 1];
            }
        } else {
            uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; x < width; ++x) {
                const uint8_t* s = src + size_t(x) * channels;
                dst[3 * x] = s[2];
                dst[3 * x + 1] = s[1];
                dst[3 * x + 2] = s[0];
                if (a) a[x] = s[3];
            }
        }
        progress.Report(doneBefore + y + 1);
        if (progress.Aborted()) return false;
    }
    return true;
}

// The second pass: a decoder that gives frames in order, kept between loads of one file so
// that frame k + 1 goes on from frame k.
struct TJxlFrameDecoder final : TImgReaderState {
    std::vector<uint8_t> File;  // the decoder reads from here
    TJxlScan Scan;
    JxlDecoderPtr Dec;
    std::unique_ptr<TJxlRunner> Runner;
    int Next = 0;  // the frame the decoder gives next

    // Creates the decoder over File; false when the library refuses.
    bool Start() {
        Dec = JxlDecoderMake(nullptr);
        Runner = std::make_unique<TJxlRunner>(int64_t(Scan.Info.xsize) * Scan.Info.ysize);
        if (!Dec ||
            JxlDecoderSubscribeEvents(Dec.get(), JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
                JXL_DEC_SUCCESS ||
            JxlDecoderSetKeepOrientation(Dec.get(), JXL_FALSE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetUnpremultiplyAlpha(Dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
            (Runner->Active() &&
             JxlDecoderSetParallelRunner(Dec.get(), JxlThreadParallelRunner, Runner->Opaque()) !=
                 JXL_DEC_SUCCESS) ||
            JxlDecoderSetInput(Dec.get(), File.data(), File.size()) != JXL_DEC_SUCCESS)
            return false;
        JxlDecoderCloseInput(Dec.get());
        Next = 0;
        return true;
    }

    // Frame Index (not before Next) into Bitmap; false (abort flag set) on failure, after which
    // the decoder cannot go on.
    bool Decode(int index, TImgBitmap& bitmap, TProgressRec& progress);
};

bool TJxlFrameDecoder::Decode(int index, TImgBitmap& bitmap, TProgressRec& progress) {
    const int width = static_cast<int>(Scan.Info.xsize);
    const int height = static_cast<int>(Scan.Info.ysize);
    const TLayout layout = ChooseLayout(Scan.Info);
    JxlDecoderSkipFrames(Dec.get(), static_cast<size_t>(index - Next));
    Next = index + 1;

    const size_t expected = size_t(width) * size_t(height) * layout.Format.num_channels *
                            (layout.Format.data_type == JXL_TYPE_UINT16 ? 2 : 1);
    std::vector<uint8_t> pixels;
    progress.SetTotal(int64_t(height) * 2);
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(Dec.get());
        if (status == JXL_DEC_COLOR_ENCODING) {
            if (Scan.SrgbOutput) {
                JxlColorEncoding srgb{};
                JxlColorEncodingSetToSRGB(&srgb, Scan.Info.num_color_channels == 1);
                if (JxlDecoderSetPreferredColorProfile(Dec.get(), &srgb) != JXL_DEC_SUCCESS) {
                    progress.Abort("JXL: cannot ask for sRGB output");
                    return false;
                }
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(Dec.get(), &layout.Format, &size) != JXL_DEC_SUCCESS ||
                size != expected) {
                progress.Abort("JXL: unexpected output size");
                return false;
            }
            try {
                pixels.resize(size);
            } catch (const std::exception&) {
                progress.Abort("JXL: not enough memory for the picture");
                return false;
            }
            if (JxlDecoderSetImageOutBuffer(Dec.get(), &layout.Format, pixels.data(), size) !=
                JXL_DEC_SUCCESS) {
                progress.Abort("JXL: cannot set the output buffer");
                return false;
            }
            progress.Report(height / 2);
            if (progress.Aborted()) return false;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break;
        } else {
            progress.Abort("JXL: " + (status == JXL_DEC_SUCCESS ? std::string("frame not found")
                                                                : Describe(status)));
            return false;
        }
    }
    if (pixels.size() != expected) {
        progress.Abort("JXL: the frame has no pixels");
        return false;
    }
    progress.Report(height);
    if (progress.Aborted()) return false;

    // A bitmap of the same size and format keeps its alpha plane through Allocate: drop it so that
    // only this picture's alpha remains.
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(width, height, layout.Bitmap)) {
        progress.Abort("JXL: cannot allocate the image");
        return false;
    }
    bitmap.IccProfile() = Scan.Icc;
    if (!FillBitmap(pixels, layout, width, height, bitmap, progress, height)) {
        bitmap.MakeEmpty();
        return false;
    }
    return true;
}

// Reads the file and its first pass into a new decoder state and sets Params; nullptr (abort flag
// set) when the file cannot be read, or for a parameter read (Params set all the same).
std::unique_ptr<TJxlFrameDecoder> Open(TImgStream& stream, TIOParams& params,
                                       TProgressRec& progress, bool paramsOnly,
                                       TJxlFrameDecoder* kept) {
    auto d = std::make_unique<TJxlFrameDecoder>();
    if (!JxlReadAll(stream, d->File, progress)) return nullptr;
    // The same bytes as the kept state's: its first pass holds for this file too.
    const bool same = kept && kept->File == d->File;
    if (same) {
        d->Scan = kept->Scan;
    } else {
        std::string error;
        if (!Scan(d->File, d->Scan, true, !paramsOnly, error)) {
            progress.Abort("JXL: " + error);
            return nullptr;
        }
    }
    const TJxlScan& scan = d->Scan;
    if (scan.Info.xsize > uint32_t(INT32_MAX) || scan.Info.ysize > uint32_t(INT32_MAX)) {
        progress.Abort("JXL: the picture is too large");
        return nullptr;
    }
    const int width = static_cast<int>(scan.Info.xsize);
    const int height = static_cast<int>(scan.Info.ysize);
    SetReadSize(params, width, height);
    SetReadResolution(params);
    params.SetImageCount(scan.Frames);
    params.BitsPerSample = static_cast<int>(scan.Info.bits_per_sample);
    params.SamplesPerPixel = static_cast<int>(ChooseLayout(scan.Info).Format.num_channels);
    params.IccProfile = scan.Icc;
    // Lossless files keep the original colour space (lossy ones are coded in XYB), so a file
    // kept in its format is written lossless when it was coded without XYB.
    params.JxlLossless = scan.Info.uses_original_profile;
    TakeExif(scan.Exif, params);
    if (paramsOnly) return nullptr;

    const int index = params.ImageIndex;
    if (index < 0 || index >= scan.Frames) {
        progress.Abort("JXL: there is no frame " + std::to_string(index + 1) + " (the file has " +
                       std::to_string(scan.Frames) + ")");
        return nullptr;
    }
    if (!ImgSizeWithinLimit(width, height)) {
        progress.Abort("JXL: " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is more than the pixel limit");
        return nullptr;
    }
    return d;
}

}  // namespace

void JxlReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    std::unique_ptr<TJxlFrameDecoder> d = Open(stream, params, progress, paramsOnly, nullptr);
    if (!d) return;
    if (!d->Start()) {
        progress.Abort("JXL: cannot start the decoder");
        return;
    }
    d->Decode(params.ImageIndex, bitmap, progress);
}

void JxlReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool paramsOnly,
                      std::unique_ptr<TImgReaderState>& state) {
    auto* kept = dynamic_cast<TJxlFrameDecoder*>(state.get());
    std::unique_ptr<TJxlFrameDecoder> d = Open(stream, params, progress, paramsOnly, kept);
    if (!d) return;
    const int index = params.ImageIndex;
    if (kept && kept->Dec && kept->File == d->File && index >= kept->Next) {
        d.reset();  // go on with the kept decoder
    } else {
        state.reset();
        if (!d->Start()) {
            progress.Abort("JXL: cannot start the decoder");
            return;
        }
        kept = d.get();
        state = std::move(d);
    }
    if (!kept->Decode(index, bitmap, progress)) state.reset();
}

int JxlCountFrames(TImgStream& stream) {
    bool aborted = false;
    TProgressRec quiet;
    quiet.Aborting = &aborted;
    std::vector<uint8_t> file;
    const int64_t start = stream.Position();
    const bool read = JxlReadAll(stream, file, quiet);
    stream.Seek(start);
    if (!read) return 0;
    TJxlScan scan;
    std::string error;
    return Scan(file, scan, false, false, error) ? scan.Frames : 0;
}

}  // namespace qm
