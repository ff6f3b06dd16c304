/*
 * Decodes one JPEG image through the JPEG library into a bitmap, or only its header into
 * TIOParams. StartDecode does all work up to the first row: it finds the start-of-image marker,
 * collects the ICC profile from the raw stream, reads the header, keeps markers and metadata, maps
 * the colour space, picks the reduced scale, refuses oversized or too-short files and starts
 * decompression. It leaves the live decompressor and output layout in a TJpegDecodeState. Decode
 * then pulls rows from that state into the bitmap, converting CMYK strips to RGB when needed.
 * TJpegRowReader hands rows out band by band through the same state. JpegRead adds the thumbnail
 * shortcut on top of Decode.
 */
#include "codecs/jpeg/jpeg_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_exif.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "image/arith.h"
#include "image/global_settings.h"
#include "image/resolution.h"

namespace qm {

namespace {

// How far into the stream the start-of-image marker may lie.
constexpr int kSoiSearch = 150;
// Rows handed to the library per call.
constexpr int kRowBatch = 16;

// The library's decompressor with everything it points to; destroyed in every case.
struct TDecompressor {
    // The library's decompressor itself; the managers below are referenced from it.
    jpeg_decompress_struct cinfo{};
    jpeg::TErrorMgr err{};
    jpeg::TSourceMgr src{};
    // Source for the table stream, used only when TJpegReadOptions::TableStream is set.
    jpeg::TSourceMgr tableSrc{};
    jpeg_progress_mgr monitor{};
    // Holds the bytes the source feeds to the library, so it must live as long as cinfo.
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> tableBuffer;

    TDecompressor() = default;
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;
    // Releases the library state on every path out of StartDecode, Decode or the row reader,
    // because the struct is owned through unique_ptr.
    ~TDecompressor() { jpeg_destroy_decompress(&cinfo); }
};

// Records a library failure; "too few scanlines" only sets the flag.
int LibraryFailed(TProgressRec& progress, const TDecompressor& d, int rows) {
    // The aborted flag alone marks this case; any other library error also records its message.
    if (d.err.tooFewScanlines) {
        progress.Abort();
    } else {
        progress.Abort(std::string("JPEG: ") + d.err.message);
    }
    // Passing rows through lets callers return how many rows were delivered before the failure.
    return rows;
}

int Refuse(TProgressRec& progress, const std::string& reason) {
    progress.Abort("JPEG: " + reason);
    return 0;
}

// Moves Stream to the start-of-image marker: the first of the first 150 positions holding
// 0xFF 0xD8 0xFF. False when there is none.
bool FindStartOfImage(TImgStream& stream) {
    const int64_t base = stream.Position();
    uint8_t head[kSoiSearch + 2];
    // Reads 152 bytes so that the three-byte pattern can be tested at each of the 150 positions.
    const int64_t got = stream.Read(head, sizeof head);
    for (int64_t i = 0; i < kSoiSearch && i + 2 < got; ++i) {
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
            return stream.Seek(base + i);
        }
    }
    // On a miss the stream is put back where it was.
    stream.Seek(base);
    return false;
}

// Unknown values, 0 included, give the library's slow integer method.
J_DCT_METHOD DctMethod(int v) {
    switch (v) {
        case 1:
            return JDCT_IFAST;
        case 2:
            return JDCT_FLOAT;
        default:
            return JDCT_ISLOW;
    }
}

// Denominator of the reduced decode (1, 2, 4, 8).
int ScaleDenominator(const TIOParams& params, int imageWidth, int imageHeight) {
    switch (params.JpegScale) {
        case 0:
            // JpegScale 0 means automatic: the largest denominator whose reduced image still
            // covers the requested size. For example, 4000 x 3000 asked for 600 x 600 gives 8 →
            // 500 x 375 (too small), then 4 → 1000 x 750, so 4.
            if (params.Width > 0 && params.Height > 0) {
                for (int d : {8, 4, 2, 1}) {
                    if (imageWidth / d >= params.Width && imageHeight / d >= params.Height)
                        return d;
                }
            }
            return 1;
        case 2:
            return 2;
        case 3:
            return 4;
        case 4:
            return 8;
        default:
            return 1;
    }
}

// The least number of bytes the entropy-coded data of a valid Huffman-coded file can take: every
// block costs at least a DC code and an end-of-block code (one bit each), and in a progressive
// file at least its DC code in the first DC scan. Arithmetic coding has no useful bound.
int64_t MinimumDataBytes(const jpeg_decompress_struct& cinfo) {
    // Arithmetic-coded files get 0, so the size check in StartDecode never refuses them.
    if (cinfo.arith_code) return 0;
    int64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        blocks += int64_t(comp.width_in_blocks) * int64_t(comp.height_in_blocks);
    }
    const int bitsPerBlock = cinfo.progressive_mode ? 1 : 2;
    // For example, 3000 blocks need 6000 bits, so 750 bytes, in a sequential file and 375 bytes in
    // a progressive one.
    return blocks * bitsPerBlock / 8;
}

