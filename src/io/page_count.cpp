#include "io/page_count.h"

#include <exception>

#include "io/codec_table.h"
#include "io/format_detect.h"
#include "io/format_registry.h"
#include "io/stream.h"

namespace qm {

int ImgGetPageCount(const std::filesystem::path& fileName) {
    try {
        const int id = ImgFindFileFormat(fileName, TImgFindMode::ExtensionAsFallback);
        switch (id) {
            case kImgFmtUnknown:
            case kImgFmtAvi:
                return 0;  // no video service: unknown and video content have no frames
            default:
                break;
        }
        TImgPageCountProc counter = ImgPageCounterFor(id);
        if (!counter) {
            // Formats whose page counter has not been built (PDF without a reader, DICOM, the
            // platform formats) count as one page like every single-image format.
            return 1;
        }
        TFileStream file(fileName, TFileMode::Read);
        TBufferedReadStream stream(file, 8 * 1024);
        const int n = counter(stream);
        return n > 0 ? n : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace qm
