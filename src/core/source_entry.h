// One row of the source list: a page of a source file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "image/bitmap.h"

namespace qm {

struct SourceEntry {
    std::filesystem::path Folder;  // the source's folder
    std::string FileName;          // file name with extension
    int PageIndex = 0;             // 0-based page
    int PageCount = 0;             // pages of the source (0: not known)
    int StoredWidth = 0;
    int StoredHeight = 0;
    std::shared_ptr<TImgBitmap> Preview;  // reduced decode kept for the preview, may be null
    // Where the output goes below the run's output folder (the source's folder below the input
    // folder it was found in, when the tree is kept); empty: the output folder itself.
    std::filesystem::path OutputSubFolder;

    std::filesystem::path Path() const { return Folder / FileName; }
};

}  // namespace qm
