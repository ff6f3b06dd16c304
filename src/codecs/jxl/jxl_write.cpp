// JPEG XL writing: one frame from a bitmap (lossless or lossy), or a JPEG file recompressed with
// the data that rebuilds it.
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "codecs/coders/exif_write.h"
#include "codecs/jxl/jxl_codec.h"
#include "codecs/jxl/jxl_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

// Size of the reusable output buffer in Drain (64 KiB); a larger image needs several passes, not a
// larger buffer.
constexpr size_t kOutChunk = 1 << 16;

// The interleaved samples handed to the encoder.
struct TSource {
    std::vector<uint8_t> Samples;
    // Channel count, sample type, little-endian order and no row alignment, which
    // JxlEncoderAddImageFrame uses to read Samples.
    JxlPixelFormat Format{};
    bool Grey = false;
    bool Alpha = false;
    bool Wide = false;  // 16 bits per sample
};

// Stores V low byte first, to match the JXL_LITTLE_ENDIAN order declared in Format.
void PutWord(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Builds the encoder's samples from Bitmap: grey and 16-bit layouts are kept, everything else
// goes through 24-bit colour; the alpha plane becomes the last channel (scaled to 16 bits when
// the colour is).
bool MakeSource(const TImgBitmap& bitmap, TSource& src) {
    const ImgPixelFormat f = bitmap.PixelFormat();
    const TImgBitmap* alpha = bitmap.AlphaChannelOrNone();
    const int width = bitmap.Width(), height = bitmap.Height();
    // An alpha plane of another size than the bitmap is ignored and the picture is written without
    // alpha.
    src.Alpha = alpha != nullptr && alpha->Width() == width && alpha->Height() == height;
    src.Grey = f == img8g || f == img16gray;
    src.Wide = f == img16gray || f == imgRGB48;
    const TImgBitmap* colour = &bitmap;
    TImgBitmap converted;
    // Grey, 48-bit and 24-bit pixels are read as stored; any other format is first converted to
    // 24-bit in a local bitmap.
    if (!src.Grey && f != imgRGB48 && f != img24RGB) {
        converted.AssignImage(bitmap);
        converted.SetPixelFormat(img24RGB);
        // A failed or incomplete conversion makes the caller abort with "cannot convert the
        // picture".
        if (converted.IsEmpty() || converted.PixelFormat() != img24RGB) return false;
        colour = &converted;
    }
    const size_t colourChannels = src.Grey ? 1 : 3;
    const size_t channels = colourChannels + (src.Alpha ? 1 : 0);
    const size_t sampleBytes = src.Wide ? 2 : 1;
    src.Format = {static_cast<uint32_t>(channels), src.Wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                  JXL_LITTLE_ENDIAN, 0};
    // For example, 100 x 50 pixels of 8-bit colour with alpha take 100 * 50 * 4 * 1 = 20000 bytes;
    // a failed allocation throws, and JxlWriteImage reports it as lack of memory.
    src.Samples.resize(size_t(width) * size_t(height) * channels * sampleBytes);
    const size_t pixelBytes = channels * sampleBytes;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = colour->ScanLine(y);
        const uint8_t* a = src.Alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* d = src.Samples.data() + size_t(y) * size_t(width) * pixelBytes;
        for (int x = 0; x < width; ++x, d += pixelBytes) {
            if (src.Wide) {
                // 16-bit colour samples are copied unchanged, with no byte swap or channel
                // reordering, unlike the 8-bit colour path below.
                std::memcpy(d, s + size_t(x) * colourChannels * 2, colourChannels * 2);
                // The alpha plane has 8 bits, and multiplying by 257 spreads it over 16 bits: 255
                // becomes 65535 and 128 becomes 32896.
                if (a) PutWord(d + colourChannels * 2, static_cast<uint16_t>(a[x] * 257));
            } else {
                if (src.Grey) {
                    d[0] = s[x];
                } else {  // blue, green, red to red, green, blue
                    d[0] = s[3 * x + 2];
                    d[1] = s[3 * x + 1];
                    d[2] = s[3 * x];
                }
                if (a) d[colourChannels] = a[x];
            }
        }
    }
    return true;
}

