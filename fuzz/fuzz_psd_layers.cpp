// libFuzzer target of the PSD/PSB layer section: layers loaded in the native layout and as 24-bit,
// the layer count, and every layer list that loads written back and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/raster/psd_layers.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

bool ReadLayers(const uint8_t* data, size_t size, bool native, qm::TPsdLayerList& layers,
                qm::TImgBitmap* composite) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.NativePixelFormat = native;
    bool aborting = false;
    std::string reason;
    qm::TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    qm::PsdRead(s, composite, params, &layers, true, pr);
    return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep allocations within the fuzzer's memory limit.
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 22;
    {
        qm::TMemoryStream s(data, size);
        qm::PsdLayerCount(s);
    }
    for (bool native : {true, false}) {
        qm::TPsdLayerList layers;
        qm::TImgBitmap composite;
        if (!ReadLayers(data, size, native, layers, &composite) || layers.empty()) continue;
        for (const qm::TPsdLayer& l : layers)
            if (!l.Bitmap || l.Bitmap->IsEmpty()) __builtin_trap();  // listed layers carry pixels
        if (!native) continue;
        // Write the layers back over a small white canvas and read them again.
        qm::TMemoryStream out;
        qm::TIOParams wp;
        wp.Width = 16;
        wp.Height = 16;
        wp.PsdLarge = true;
        bool aborting = false;
        std::string reason;
        qm::TProgressRec pr;
        pr.Aborting = &aborting;
        pr.AbortReason = &reason;
        qm::PsdWrite(out, wp, pr, layers, nullptr);
        if (aborting) continue;  // e.g. a layer format the writer does not take
        qm::TPsdLayerList back;
        if (!ReadLayers(out.Data().data(), out.Data().size(), true, back, nullptr) ||
            back.size() != layers.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
