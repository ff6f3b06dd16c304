/*
 * Keeps the process-wide list of file formats and answers lookups by id and by extension. The list
 * is built once, under std::call_once, from the codec descriptors and then the formats known only
 * by name. Plug-in entries are added or replaced after that. ImgFileFormatInfo, the extension
 * lookup and the two change functions take the registry's mutex. Extension lookup walks the list
 * in order and stops at the first match, so a descriptor's extension wins over a name-only row and
 * over plug-ins appended after it.
 */
#include "io/format_registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "image/global_settings.h"
#include "io/codec_table.h"

namespace qm {
namespace {

// Each byte is passed to std::toupper as unsigned char, because a negative char value is outside
// the range toupper accepts.
std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// True when the ";"-separated List holds Item exactly (both upper case).
bool ListHas(std::string_view list, std::string_view item) {
    if (item.empty()) return false;
    // Example: for list "TIFF;TIF" and item "TIF", the segment "TIFF" fails, then start becomes 5,
    // no ";" follows, so end is 8 and "TIF" matches.
    size_t start = 0;
    // The "<=" also visits the empty segment after a trailing ";". That segment never equals a
    // non-empty item, and then start passes the size and the loop ends.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == item) return true;
        start = end + 1;
    }
    return false;
}

// The single entry list and the mutex that guards it, created on the first call to Registry.
struct TRegistry {
    std::mutex lock;
    std::vector<TImgFileFormatInfo> entries;
};

// An entry of a format with code: its identity and abilities come from its descriptor.
TImgFileFormatInfo FromDescriptor(const TImgFormatDescriptor& d) {
    TImgFileFormatInfo e;
    e.FileTypeId = d.Id;
    e.FullName = d.Name;
    e.Extensions = d.Extensions;
    e.IsInternal = true;
    e.CanRead = d.Read != nullptr;
    // A format written only as a multi-page document still counts as writable.
    e.CanWrite = d.Write != nullptr || d.BeginDocument != nullptr;
    return e;
}

// A format known by name and extension only: files of it are named, never read.
TImgFileFormatInfo NameOnly(int id, const char* name, std::string ext) {
    // CanRead and CanWrite stay false, so ImgIsReadableFile answers false for these extensions.
    TImgFileFormatInfo e;
    e.FileTypeId = id;
    e.FullName = name;
    e.Extensions = std::move(ext);
    e.IsInternal = true;
    return e;
}

TRegistry& Registry() {
    static TRegistry reg;
    static std::once_flag once;
    // Descriptor entries come first, in descriptor order, so their extensions are found before
    // those of the name-only rows added next.
    std::call_once(once, [] {
        size_t count = 0;
        const TImgFormatDescriptor* const* formats = ImgFormatDescriptors(count);
        for (size_t i = 0; i < count; ++i) reg.entries.push_back(FromDescriptor(*formats[i]));
        // Formats served by a platform imaging service (HD Photo, DDS and "Other Windows Images")
        // are not registered: there is no such service here.
        const TImgFileFormatInfo nameOnly[] = {
            NameOnly(kImgFmtRawBitmap, "Raw Bitmap", ""),
            NameOnly(kImgFmtDicom, "DICOM Medical Image", "DICOM;DCM;DIC;V2"),
            NameOnly(kImgFmtWmf, "Windows Metafile", "WMF"),
            NameOnly(kImgFmtEmf, "Enhanced Metafile", "EMF"),
            NameOnly(kImgFmtVec, "Vector Objects File", "VEC"),
            NameOnly(kImgFmtAll, "Vector Advanced File", "ALL"),
            NameOnly(kImgFmtLyr, "Layered Image", "LYR"),
            NameOnly(kImgFmtSvg, "Scalable Vector Graphics", "SVG"),
        };
        // A format that gains a descriptor is no longer listed by name only.
        for (const TImgFileFormatInfo& e : nameOnly) {
            if (!ImgFormatDescriptor(e.FileTypeId)) reg.entries.push_back(e);
        }
    });
    return reg;
}

// Returns the first entry with Id. The pointer points into the vector and is valid only until the
// list next grows or shrinks.
TImgFileFormatInfo* FindEntry(std::vector<TImgFileFormatInfo>& entries, int id) {
    for (auto& e : entries) {
        if (e.FileTypeId == id) return &e;
    }
    return nullptr;
}

}  // namespace

const std::string& ImgCameraRawExtensions() {
    // Computed once on first use from the camera raw descriptor's list; it is empty when there is
    // no such descriptor.
    static const std::string list = [] {
        const TImgFormatDescriptor* d = ImgFormatDescriptor(kImgFmtRaw);
        return std::string(d ? d->Extensions : "");
    }();
    return list;
}

const std::vector<TImgFileFormatInfo>& ImgFileFormats() {
    return Registry().entries;
}