// Runs the encoder to its end, writing its output to Stream.
bool Drain(JxlEncoder* enc, TImgStream& stream, TProgressRec& progress) {
    std::vector<uint8_t> chunk(kOutChunk);
    for (;;) {
        uint8_t* next = chunk.data();
        size_t avail = chunk.size();
        // The call advances Next and shrinks Avail by the bytes it writes, so Produced is what
        // this pass filled; the encoder reports it needs more output until it is done.
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
        const int64_t produced = static_cast<int64_t>(chunk.size() - avail);
        if (status == JXL_ENC_ERROR) {
            progress.Abort("JXL: the encoder failed (error " +
                           std::to_string(static_cast<int>(JxlEncoderGetError(enc))) + ")");
            return false;
        }
        // The bytes are written before the status is tested, so the last chunk, which comes with
        // JXL_ENC_SUCCESS, is not lost.
        if (produced > 0 && stream.Write(chunk.data(), produced) != produced) {
            progress.AbortIo("JXL: cannot write the file", stream.WriteError());
            return false;
        }
        if (status == JXL_ENC_SUCCESS) return true;
    }
}

// The EXIF box of Params: a 4-byte offset (0) then the TIFF block, with orientation 1 since the
// pixels are written as they are shown.
std::vector<uint8_t> ExifBox(TIOParams& params) {
    if (!params.ExifPresent) return {};
    // The orientation is set to 1 only while the block is built, and the saved EXIF data is put
    // back afterwards, so Params leaves this function as it came in.
    const TImgExifInfo saved = params.ExifInfo;
    if (params.ExifInfo.Orientation() != 1)
        params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
    std::vector<uint8_t> block = ExifBuildBlock(params, false);
    params.ExifInfo = saved;
    if (block.empty()) return {};
    // The four leading zero bytes are the box's offset to the TIFF header; zero means it follows
    // at once.
    block.insert(block.begin(), 4, 0);
    return block;
}

// The frame size of a JPEG file from its SOF marker; false when no marker sequence leads to one.
bool JpegFrameSize(const std::vector<uint8_t>& jpeg, int& width, int& height) {
    // Scanning starts after the 2-byte start marker; each segment is 0xFF, a marker byte and a
    // 2-byte big-endian length that counts itself but not the marker.
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) return false;
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (len < 2 || i + 2 + len > jpeg.size()) return false;
        // Markers 0xC0 to 0xCF are frame headers except 0xC4, 0xC8 and 0xCC, which are other
        // segments.
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (len < 7) return false;
            // After the length comes a precision byte at I + 4, then the height and the width; Len
            // >= 7 keeps I + 8 inside the segment.
            height = (jpeg[i + 5] << 8) | jpeg[i + 6];
            width = (jpeg[i + 7] << 8) | jpeg[i + 8];
            return true;
        }
        // Reaching the scan data or the end marker without a frame header means there is no size
        // to read.
        if (marker == 0xDA || marker == 0xD9) return false;
        i += 2 + len;
    }
    return false;
}

int ClampEffort(int effort) {
    return std::clamp(effort, 1, 9);
}

}  // namespace

float JxlDistanceFromQuality(int quality) {
    const float q = static_cast<float>(std::clamp(quality, 1, 100));
    // The two pieces meet at quality 30 with distance 6.4. Quality 90 gives 0.1 + 10 * 0.09 = 1.0,
    // quality 100 gives 0.1, and quality 1 gives about 23.9.
    if (q >= 30) return 0.1f + (100 - q) * 0.09f;
    return 53.0f / 3000.0f * q * q - 23.0f / 20.0f * q + 25.0f;
}

void JxlWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("JXL: nothing to write");
        return;
    }
    progress.SetTotal(4);
    TSource src;
    // Only MakeSource's allocations are expected to throw here; they are turned into an abort
    // instead of leaving the function by exception.
    try {
        if (!MakeSource(bitmap, src)) {
            progress.Abort("JXL: cannot convert the picture");
            return;
        }
    } catch (const std::exception&) {
        progress.Abort("JXL: not enough memory for the picture");
        return;
    }
    progress.Report(1);
    if (progress.Aborted()) return;

    const int width = bitmap.Width(), height = bitmap.Height();
    JxlEncoderPtr enc = JxlEncoderMake(nullptr);
    TJxlRunner runner(int64_t(width) * height);
    if (!enc ||
        (runner.Active() && JxlEncoderSetParallelRunner(enc.get(), JxlThreadParallelRunner,
                                                        runner.Opaque()) != JXL_ENC_SUCCESS)) {
        progress.Abort("JXL: cannot start the encoder");
        return;
    }
    const bool lossless = params.JxlLossless;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(width);
    info.ysize = static_cast<uint32_t>(height);
    info.bits_per_sample = src.Wide ? 16 : 8;
    info.num_color_channels = src.Grey ? 1 : 3;
    info.num_extra_channels = src.Alpha ? 1 : 0;
    // Alpha uses the same depth as the colour because MakeSource widens alpha to 16 bits whenever
    // the colour is 16-bit.
    info.alpha_bits = src.Alpha ? info.bits_per_sample : 0;
    // Lossless frames need the original colour space kept, instead of the encoder's internal one.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS) {
        progress.Abort("JXL: the encoder refuses the picture's size or layout");
        return;
    }
    const std::vector<uint8_t>& icc = bitmap.IccProfile();
    if (!icc.empty()) {
        if (JxlEncoderSetICCProfile(enc.get(), icc.data(), icc.size()) != JXL_ENC_SUCCESS) {
            progress.Abort("JXL: the colour profile does not fit the picture");
            return;
        }
    } else {
        JxlColorEncoding srgb{};
        // A bitmap without an ICC profile is written as sRGB; the grey flag selects the grey form
        // of it.
        JxlColorEncodingSetToSRGB(&srgb, src.Grey);
        if (JxlEncoderSetColorEncoding(enc.get(), &srgb) != JXL_ENC_SUCCESS) {
            progress.Abort("JXL: cannot set the colour space");
            return;
        }
    }
    const std::vector<uint8_t> exif = ExifBox(params);
    if (!exif.empty()) {
        if (JxlEncoderUseBoxes(enc.get()) != JXL_ENC_SUCCESS ||
            JxlEncoderAddBox(enc.get(), "Exif", exif.data(), exif.size(), JXL_FALSE) !=
                JXL_ENC_SUCCESS) {
            progress.Abort("JXL: cannot store the EXIF block");
            return;
        }
        // Closing the boxes tells the encoder that no further boxes follow the EXIF one.
        JxlEncoderCloseBoxes(enc.get());
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    const bool configured =
        settings &&
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                         ClampEffort(params.JxlEffort)) == JXL_ENC_SUCCESS &&
        (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                  : JxlEncoderSetFrameDistance(
                        settings, JxlDistanceFromQuality(params.JxlQuality))) == JXL_ENC_SUCCESS;
    if (!configured) {
        progress.Abort("JXL: cannot set the encoder options");
        return;
    }
    progress.Report(2);
    if (progress.Aborted()) return;
    // The encoder reads Samples in the layout given by Format.
    if (JxlEncoderAddImageFrame(settings, &src.Format, src.Samples.data(), src.Samples.size()) !=
        JXL_ENC_SUCCESS) {
        progress.Abort("JXL: the encoder refuses the picture");
        return;
    }
    // Input must be closed before Drain, or the encoder never reports success and Drain keeps
    // looping.
    JxlEncoderCloseInput(enc.get());
    progress.Report(3);
    if (progress.Aborted()) return;
    if (!Drain(enc.get(), stream, progress)) return;
    progress.Report(4);
}

void JxlWriteFromJpeg(TImgStream& out, const std::vector<uint8_t>& jpegFile, TIOParams& params,
                      TProgressRec& progress) {
    progress.SetTotal(3);
    // A JPEG file has to begin with the start-of-image marker 0xFF 0xD8.
    if (jpegFile.size() < 4 || jpegFile[0] != 0xFF || jpegFile[1] != 0xD8) {
        progress.Abort("JXL: the source is not a JPEG file");
        return;
    }
    int width = 0, height = 0;
    if (!JpegFrameSize(jpegFile, width, height)) {
        progress.Abort("JXL: the JPEG file has no frame header");
        return;
    }
    // The size comes from the JPEG header, so an oversized picture is refused before any
    // recompression work.
    if (!ImgSizeWithinLimit(width, height)) {
        progress.Abort("JXL: the JPEG picture is larger than the pixel limit");
        return;
    }
    JxlEncoderPtr enc = JxlEncoderMake(nullptr);
    // The container and the stored JPEG metadata keep what is needed to rebuild the original JPEG
    // file from the JXL output.
    if (!enc || JxlEncoderUseContainer(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
        JxlEncoderStoreJPEGMetadata(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS) {
        progress.Abort("JXL: cannot start the encoder");
        return;
    }
    // Only effort is set: no distance or lossless option applies, because the frame is the JPEG's
    // own coded data.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (!settings ||
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                         ClampEffort(params.JxlEffort)) != JXL_ENC_SUCCESS) {
        progress.Abort("JXL: cannot set the encoder options");
        return;
    }
    progress.Report(1);
    if (progress.Aborted()) return;
    if (JxlEncoderAddJPEGFrame(settings, jpegFile.data(), jpegFile.size()) != JXL_ENC_SUCCESS) {
        progress.Abort("JXL: the JPEG data cannot be recompressed");
        return;
    }
    JxlEncoderCloseInput(enc.get());
    progress.Report(2);
    if (progress.Aborted()) return;
    // On failure Drain has already aborted Progress with its own message.
    if (!Drain(enc.get(), out, progress)) return;
    progress.Report(3);
}

}  // namespace qm
