// libFuzzer target of the PSD/PSB layer section: layers loaded in the native layout and as 24-bit,
// the layer count, and every layer list that loads written back and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/psd/psd_layers.h"
#include "fuzz_support.h"
#include "io/io_params.h"

namespace {

bool ReadLayers(const uint8_t* data, size_t size, bool native, qm::TPsdLayerList& layers,
                qm::TImgBitmap* composite) {
    qm::TMemoryStream s(data, size);
    qm::TIOParams params;
    params.NativePixelFormat = native;
    qm::fuzz::TFuzzProgress pr;
    qm::PsdRead(s, composite, params, &layers, true, pr.Rec);
    return !pr.Aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    {
        qm::TMemoryStream s(data, size);
        qm::PsdLayerCount(s);
    }
    for (bool native : {true, false}) {
        qm::TPsdLayerList layers;
        qm::TImgBitmap composite;
        if (!ReadLayers(data, size, native, layers, &composite) || layers.empty()) continue;
        for (const qm::TPsdLayer& l : layers)
            if (!l.Bitmap || l.Bitmap->IsEmpty()) qm::fuzz::Fail();  // listed layers carry pixels
        if (!native) continue;
        // Write the layers back over a small white canvas and read them again.
        qm::TMemoryStream out;
        qm::TIOParams wp;
        wp.Width = 16;
        wp.Height = 16;
        wp.PsdLarge = true;
        qm::fuzz::TFuzzProgress pr;
        qm::PsdWrite(out, wp, pr.Rec, layers, nullptr);
        if (pr.Aborting) continue;  // e.g. a layer format the writer does not take
        qm::TPsdLayerList back;
        if (!ReadLayers(out.Data().data(), out.Data().size(), true, back, nullptr) ||
            back.size() != layers.size()) {
            qm::fuzz::Fail();
        }
    }
    return 0;
}
