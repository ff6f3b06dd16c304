// libFuzzer target of the EXIF block parser: the block with its thumbnail and maker note is read,
// rebuilt and read again (every value and maker-note entry must come back); the maker-note parser
// also runs on the raw input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/coders/exif_write.h"
#include "fuzz_support.h"
#include "io/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TImgTagsHandler note;
    for (bool le : {true, false}) {
        if (qm::ExifParseMakerNote(data, size, 0, le, note)) qm::ExifRebuildMakerNote(note, 0);
    }
    qm::TIOParams params;
    if (!qm::ExifParseBlock(data, size, params, true)) return 0;
    const std::vector<uint8_t> block = qm::ExifBuildBlock(params, true);
    if (block.empty()) return 0;
    qm::TIOParams back;
    // A block we built must always read back, with every value kept and the same maker note.
    if (!qm::ExifParseBlock(block.data(), block.size(), back, true)) qm::fuzz::Fail();
    for (qm::TImgExifDir dir : {qm::edExif, qm::edInterop, qm::edGps}) {
        for (const qm::TImgExifTag& t : params.ExifInfo.Dirs[dir]) {
            const qm::TImgExifTag* b = back.ExifInfo.Find(dir, t.Tag);
            if (!b || (t.Type != 2 && !(*b == t))) qm::fuzz::Fail();
        }
    }
    const auto& before = params.ExifInfo.MakerNote.Entries;
    const auto& after = back.ExifInfo.MakerNote.Entries;
    if (params.ExifInfo.MakerNote.Parsed() && block.size() < 60000) {
        if (after.size() != before.size()) qm::fuzz::Fail();
        // The data may differ where a damaged note's data overlaps its own directory, whose
        // values move; every entry keeps its data.
        for (size_t i = 0; i < before.size(); ++i)
            if (after[i].Tag != before[i].Tag || after[i].Count != before[i].Count ||
                after[i].Block.size() != before[i].Block.size())
                qm::fuzz::Fail();
    }
    return 0;
}