void KeepMarkers(const jpeg_decompress_struct& cinfo, TIOParams& params) {
    // Cleared first so that a second read into the same params does not pile up markers.
    params.JpegMarkers.clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        // Only the first APP0 is dropped; any later APP0 segments are kept with the rest, in file
        // order.
        if (m->marker == JPEG_APP0 && firstApp0) {  // the JFIF header
            firstApp0 = false;
            continue;
        }
        TJpegMarker k;
        k.Marker = static_cast<uint8_t>(m->marker);
        k.Data.assign(m->data, m->data + m->data_length);
        params.JpegMarkers.push_back(std::move(k));
    }
}

void ParseMetadata(const jpeg_decompress_struct& cinfo, TIOParams& params) {
    bool exifDone = false;
    bool xmpDone = false;
    for (const TJpegMarker& m : params.JpegMarkers) {
        // Only the first Exif and the first XMP marker are parsed. The Exif loader is told whether
        // the JFIF density was 1 by 1.
        if (!exifDone && JpegIsExifMarker(m)) {
            exifDone = true;
            JpegLoadExif(params, m.Data.data(), m.Data.size(),
                         cinfo.X_density == 1 && cinfo.Y_density == 1);
        } else if (!xmpDone && JpegIsXmpMarker(m)) {
            xmpDone = true;
            auto end = m.Data.end();
            while (end > m.Data.begin() + kJpegXmpHeaderSize && end[-1] == 0) --end;
            params.XmpText.assign(m.Data.begin() + kJpegXmpHeaderSize, end);
        }
    }
}

}  // namespace

// The decoder between reading the header and delivering rows.
struct TJpegDecodeState {
    // Owned here so the decompressor outlives StartDecode and serves Decode or the row reader.
    std::unique_ptr<TDecompressor> d;
    std::vector<uint8_t> icc;
    // Pixel format of the bitmap rows, and the size after scaling.
    ImgPixelFormat format = img24RGB;
    bool cmyk = false;
    int width = 0;
    int height = 0;
};

