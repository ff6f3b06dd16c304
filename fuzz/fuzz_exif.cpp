// libFuzzer target of the EXIF block parser: the block with its thumbnail and maker note is read,
// rebuilt and read again; the maker-note parser also runs on the raw input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/raster/exif_read.h"
#include "codecs/raster/exif_write.h"
#include "image/global_settings.h"
#include "io/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::ImgGlobalSettings().MaxPixels = int64_t(1) << 22;
    qm::TImgTagsHandler note;
    for (bool le : {true, false}) {
        if (qm::ExifParseMakerNote(data, size, 0, le, note)) qm::ExifRebuildMakerNote(note, 0);
    }
    qm::TIOParams params;
    if (!qm::ExifParseBlock(data, size, params, true)) return 0;
    const std::vector<uint8_t> block = qm::ExifBuildBlock(params, true);
    if (block.empty()) return 0;
    qm::TIOParams back;
    // A block we built must always read back, with the same maker note.
    if (!qm::ExifParseBlock(block.data(), block.size(), back, true)) __builtin_trap();
    if (params.ExifInfo.MakerNote.Parsed() && block.size() < 60000 &&
        back.ExifInfo.MakerNote.Entries.size() != params.ExifInfo.MakerNote.Entries.size()) {
        __builtin_trap();
    }
    return 0;
}
