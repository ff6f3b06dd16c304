/*
 * Builds the About box's list of linked image, compression and colour libraries, each with a
 * version string, licence and home page, in a fixed order. Versions come from run-time queries
 * where the library offers one and otherwise from header macros, and packed numeric versions are
 * unpacked into dotted text here. Which JPEG entries appear depends on whether the libjpeg-turbo
 * version macro is defined at compile time.
 */
#include "core/library_info.h"

#include <avif/avif.h>
#include <jpeglib.h>
#include <jxl/decode.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <openjpeg.h>
#include <png.h>
#include <webp/decode.h>
#include <zlib.h>
#include <cstdio>

namespace qm {

std::vector<TLibraryInfo> LinkedLibraries() {
    std::vector<TLibraryInfo> out;
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    // Example 3000004: 3000004 / 1000000 = 3, 3000004 / 1000 % 1000 = 0, 3000004 % 1000 = 4,
    // giving "3.0.4".
    const int j = LIBJPEG_TURBO_VERSION_NUMBER;  // MMMmmmppp
    const std::string jpegVersion = std::to_string(j / 1000000) + "." +
                                    std::to_string(j / 1000 % 1000) + "." +
                                    std::to_string(j % 1000);
    out.push_back({"libjpeg-turbo", jpegVersion, "IJG License, BSD 3-Clause License, zlib License",
                   "https://libjpeg-turbo.org"});
    // The lossless turns of JPEG files; built from the same sources as the JPEG library.
    out.push_back({"TurboJPEG", jpegVersion, "BSD 3-Clause License", "https://libjpeg-turbo.org"});
#else
    // Without libjpeg-turbo only the compile-time JPEG_LIB_VERSION number is shown, without dots.
    out.push_back({"libjpeg", std::to_string(JPEG_LIB_VERSION), "IJG License", "https://ijg.org"});
#endif
    out.push_back({"libpng", png_get_libpng_ver(nullptr), "PNG Reference Library License version 2",
                   "http://www.libpng.org/pub/png/libpng.html"});
    out.push_back({"zlib", zlibVersion(), "zlib License", "https://zlib.net"});
    // This version comes from the header's string, so it is the version compiled against.
    out.push_back({"libdeflate", LIBDEFLATE_VERSION_STRING, "MIT License",
                   "https://github.com/ebiggers/libdeflate"});
    out.push_back({"OpenJPEG", opj_version(), "BSD 2-Clause License", "https://www.openjpeg.org"});
    // Example 0x010402: >> 16 gives 1, >> 8 & 0xFF gives 4, & 0xFF gives 2, so "1.4.2".
    const int webp = WebPGetDecoderVersion();  // 0xMMmmpp
    out.push_back({"libwebp",
                   std::to_string(webp >> 16) + "." + std::to_string((webp >> 8) & 0xFF) + "." +
                       std::to_string(webp & 0xFF),
                   "BSD 3-Clause License", "https://developers.google.com/speed/webp"});
    out.push_back({"libheif", heif_get_version(), "GNU LGPL version 3",
                   "https://github.com/strukturag/libheif"});
    out.push_back({"libavif", avifVersion(), "BSD 2-Clause License",
                   "https://github.com/AOMediaCodec/libavif"});
    // Unpacked like the libjpeg-turbo number: 11001 gives "0.11.1".
    const uint32_t jxl = JxlDecoderVersion();  // MMMmmmppp
    out.push_back({"libjxl",
                   std::to_string(jxl / 1000000) + "." + std::to_string(jxl / 1000 % 1000) + "." +
                       std::to_string(jxl % 1000),
                   "BSD 3-Clause License", "https://github.com/libjxl/libjxl"});
    // "0.20.2-Release": the number is what the dialog shows.
    std::string raw = libraw_version();
    // With no "-" find returns npos and substr keeps the whole string.
    raw = raw.substr(0, raw.find('-'));
    out.push_back(
        {"LibRaw", raw, "GNU LGPL version 2.1 or CDDL version 1.0", "https://www.libraw.org"});
    const int cms = cmsGetEncodedCMMversion();  // e.g. 2140 for 2.14
    // 2140 / 1000 = 2 and 2140 % 1000 / 10 = 14 give "2.14"; the last digit is dropped.
    out.push_back({"Little CMS", std::to_string(cms / 1000) + "." + std::to_string(cms % 1000 / 10),
                   "MIT License", "https://www.littlecms.com"});
    return out;
}

}  // namespace qm