namespace {

// ParamsOnly means the header was read but decompression was not started.
enum class TDecodeStart { Failed, ParamsOnly, Started };

TDecodeStart Failed(TProgressRec& progress, const TDecompressor& d) {
    LibraryFailed(progress, d, 0);
    return TDecodeStart::Failed;
}

TDecodeStart Refused(TProgressRec& progress, const std::string& reason) {
    Refuse(progress, reason);
    return TDecodeStart::Failed;
}

// Everything up to the start of decompression: header, markers, metadata, resolution, colour
// space, the reduced size and the checks of the untrusted sizes.
TDecodeStart StartDecode(TImgStream& stream, TIOParams& params, TProgressRec& progress,
                         const TJpegReadOptions& opt, TJpegDecodeState& st) {
    if (!FindStartOfImage(stream))
        return Refused(progress, "no start-of-image marker in the first 150 bytes");

    std::vector<uint8_t>& icc = st.icc;
    // Collected before the library source is attached. The collector puts the stream back at the
    // start-of-image marker, so the library reads from there.
    if (opt.ReadIcc) icc = JpegCollectIccProfile(stream);

    st.d = std::make_unique<TDecompressor>();
    TDecompressor* d = st.d.get();
    j_decompress_ptr cinfo = &d->cinfo;
    // The error manager is set up before creation so that library errors turn into false results
    // of the Try wrappers.
    jpeg::InitErrorMgr(reinterpret_cast<j_common_ptr>(cinfo), d->err);
    if (!jpeg::TryCreateDecompress(cinfo)) return Failed(progress, *d);
    jpeg::InitScanLimit(cinfo, d->monitor);
    int rc = 0;
    if (opt.TableStream != nullptr) {
        d->tableBuffer.resize(jpeg::kBufferSize);
        // Tables are read through their own source first; the image source below then replaces it.
        jpeg::InitSource(cinfo, d->tableSrc, *opt.TableStream, d->tableBuffer.data());
        if (!jpeg::TryReadHeader(cinfo, false, &rc)) return Failed(progress, *d);
    }
    // Marker saving has to be requested before the image header is read, or KeepMarkers finds no
    // markers.
    if (!jpeg::TrySaveMarkers(cinfo, 0xFFFF)) return Failed(progress, *d);
    d->buffer.resize(jpeg::kBufferSize);
    jpeg::InitSource(cinfo, d->src, stream, d->buffer.data());
    if (!jpeg::TryReadHeader(cinfo, true, &rc)) return Failed(progress, *d);

    // Resolution from the JFIF header (unit 2 is dots per centimetre, rounded to the nearest
    // dot per inch as every other reader does: 118 per cm is 300 dpi, not 299).
    if (cinfo->density_unit == 0 || cinfo->density_unit == 1) {
        params.DpiX = cinfo->X_density;
        params.DpiY = cinfo->Y_density;
    } else if (cinfo->density_unit == 2) {
        params.DpiX = DpiFromPixelsPerCentimetre(cinfo->X_density);
        params.DpiY = DpiFromPixelsPerCentimetre(cinfo->Y_density);
    }

    KeepMarkers(*cinfo, params);
    if (opt.ParseMetadata && params.ReadMetadata) ParseMetadata(*cinfo, params);
    // Set even when the profile is empty, which replaces any profile left from an earlier read.
    if (opt.ReadIcc) params.IccProfile = icc;

    params.SetImageCount(1);
    params.BitsPerSample = 8;
    bool grey = false;
    bool cmyk = false;
    switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
            params.JpegColorSpace = 1, params.SamplesPerPixel = 1, grey = true;
            break;
        case JCS_RGB:
            params.JpegColorSpace = 0, params.SamplesPerPixel = 3;
            break;
        case JCS_YCbCr:
            params.JpegColorSpace = 2, params.SamplesPerPixel = 3;
            break;
        case JCS_CMYK:
            params.JpegColorSpace = 3, params.SamplesPerPixel = 4, cmyk = true;
            break;
        case JCS_YCCK:
            params.JpegColorSpace = 4, params.SamplesPerPixel = 4, cmyk = true;
            break;
        default:
            return Refused(progress, "unsupported colour space with " +
                                         std::to_string(cinfo->num_components) + " components");
    }
    cinfo->dct_method = DctMethod(params.JpegDctMethod);
    params.Palette.clear();
    params.PaletteCount = 0;
    params.JpegProgressive = jpeg_has_multiple_scans(cinfo) != 0;
    params.OriginalWidth = static_cast<int>(cinfo->image_width);
    params.OriginalHeight = static_cast<int>(cinfo->image_height);

