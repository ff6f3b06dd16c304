/*
 * Keeps bitmaps and their parameter records in two parallel vectors with matching indexes, and
 * writes the whole list into one file. WriteMulti copies each entry, fills in its ICO size and
 * page index, and passes the copies to the format's registered writer with one progress record. It
 * replaces the target only when nothing aborted.
 */
#include "io/multi_bitmap.h"

#include <new>

#include "io/atomic_file.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/progress.h"

namespace qm {

int TImgCustomMultiBitmap::AppendImage(const TImgBitmap& bitmap) {
    auto copy = std::make_unique<TImgBitmap>();
    copy->Assign(bitmap);
    auto params = std::make_unique<TIOParams>();
    // The defaults use the copy's size, so Width and Height match the stored image.
    params->SetDefaults(copy.get());
    images_.push_back(std::move(copy));
    params_.push_back(std::move(params));
    return Count() - 1;
}

void TImgCustomMultiBitmap::Delete(int index) {
    // Out-of-range indexes are ignored; both vectors drop the same position so they stay parallel.
    if (index < 0 || index >= Count()) return;
    images_.erase(images_.begin() + index);
    params_.erase(params_.begin() + index);
}

void TImgCustomMultiBitmap::Clear() {
    images_.clear();
    params_.clear();
}

bool TImageMIO::WriteIco(const std::filesystem::path& fileName) {
    return WriteMulti(fileName, kImgFmtIco);
}

bool TImageMIO::WriteMulti(const std::filesystem::path& fileName, int id) {
    // Cleared so that an earlier abort does not fail this run; a handler can cancel through
    // SetAborting, which pr.Aborted() then sees.
    aborting_ = false;
    abortReason_.clear();
    int lastPercent = -1;
    TProgressRec pr;
    pr.Aborting = &aborting_;
    pr.AbortReason = &abortReason_;
    pr.OnProgress = [this, &lastPercent](int percent) {
        lastPercent = percent;
        if (OnProgress) OnProgress(*this, percent);
    };
    {
        TAtomicFileWriter file(fileName);  // create failures propagate
        const int n = images_ ? images_->Count() : 0;
        // An empty list never looks up the writer and commits an empty file.
        if (n > 0) {
            TImgMultiWriteProc writer = ImgMultiWriterFor(id);
            if (!writer) {
                pr.Abort(ImgFormatTag(id) + ": cannot write this format");
            } else {
                // Working copies: the writer may convert pixels; the list keeps its images.
                std::vector<std::unique_ptr<TImgBitmap>> bitmaps;
                std::vector<std::unique_ptr<TIOParams>> params;
                std::vector<TImgMultiImage> work;
                try {
                    for (int k = 0; k < n && !pr.Aborted(); ++k) {
                        auto b = std::make_unique<TImgBitmap>();
                        b->Assign(images_->Image(k));
                        auto p = std::make_unique<TIOParams>(images_->Params(k));
                        // Only the first 16 images fit in IcoSizes.
                        if (k < static_cast<int>(p->IcoSizes.size())) {
                            p->IcoSizes[static_cast<size_t>(k)] = {b->Width(), b->Height()};
                        }
                        p->SetImageIndex(k);
                        // Copying reports k*100/n; with n = 4 that is 0, 25, 50 and 75.
                        if (OnProgress && lastPercent != k * 100 / n) {
                            lastPercent = k * 100 / n;
                            OnProgress(*this, lastPercent);
                        }
                        work.push_back({b.get(), p.get()});
                        bitmaps.push_back(std::move(b));
                        params.push_back(std::move(p));
                    }
                    if (!pr.Aborted()) writer(file.Stream(), work, pr);
                } catch (const std::bad_alloc&) {
                    pr.Abort(ImgFormatTag(id) + ": out of memory");
                }
            }
        }
        // Only an unaborted run replaces the target, and a failed commit is turned into an abort
        // as well.
        if (!aborting_) {
            if (!file.Commit())
                pr.Abort(ImgFormatTag(id) + ": cannot replace \"" + fileName.string() + "\"");
        } else {
            file.Discard();
        }
    }
    // 100 is sent unless the writer already reported it.
    if (lastPercent != 100 && OnProgress) OnProgress(*this, 100);
    if (OnFinishWork) OnFinishWork(*this);
    return !aborting_;
}

}  // namespace qm
