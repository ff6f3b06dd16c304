// Layers of Photoshop documents: the layer list a caller hands to the reader (to be filled) or to
// the writer (to be stored), and the entry points that take one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// One layer, or the layer mask of the layer before it in the list (IsMask).
struct TPsdLayer {
    // Pixels in the document's own layout (img8g for a mask), the layer's transparency as the
    // alpha plane; converted like the composite when NativePixelFormat is off.
    std::shared_ptr<TImgBitmap> Bitmap;
    int Left = 0;  // position of the top-left pixel on the canvas (may lie outside it)
    int Top = 0;
    std::string Name;      // UTF-8 (the Unicode name when the file has one)
    int BlendMode = 0;     // internal number of the blend key (PsdBlendModeFromKey)
    double Opacity = 1.0;  // 0 .. 1
    uint8_t Clipping = 0;  // 0 base, 1 clipped to the layer below
    bool Visible = true;
    uint8_t Flags = 0;    // the record's flag byte (bit 1, hidden, follows Visible on write)
    bool IsMask = false;  // this entry is the user mask of the previous layer
    uint8_t MaskDefaultColor = 0;  // masks: value outside the mask rectangle (0 or 255)
};
using TPsdLayerList = std::vector<TPsdLayer>;

// Internal blend mode number of a 4-character key ("mul " 4, ...); 0 for "norm" and unknown keys.
int PsdBlendModeFromKey(const char key[4]);
// The 4-character key of an internal blend mode number; "norm" for numbers without a key.
const char* PsdBlendKey(int mode);

// Reads a document. The layers are loaded into Layers when it is given and LoadLayers is set (or
// Params.PsdMergedImage is false); the composite is decoded into Bitmap when it is given and no
// layer was loaded. Layers without pixels (an empty rectangle) are not listed.
void PsdRead(TImgStream& stream, TImgBitmap* bitmap, TIOParams& params, TPsdLayerList* layers,
             bool loadLayers, TProgressRec& progress);
// Writes a document. With an empty layer list the composite is Bitmap; with layers they are stored
// in the layer section and the composite is Bitmap when Params.PsdMergedImage is set, else white.
// Without Bitmap the canvas is Params.Width x Params.Height (or the extent of the layers) in the
// first layer's pixel format, with a white composite.
void PsdWrite(TImgStream& stream, TIOParams& params, TProgressRec& progress,
              const TPsdLayerList& layers, TImgBitmap* bitmap);
// Number of layers with pixels (masks not counted); 0 without layers, -1 when the file cannot be
// read as a PSD or PSB document.
int PsdLayerCount(TImgStream& stream);

}  // namespace qm