    // The denominator is chosen from the full image size and the size requested in params.
    const int denom = ScaleDenominator(params, params.OriginalWidth, params.OriginalHeight);
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned>(denom);
    params.JpegScaleUsed = denom;

    if (opt.ParamsOnly) {
        // Width and Height are the full size here, even when a reduced decode would have been
        // used.
        params.Width = params.OriginalWidth;
        params.Height = params.OriginalHeight;
        return TDecodeStart::ParamsOnly;
    }

    // Pixel layout of the bitmap and what the library delivers into it.
    ImgPixelFormat format = img24RGB;
    if (opt.NativePixelFormat && grey) format = img8g;
    if (opt.NativePixelFormat && cmyk) format = imgCMYK;
    if (grey) {
        // Grey is widened to blue, green, red unless the native img8g format was asked for.
        cinfo->out_color_space = format == img8g ? JCS_GRAYSCALE : JCS_EXT_BGR;
    } else if (cmyk) {
        // CMYK always comes out of the library as CMYK. Decode converts it when the bitmap is
        // img24RGB.
        cinfo->out_color_space = JCS_CMYK;
    } else if (cinfo->jpeg_color_space == JCS_YCbCr && opt.KeepYCbCr) {
        cinfo->out_color_space = JCS_YCbCr;
    } else {
        cinfo->out_color_space = JCS_EXT_BGR;  // blue, green, red straight from the library
    }
    // Output size after scaling: 4000 x 3000 with denominator 8 gives 500 x 375.
    if (!jpeg::TryCalcOutputDimensions(cinfo)) return Failed(progress, *d);
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);

    // Untrusted sizes: the pixel limit, and data enough for that many blocks.
    if (int64_t(width) * height > ImgGlobalSettings().MaxPixels) {
        return Refused(progress, "image of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels is over the pixel limit");
    }
    // Bytes already taken into the source buffer count too, since Remaining only sees what is
    // still in the stream.
    const int64_t available = stream.Remaining() + static_cast<int64_t>(d->src.pub.bytes_in_buffer);
    if (available < MinimumDataBytes(*cinfo)) {
        return Refused(progress, "the file is too short for an image of " +
                                     std::to_string(params.OriginalWidth) + " x " +
                                     std::to_string(params.OriginalHeight) + " pixels");
    }
    // Multi-scan files are read whole here, within the library's memory limit.
    if (!jpeg::TryStartDecompress(cinfo)) return Failed(progress, *d);
    st.format = format;
    st.cmyk = cmyk;
    st.width = width;
    st.height = height;
    return TDecodeStart::Started;
}

