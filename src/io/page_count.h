// Number of pages (frames, icon images) of a file.
#pragma once

#include <filesystem>

namespace qm {

// Pages of FileName by its detected format (ImgFindFileFormat with the extension as fallback): the
// format's page counter when it has one, 0 for unknown or video content and for damaged files,
// else 1. Never throws.
int ImgGetPageCount(const std::filesystem::path& fileName);

}  // namespace qm
