#include "core/library_info.h"

#include <jpeglib.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <openjpeg.h>
#include <png.h>
#include <zlib.h>
#include <cstdio>

namespace qm {

std::vector<TLibraryInfo> LinkedLibraries() {
    std::vector<TLibraryInfo> out;
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    const int j = LIBJPEG_TURBO_VERSION_NUMBER;  // MMMmmmppp
    const std::string jpegVersion = std::to_string(j / 1000000) + "." +
                                    std::to_string(j / 1000 % 1000) + "." +
                                    std::to_string(j % 1000);
    out.push_back({"libjpeg-turbo", jpegVersion, "IJG License, BSD 3-Clause License, zlib License",
                   "https://libjpeg-turbo.org"});
#else
    out.push_back({"libjpeg", std::to_string(JPEG_LIB_VERSION), "IJG License", "https://ijg.org"});
#endif
    out.push_back({"libpng", png_get_libpng_ver(nullptr), "PNG Reference Library License version 2",
                   "http://www.libpng.org/pub/png/libpng.html"});
    out.push_back({"zlib", zlibVersion(), "zlib License", "https://zlib.net"});
    out.push_back({"libdeflate", LIBDEFLATE_VERSION_STRING, "MIT License",
                   "https://github.com/ebiggers/libdeflate"});
    out.push_back({"OpenJPEG", opj_version(), "BSD 2-Clause License", "https://www.openjpeg.org"});
    const int cms = cmsGetEncodedCMMversion();  // e.g. 2140 for 2.14
    out.push_back({"Little CMS", std::to_string(cms / 1000) + "." + std::to_string(cms % 1000 / 10),
                   "MIT License", "https://www.littlecms.com"});
    return out;
}

}  // namespace qm
