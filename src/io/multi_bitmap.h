// The image list of merged icon output: ordered (bitmap, parameters) pairs, and the multi-image
// I/O object that writes them all into one file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/io_params.h"

namespace qm {

// The list of parameter objects of a TImgCustomMultiBitmap, one per image.
using TIOMultiParams = std::vector<std::unique_ptr<TIOParams>>;

class TImgCustomMultiBitmap {
  public:
    TImgCustomMultiBitmap() = default;
    TImgCustomMultiBitmap(const TImgCustomMultiBitmap&) = delete;
    TImgCustomMultiBitmap& operator=(const TImgCustomMultiBitmap&) = delete;

    // Adds a copy of Bitmap (pixels, alpha plane, palette) with default parameters; returns its
    // index.
    int AppendImage(const TImgBitmap& bitmap);
    int Count() const { return static_cast<int>(images_.size()); }
    TImgBitmap& Image(int index) { return *images_.at(static_cast<size_t>(index)); }
    TIOParams& Params(int index) { return *params_.at(static_cast<size_t>(index)); }
    TIOMultiParams& ParamsList() { return params_; }
    void Delete(int index);
    void Clear();

  private:
    std::vector<std::unique_ptr<TImgBitmap>> images_;
    TIOMultiParams params_;
};

// The multi-image I/O object.
class TImageMIO {
  public:
    using TProgressEvent = std::function<void(TImageMIO& sender, int percent)>;
    using TNotifyEvent = std::function<void(TImageMIO& sender)>;

    explicit TImageMIO(TImgCustomMultiBitmap* images) : images_(images) {}

    // Writes every image of the list into one ICO file (an empty list: an empty file). Like every
    // save, it replaces the target only on success. Returns !Aborting().
    bool WriteIco(const std::filesystem::path& fileName);
    // The same for any format that writes several images into one file (descriptor WriteMulti).
    bool WriteMulti(const std::filesystem::path& fileName, int id);

    bool Aborting() const { return aborting_; }
    void SetAborting(bool v) { aborting_ = v; }
    const std::string& AbortReason() const { return abortReason_; }
    TProgressEvent OnProgress;
    TNotifyEvent OnFinishWork;

  private:
    TImgCustomMultiBitmap* images_;
    bool aborting_ = false;
    std::string abortReason_;
};

}  // namespace qm
