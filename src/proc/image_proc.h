// TImageProc: the processing object that works in place on an attached bitmap. It does not own
// the bitmap. Operations that accept only some pixel formats convert the attached bitmap first
// when AutoConvertFormat is on (each operation names the formats it accepts).
#pragma once

#include <functional>

#include "image/bitmap.h"
#include "image/types.h"
#include "proc/resample_filter.h"

namespace qm {

class TImageProc;

// Progress of a long operation, 0..100.
using TProcProgressEvent = std::function<void(TImageProc& sender, int percent)>;

class TImageProc {
  public:
    TImageProc() = default;
    explicit TImageProc(TImgBitmap* bitmap) : bitmap_(bitmap) {}
    TImageProc(const TImageProc&) = delete;
    TImageProc& operator=(const TImageProc&) = delete;

    // ---- properties ----

    TImgBitmap* AttachedBitmap() const { return bitmap_; }
    void SetAttachedBitmap(TImgBitmap* bitmap) { bitmap_ = bitmap; }

    // Colour of area an operation creates (canvas growth, rotation corners), 0x00BBGGRR.
    TColor Background() const { return background_; }
    void SetBackground(TColor color) { background_ = color; }

    // Undo depth. No undo store is kept by this processor: with no owner nothing is saved.
    int UndoLimit() const { return undoLimit_; }
    void SetUndoLimit(int limit) { undoLimit_ = limit; }
    bool AutoUndo() const { return false; }

    bool AutoConvertFormat() const { return autoConvertFormat_; }
    void SetAutoConvertFormat(bool on) { autoConvertFormat_ = on; }

    const TProcProgressEvent& OnProgress() const { return onProgress_; }
    void SetOnProgress(TProcProgressEvent handler) { onProgress_ = std::move(handler); }

    // ---- resampling ----

    // Scales the image to NewWidth x NewHeight (-1 follows the aspect ratio of the other side,
    // 0 keeps the side, KeepAspect fits inside the box when both sides are positive). Every
    // pixel format is accepted; see Resample in proc/resample.h for the formats that come out.
    // False when the result could not be allocated (the image is then unchanged).
    bool Resample(int newWidth, int newHeight, TResampleFilter filter, bool keepAspect = false);

    // ---- rotation and flips (every pixel format; the format, palette and alpha follow) ----

    // Angle in degrees, positive = anticlockwise. BackgroundColor -1 = use Background.
    void Rotate(double angle, int antialiasMode = 1, int64_t backgroundColor = -1);
    // 0 = horizontal mirror, 1 = vertical mirror, 2 = nothing.
    void Flip(int direction);

    // ---- tone (img24RGB and img32BGRX; other formats become img24RGB) ----

    // False when the format is not accepted and AutoConvertFormat is off, or the image is empty.
    bool AdjustIntensity(int deltaR, int deltaG, int deltaB);
    bool AdjustContrast(double amount);

    // ---- colour depth (proc/colour_reduction.h) ----
    void ConvertToBlackWhite();
    void ConvertToGray();
    void ConvertToPalette(int numColors, int ditherMethod = 0);
    void ConvertTo24Bit();

    // ---- canvas and transparency (proc/compositing.h); new area gets Background ----
    void ResizeCanvas(int newWidth, int newHeight, int horizAlign, int vertAlign,
                      int fillAlpha = 255);
    void ResizeCanvasByMargins(int left, int top, int right, int bottom, int fillAlpha = 255);
    void SetTransparentColors(TColor minColor, TColor maxColor, int alpha);

  protected:
    // True when a bitmap with pixels is attached.
    bool HasImage() const { return bitmap_ != nullptr && !bitmap_->IsEmpty(); }
    void ReportProgress(int percent);

  private:
    TImgBitmap* bitmap_ = nullptr;
    TColor background_ = 0;
    int undoLimit_ = 0;
    bool autoConvertFormat_ = true;
    TProcProgressEvent onProgress_;
};

}  // namespace qm
