// Per-format options: the option lists of the quality/compression/size box, which format uses
// which list, and which option controls a format shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/output_formats.h"

namespace qm {

const std::vector<std::string>& OptionItems(EOptionList list);
EOptionList OptionListOf(int format);
// The list is a quality from 10 to 100 (JPEG and the formats after it), perhaps with
// kLosslessItem last.
bool IsQualityList(EOptionList list);

// The icon size of an icon-size item: the first three characters, trimmed, as a number; 48 when
// they are not one.
int IconSizeFromItem(std::string_view itemText);

// Which controls of the general page a format shows.
struct FormatOptionVisibility {
    bool Resize = true;        // "调整大小" (hidden, and switched off, for ICON)
    bool MergeOutput = false;  // "合并输出": PDF, PS, TIFF, DCX, ICON
    bool RemoveAlpha = false;  // "移除透明通道": PNG, GIF, TGA, PSD, TIFF, "原始格式"
    bool RemoveAlphaAtIconTransparencyPlace = false;  // TIFF; otherwise at "合并输出"'s place
    bool Paper = false;                               // "纸张" and the paper box: PDF, PS
    bool Margin = false;                              // "边距", the margin box and "cm": PDF
    bool QualityLabel = false;                        // "品质": JPEG, WEBP, HEIC, AVIF, JXL
    bool CompressionLabel = false;                    // "压缩": PNG, TIFF, JP2, J2K, PDF, PS
    bool MaxSizeLabel = false;                        // "最大尺寸": ICON
    bool OptionBox = false;         // the option list box: when one of the three labels shows
    bool IconTransparency = false;  // "透明处理": ICON
    bool Exif = false;              // "保留EXIF(JPEG)": "原始格式", JPEG
    bool ExifAtIconTransparencyRow = false;  // with the option box; else centred on its place
    EOptionList OptionList = olNone;
};

FormatOptionVisibility OptionVisibility(int format);

// The twelve paper names of the paper box, in box order ("A4" is the default).
const std::vector<std::string>& PaperNames();
inline constexpr const char* kDefaultPaper = "A4";

}  // namespace qm
