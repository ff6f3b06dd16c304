/*
 * Forwards each TImageProc operation to the free function of the same name for the attached
 * bitmap, once HasImage confirms there are pixels. The object's state supplies the background
 * colour, the AutoConvertFormat setting and the progress handler. Resample and Rotate report 0 and
 * 100 around their work; the other operations report no progress. Without an image, Resample
 * returns true, the tone operations return false and the rest do nothing.
 */
#include "proc/image_proc.h"

#include "proc/colour_reduction.h"
#include "proc/compositing.h"

#include "proc/resample.h"
#include "proc/rotate.h"
#include "proc/tone.h"

namespace qm {

void TImageProc::ReportProgress(int percent) {
    // Progress goes out only when a handler is set.
    if (onProgress_) onProgress_(*this, percent);
}

bool TImageProc::Resample(int newWidth, int newHeight, TResampleFilter filter, bool keepAspect) {
    if (!HasImage()) return true;
    ReportProgress(0);
    const bool ok = ResampleChecked(*bitmap_, newWidth, newHeight, filter, keepAspect, false);
    ReportProgress(100);
    return ok;
}

void TImageProc::Rotate(double angle, int antialiasMode, int64_t backgroundColor) {
    if (!HasImage()) return;
    // A negative value selects the object's background colour; otherwise only the low 24 bits are
    // kept, so 0x1FF0000 becomes 0xFF0000.
    const TColor bg =
        backgroundColor < 0 ? background_ : static_cast<TColor>(backgroundColor & 0xFFFFFF);
    ReportProgress(0);
    // The call is qualified with the namespace so that it reaches the free function instead of
    // this member.
    qm::Rotate(*bitmap_, angle, antialiasMode, bg);
    ReportProgress(100);
}

void TImageProc::Flip(int direction) {
    if (!HasImage()) return;
    qm::Flip(*bitmap_, direction);
}

bool TImageProc::AdjustIntensity(int deltaR, int deltaG, int deltaB) {
    if (!HasImage()) return false;
    // Without AutoConvertFormat, a format the tone function does not accept makes it return false.
    return qm::AdjustIntensity(*bitmap_, deltaR, deltaG, deltaB, autoConvertFormat_);
}

bool TImageProc::AdjustContrast(double amount) {
    if (!HasImage()) return false;
    return qm::AdjustContrast(*bitmap_, amount, autoConvertFormat_);
}

void TImageProc::ConvertToBlackWhite() {
    if (HasImage()) qm::ConvertToBlackWhite(*bitmap_);
}
void TImageProc::ConvertToGray() {
    if (HasImage()) qm::ConvertToGray(*bitmap_);
}
void TImageProc::ConvertToPalette(int numColors, int ditherMethod) {
    if (HasImage()) qm::ConvertToPalette(*bitmap_, numColors, ditherMethod);
}
void TImageProc::ConvertTo24Bit() {
    if (HasImage()) qm::ConvertTo24Bit(*bitmap_);
}
void TImageProc::ResizeCanvas(int newWidth, int newHeight, int horizAlign, int vertAlign,
                              int fillAlpha) {
    if (HasImage())
        qm::ResizeCanvas(*bitmap_, newWidth, newHeight, horizAlign, vertAlign, fillAlpha,
                         background_);
}
void TImageProc::ResizeCanvasByMargins(int left, int top, int right, int bottom, int fillAlpha) {
    if (HasImage())
        qm::ResizeCanvasByMargins(*bitmap_, left, top, right, bottom, fillAlpha, background_);
}
void TImageProc::SetTransparentColors(TColor minColor, TColor maxColor, int alpha) {
    if (HasImage()) qm::SetTransparentColorsConverting(*bitmap_, minColor, maxColor, alpha);
}

}  // namespace qm
