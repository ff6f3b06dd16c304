#include "io/format_detect.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "io/byte_order.h"
#include "io/codec_table.h"
#include "io/content_probe.h"
#include "io/format_registry.h"
#include "io/stream.h"

namespace qm {
namespace {

// ---- formats recognised by their content but without a reader of ours ----

// Little-endian TIFF-like header whose first directory has the HD Photo tags.
bool IsHdPhoto(const TImgProbeInput& p) {
    const TImgFirstDirectory d = ImgReadFirstDirectory(p.Stream, true, true);
    return d.Ok && d.Has(48256) && d.Has(48257) && d.Has(48129) && d.Has(48320) && d.Has(48321);
}
// "DICM" at offset 128.
bool HasDicomPrefix(const TImgProbeInput& p) {
    if (p.Size < 132) return false;
    TStreamPositionGuard guard(p.Stream);
    uint8_t d[4];
    p.Stream.Seek(p.Start + 128);
    return ImgPeek(p.Stream, d, 4) == 4 && std::memcmp(d, "DICM", 4) == 0;
}
bool IsAviRiff(const TImgProbeInput& p) {
    return p.HeadSize >= 12 && std::memcmp(p.Head, "RIFF", 4) == 0 &&
           std::memcmp(p.Head + 8, "AVI ", 4) == 0;
}
// Windows metafile header (type 1, header size 9, zero at word 8), after an optional 22-byte
// placeable header.
bool IsWmfHeader(const TImgProbeInput& p) {
    const uint8_t* h = p.Head;
    const size_t w = (p.HeadSize >= 4 && GetLE32(h) == 0x9AC6CDD7u) ? 22 : 0;
    return p.HeadSize >= w + 18 && GetLE16(h + w) == 1 && GetLE16(h + w + 2) == 9 &&
           GetLE16(h + w + 16) == 0;
}
// Enhanced metafile: record type 1 and " EMF" at 40.
bool IsEmfHeader(const TImgProbeInput& p) {
    return p.HeadSize >= 44 && GetLE32(p.Head) == 1 && std::memcmp(p.Head + 40, " EMF", 4) == 0;
}

struct TDetectRow {
    int Rank;
    int Id;
    bool (*Test)(const TImgProbeInput&);
};

// The formats that have no descriptor but are still told apart, so that such a file is named for
// what it is rather than taken for something else by a weaker test. The image library's own
// vector, layer and advanced-vector files are not recognised.
constexpr TDetectRow kRecognisedOnly[] = {
    {700, kImgFmtHdp, IsHdPhoto},    {1100, kImgFmtDicom, HasDicomPrefix},
    {1800, kImgFmtAvi, IsAviRiff},   {2000, kImgFmtWmf, IsWmfHeader},
    {2100, kImgFmtEmf, IsEmfHeader},
};

// Every content test, in rank order: the descriptors' and the ones above.
const std::vector<TDetectRow>& DetectRows() {
    static const std::vector<TDetectRow> rows = [] {
        std::vector<TDetectRow> r(std::begin(kRecognisedOnly), std::end(kRecognisedOnly));
        size_t count = 0;
        const TImgFormatDescriptor* const* formats = ImgFormatDescriptors(count);
        for (size_t i = 0; i < count; ++i) {
            for (const TImgContentProbe& probe : formats[i]->Probes)
                r.push_back({probe.Rank, formats[i]->Id, probe.Test});
        }
        std::stable_sort(r.begin(), r.end(),
                         [](const TDetectRow& a, const TDetectRow& b) { return a.Rank < b.Rank; });
        return r;
    }();
    return rows;
}

// Plug-in entries with a content test, in registry order.
int AskPlugins(TImgStream& stream, int64_t start) {
    for (const TImgFileFormatInfo& e : ImgFileFormats()) {
        if (!e.TryProc) continue;
        stream.Seek(start);
        bool yes = false;
        try {
            yes = e.TryProc(stream, e.FileTypeId);
        } catch (...) {
            yes = false;
        }
        if (yes) return e.FileTypeId;
    }
    return kImgFmtUnknown;
}

}  // namespace

int ImgFindStreamFormat(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    TImgProbeInput probe{stream};
    probe.Start = stream.Position();
    probe.Size = stream.Size() - probe.Start;
    if (probe.Size <= 0) return kImgFmtUnknown;
    probe.HeadSize = ImgPeek(stream, probe.Head, sizeof probe.Head);
    for (const TDetectRow& row : DetectRows()) {
        stream.Seek(probe.Start);
        if (row.Test(probe)) return row.Id;
    }
    return AskPlugins(stream, probe.Start);
}

int ImgFindFileFormat(const std::filesystem::path& fileName, TImgFindMode mode) {
    int content = kImgFmtUnknown;
    try {
        TFileStream file(fileName, TFileMode::Read);
        content = ImgFindStreamFormat(file);
    } catch (const std::exception&) {
        content = kImgFmtUnknown;
    }
    const int extId = ImgFormatFromExtension(ImgFileExtension(fileName));
    const TImgFileFormatInfo* extEntry = extId != 0 ? ImgFileFormatInfo(extId) : nullptr;

    if (extId == kImgFmtRaw && content == kImgFmtTiff) return kImgFmtRaw;
    if (extId == kImgFmtRaw && content == kImgFmtOtherWindows && mode != TImgFindMode::Content) {
        return kImgFmtRaw;
    }
    if (extEntry && !extEntry->IsInternal) return extId;
    if (mode == TImgFindMode::ExtensionMustAgree && content != kImgFmtUnknown) {
        if (extEntry) {
            auto iconLike = [](int id) { return id == kImgFmtIco || id == kImgFmtCur; };
            if (iconLike(content) && iconLike(extId)) return extId;
            return content == extId ? content : kImgFmtUnknown;
        }
        if (content == kImgFmtAvi && ImgFileExtension(fileName) == "AVI") return content;
        return kImgFmtUnknown;
    }
    if (mode == TImgFindMode::ExtensionAsFallback && content == kImgFmtUnknown && extEntry)
        return extId;
    return content;
}

}  // namespace qm
