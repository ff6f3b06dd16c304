// TImgBitmap's file operations, standing in the I/O layer as free functions.
#pragma once

#include <filesystem>

#include "image/bitmap.h"
#include "io/io_params.h"

namespace qm {

// Loads FileName into Bitmap through a temporary TImageIO (extension first, then, with
// ProbeContent, the detected format). Params, when given, are copied in before and back after.
// True when the load did not abort.
bool LoadFromFile(TImgBitmap& bitmap, const std::filesystem::path& fileName,
                  TIOParams* params = nullptr, bool probeContent = true);

// Saves Bitmap as FileType (<= 0: by the file name's extension). True when the save did not abort.
bool SaveToFile(TImgBitmap& bitmap, const std::filesystem::path& fileName, int fileType = 0,
                TIOParams* params = nullptr);

}  // namespace qm
