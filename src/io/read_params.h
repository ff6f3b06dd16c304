// The parameters every reader fills the same way: the picture's size and its resolution.
#pragma once

#include "image/global_settings.h"
#include "io/io_params.h"

namespace qm {

// The size of the picture read, which is also the size it has in the file.
inline void SetReadSize(TIOParams& params, int width, int height) {
    params.Width = params.OriginalWidth = width;
    params.Height = params.OriginalHeight = height;
}

// The resolution the file stores; a direction stored as 0 (or not at all) takes the default of
// the settings.
inline void SetReadResolution(TIOParams& params, int dpiX = 0, int dpiY = 0) {
    const TImgGlobalSettings& gs = ImgGlobalSettings();
    params.DpiX = dpiX > 0 ? dpiX : gs.DefaultDpiX;
    params.DpiY = dpiY > 0 ? dpiY : gs.DefaultDpiY;
}

}  // namespace qm