int Decode(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
           const TJpegReadOptions& opt) {
    TJpegDecodeState st;
    if (StartDecode(stream, params, progress, opt, st) != TDecodeStart::Started) return 0;
    TDecompressor* d = st.d.get();
    j_decompress_ptr cinfo = &d->cinfo;
    const std::vector<uint8_t>& icc = st.icc;
    const ImgPixelFormat format = st.format;
    const bool cmyk = st.cmyk;
    const int width = st.width;
    const int height = st.height;
    if (!bitmap.Allocate(width, height, format)) {
        return Refuse(progress, "not enough memory for an image of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
    }
    // The profile is attached to the bitmap, not applied to the pixels here.
    bitmap.IccProfile() = icc;
    params.Width = width;
    params.Height = height;

    // A MaxRows below height gives a partial image, and decompression is then left unfinished at
    // the end.
    const int rowsWanted = opt.MaxRows >= 0 ? std::min(opt.MaxRows, height) : height;
    const bool toRgb = cmyk && format == img24RGB;  // CMYK rows go through a buffer
    const bool invert = cmyk && opt.InvertCmyk;
    // CMYK -> RGB is done a strip at a time (the colour transform is set up once per strip).
    const int stripRows = toRgb ? std::clamp(262144 / std::max(width, 1), 1, 256) : kRowBatch;
    std::vector<uint8_t> cmykStrip;
    std::vector<uint8_t> rgbStrip;
    if (toRgb) {
        cmykStrip.resize(size_t(width) * 4 * size_t(stripRows));
        rgbStrip.resize(size_t(width) * 3 * size_t(stripRows));
    }
    progress.SetTotal(height);
    int row = 0;
    JSAMPROW rows[256];
    while (row < rowsWanted && !progress.Aborted()) {
        const int want = std::min(stripRows, rowsWanted - row);
        for (int i = 0; i < want; ++i) {
            // Buffered strips are written into the CMYK strip; otherwise rows go straight into the
            // bitmap.
            rows[i] = toRgb ? cmykStrip.data() + size_t(i) * width * 4 : bitmap.ScanLine(row + i);
        }
        // Direct rows: one library call; buffered strips: filled completely.
        int done = 0;
        do {
            JDIMENSION got = 0;
            if (!jpeg::TryReadScanlines(cinfo, rows + done, static_cast<JDIMENSION>(want - done),
                                        &got)) {
                return LibraryFailed(progress, *d, row + done);
            }
            // No rows from the library means no more data. An empty first call ends the outer
            // loop, and the shortfall is reported below.
            if (got == 0) break;
            done += static_cast<int>(got);
        } while (toRgb && done < want);
        if (done == 0) break;
        // Inverts in place, in the strip or in a native CMYK bitmap row, before any conversion.
        if (invert) {
            for (int i = 0; i < done; ++i) {
                uint8_t* p = rows[i];
                for (int x = 0; x < width * 4; ++x) p[x] = static_cast<uint8_t>(~p[x]);
            }
        }
        if (toRgb) {
            // One call converts the whole strip. The RGB rows are then copied into the bitmap.
            ImgCmykToRgbPixels(cmykStrip.data(), rgbStrip.data(), int64_t(width) * done);
            for (int i = 0; i < done; ++i) {
                std::memcpy(bitmap.ScanLine(row + i), rgbStrip.data() + size_t(i) * width * 3,
                            size_t(width) * 3);
            }
        }
        row += done;
        progress.Report(row);
    }
    // Running out of rows early is a failure, with the rows read so far kept.
    if (row < rowsWanted && !progress.Aborted()) progress.Abort("JPEG: fewer rows than announced");
    if (progress.Aborted()) return row;

    // Finishing only follows a complete image. A MaxRows cut skips it, and the destructor releases
    // the state.
    if (row == height && !jpeg::TryFinishDecompress(cinfo)) return LibraryFailed(progress, *d, row);
    // Orientation is applied after all rows are in, and only when Exif data was found.
    if (params.AutoOrientation && params.ExifPresent) JpegApplyAutoOrientation(bitmap, params);
    return row;
}

}  // namespace

int JpegRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             const TJpegReadOptions& options) {
    // A header-only read ignores the thumbnail request.
    if (!params.GetThumbnail || options.ParamsOnly) {
        return Decode(stream, bitmap, params, progress, options);
    }
    // Thumbnail shortcut: the EXIF thumbnail when the file has one, else a reduced decode.
    const int hintWidth = params.Width;
    const int hintHeight = params.Height;
    // GetThumbnail is off during the header pass and restored after it, together with the hint
    // size saved above.
    JpegClearExifThumbnail(params);
    params.GetThumbnail = false;
    const int64_t start = stream.Position();
    TJpegReadOptions paramsOnly = options;
    paramsOnly.ParamsOnly = true;
    Decode(stream, bitmap, params, progress, paramsOnly);
    // Rewinds the stream so that a decode can start again from the same place.
    stream.Seek(start);
    params.GetThumbnail = true;
    if (progress.Aborted()) return 0;
    // The Exif thumbnail, when one was taken, is the result, and its height is returned as the row
    // count.
    if (JpegTakeExifThumbnail(params, bitmap)) return bitmap.Height();
    params.Width = hintWidth;
    params.Height = hintHeight;
    // Any JpegScale other than 1 is used with the hint size; 0 then picks the denominator from
    // that size.
    if (params.JpegScale != 1) return Decode(stream, bitmap, params, progress, options);
    // A full-size setting is replaced, for this decode only, by automatic scaling towards 300 x
    // 300: a 4000 x 3000 image decodes at 500 x 375. The settings are restored afterwards.
    params.Width = params.Height = 300;
    params.JpegScale = 0;
    const int rows = Decode(stream, bitmap, params, progress, options);
    params.JpegScale = 1;
    params.Width = hintWidth;
    params.Height = hintHeight;
    return rows;
}

