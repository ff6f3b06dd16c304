/*
 * Both functions run a short-lived TImageIO over the bitmap and copy the optional params into it
 * first. Loading also copies them back, so the caller sees the values the loader set.
 */
#include "io/bitmap_file.h"

#include "io/image_io.h"

namespace qm {

bool LoadFromFile(TImgBitmap& bitmap, const std::filesystem::path& fileName, TIOParams* params,
                  bool probeContent) {
    if (bitmap.PixelFormat() == imgUndefined) bitmap.SetPixelFormat(img24RGB);
    TImageIO io(&bitmap);
    if (params) io.Params().Assign(*params);
    const bool ok = io.LoadImage(fileName, probeContent);
    if (params) params->Assign(io.Params());
    return ok;
}

bool SaveToFile(TImgBitmap& bitmap, const std::filesystem::path& fileName, int fileType,
                TIOParams* params) {
    TImageIO io(&bitmap);
    if (params) io.Params().Assign(*params);
    return io.SaveImage(fileName, fileType);
}

}  // namespace qm
