// TImgMask: the 8-bit transparency mask writers take, made from a bitmap's alpha plane
// (one byte per pixel, 255 = visible) with a Full flag telling that every value is 255.
#pragma once

#include <cstdint>

#include "image/bitmap.h"

namespace qm {

// A read-only view of an alpha plane; it borrows the plane, which must outlive the mask.
class TImgMask {
  public:
    TImgMask() = default;
    // Mask of Plane (an img8g bitmap); Full is taken from the plane's AlphaFull flag.
    explicit TImgMask(const TImgBitmap& plane) : plane_(&plane), full_(plane.AlphaFull()) {}

    // The mask of Bitmap's alpha plane, or none (Valid() false) when it has no plane.
    static TImgMask FromAlphaPlane(const TImgBitmap& bitmap) {
        const TImgBitmap* a = bitmap.AlphaChannelOrNone();
        return a ? TImgMask(*a) : TImgMask();
    }

    bool Valid() const { return plane_ != nullptr; }
    bool Full() const { return full_; }
    void SetFull(bool v) { full_ = v; }
    int Width() const { return plane_ ? plane_->Width() : 0; }
    int Height() const { return plane_ ? plane_->Height() : 0; }
    // Row Y: Width() bytes, 255 = visible.
    const uint8_t* Row(int y) const { return plane_->ScanLine(y); }

  private:
    const TImgBitmap* plane_ = nullptr;
    bool full_ = true;
};

}  // namespace qm