TJpegRowReader::TJpegRowReader() = default;
TJpegRowReader::~TJpegRowReader() = default;

TJpegRowReader::TOpen TJpegRowReader::Open(TImgStream& stream, TIOParams& params,
                                           TProgressRec& progress) {
    progress_ = &progress;
    row_ = 0;
    // A fresh state on each Open drops any decompressor left from an earlier Open.
    st_ = std::make_unique<TJpegDecodeState>();
    // A thumbnail request or an orientation to apply needs the whole-image reader.
    if (params.GetThumbnail) return TOpen::NeedsWholeImage;
    TJpegReadOptions opt;
    if (StartDecode(stream, params, progress, opt, *st_) != TDecodeStart::Started) {
        // A start that ends without an abort falls back to the whole-image reader.
        return progress.Aborted() ? TOpen::Failed : TOpen::NeedsWholeImage;
    }
    // Even after a successful start, these cases go to the whole-image reader. The started
    // decompressor stays in st_ until the reader is destroyed or opened again.
    if (st_->cmyk || st_->format != img24RGB || (params.AutoOrientation && params.ExifPresent) ||
        params.JpegScaleUsed != 1) {
        return TOpen::NeedsWholeImage;
    }
    return TOpen::Started;
}

std::unique_ptr<TImgRowReader> JpegOpenRows() {
    return std::make_unique<TJpegRowReader>();
}

int TJpegRowReader::Width() const {
    // Width and Height are 0 until Open has created the state.
    return st_ ? st_->width : 0;
}
int TJpegRowReader::Height() const {
    return st_ ? st_->height : 0;
}
const std::vector<uint8_t>& TJpegRowReader::IccProfile() const {
    // Needs a prior Open, since st_ is dereferenced without a check.
    return st_->icc;
}

bool TJpegRowReader::ReadRows(uint8_t* const* rows, int count) {
    TDecompressor& d = *st_->d;
    // A request past the last row fails before the library is called.
    if (count > st_->height - row_) {
        progress_->Abort("JPEG: fewer rows than announced");
        return false;
    }
    int done = 0;
    while (done < count) {
        JDIMENSION got = 0;
        JSAMPARRAY out = const_cast<JSAMPARRAY>(rows + done);
        // The library may return fewer rows than asked for, so the loop calls it until all count
        // rows are filled.
        if (!jpeg::TryReadScanlines(&d.cinfo, out, static_cast<JDIMENSION>(count - done), &got)) {
            LibraryFailed(*progress_, d, row_ + done);
            return false;
        }
        if (got == 0) {
            progress_->Abort("JPEG: fewer rows than announced");
            return false;
        }
        done += static_cast<int>(got);
    }
    row_ += count;
    // Finishing happens on the call that delivers the last row, and its failure fails that call.
    if (row_ == st_->height && !jpeg::TryFinishDecompress(&d.cinfo)) {
        LibraryFailed(*progress_, d, row_);
        return false;
    }
    return true;
}

void JpegReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly) {
    // Only the native-format flag and the header-only choice come from the caller; every other
    // option keeps its default. The outcome is reported through progress, and the row count is
    // dropped.
    TJpegReadOptions options;
    options.NativePixelFormat = params.NativePixelFormat;
    options.ParamsOnly = paramsOnly;
    JpegRead(stream, bitmap, params, progress, options);
}

}  // namespace qm