const TImgFileFormatInfo* ImgFileFormatInfo(int id) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return FindEntry(r.entries, id);
}

void ImgRegisterFileFormat(TImgFileFormatInfo info) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Whatever the caller set, a registered entry is a plug-in, its extensions are upper-cased to
    // match the upper-cased queries, and its abilities follow from which procedures it carries.
    info.IsInternal = false;
    info.Extensions = Upper(info.Extensions);
    info.CanRead = static_cast<bool>(info.ReadProc);
    info.CanWrite = static_cast<bool>(info.WriteProc);
    // An existing entry of the same id, built-in or not, is overwritten in place and keeps its
    // position in the lookup order.
    if (TImgFileFormatInfo* e = FindEntry(r.entries, info.FileTypeId)) {
        *e = std::move(info);
    } else {
        r.entries.push_back(std::move(info));
    }
}

void ImgUnregisterFileFormat(int id) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Only plug-in entries are removed; a built-in id stays registered.
    std::erase_if(r.entries, [id](const TImgFileFormatInfo& e) {
        return e.FileTypeId == id && !e.IsInternal;
    });
}

std::string ImgFileExtension(const std::filesystem::path& fileName) {
    // extension() keeps the dot and only the last suffix, so "a.tar.jpg" gives "JPG" and a name
    // without a suffix gives "".
    std::string ext = fileName.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return Upper(ext);
}

int ImgFormatFromExtension(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string e = Upper(ext);
    if (e.empty()) return kImgFmtUnknown;
    // The settings list matches only an entry written as a dot, the extension and a ";". For
    // example, with ".JXR;.WDP;" the extension "wdp" finds ".WDP;" and gives 99 before the
    // registry is searched.
    std::string other = Upper(ImgGlobalSettings().OtherWindowsImagesExtensions);
    if (other.find("." + e + ";") != std::string::npos) return kImgFmtOtherWindows;
    {
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto& entry : r.entries) {
            if (ListHas(entry.Extensions, e)) return entry.FileTypeId;
        }
    }
    // Video extensions have no registry entry, so they are mapped only after the registry found
    // nothing.
    if (e == "MPE" || e == "MPG" || e == "MPEG") return kImgFmtMpeg;
    if (e == "WMV") return kImgFmtWmv;
    return kImgFmtUnknown;
}

std::string ImgFormatExtensionsFilter(int id) {
    const TImgFileFormatInfo* e = ImgFileFormatInfo(id);
    if (!e) return {};
    std::string out;
    size_t start = 0;
    const std::string& list = e->Extensions;
    // Empty segments are skipped. For example, "TIFF;TIF" becomes "*.tiff;*.tif".
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            if (!out.empty()) out += ';';
            out += "*.";
            for (size_t i = start; i < end; ++i) {
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(list[i])));
            }
        }
        start = end + 1;
    }
    return out;
}

bool ImgIsReadableFile(const std::filesystem::path& fileName, bool acceptVideo) {
    std::string ext = ImgFileExtension(fileName);
    // Video is decided before the lookup, because MPE/MPG/MPEG and WMV map to ids without an
    // entry, and AVI maps to nothing.
    if (ext == "AVI" || ext == "MPE" || ext == "MPG" || ext == "MPEG" || ext == "WMV") {
        return acceptVideo;
    }
    const TImgFileFormatInfo* e = ImgFileFormatInfo(ImgFormatFromExtension(ext));
    return e != nullptr && e->CanRead;
}

int ImgSaveFormatFromFileName(const std::filesystem::path& fileName) {
    const int id = ImgFormatFromExtension(ImgFileExtension(fileName));
    // For example, "clip.mpg" maps to 23, which is a video id, so the result is 0.
    return ImgIsVideoFormat(id) ? kImgFmtUnknown : id;
}

std::string ImgFormatTag(int id) {
    const TImgFileFormatInfo* e = ImgFileFormatInfo(id);
    // The text before the first ";", or the whole list when there is none. For example,
    // "JPEG;JPG;JPE" gives "JPEG". An entry without extensions gives its full name, and an unknown
    // id gives "format <id>".
    if (e && !e->Extensions.empty()) return e->Extensions.substr(0, e->Extensions.find(';'));
    if (e) return e->FullName;
    return "format " + std::to_string(id);
}

bool ImgIsVideoFormat(int id) {
    return id == kImgFmtAvi || id == kImgFmtWmv || id == kImgFmtMpeg;
}

int ImgBuiltinFormatOf(int id) {
    switch (id) {
        case kImgFmtPluginPdf:
        case kImgFmtPluginPdf2:
            return kImgFmtPdf;
        case kImgFmtPluginPs:
            return kImgFmtPs;
        default:
            return id;
    }
}

}  // namespace qm
