#include "io/format_registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "image/global_settings.h"

namespace qm {
namespace {

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// True when the ";"-separated List holds Item exactly (both upper case).
bool ListHas(std::string_view list, std::string_view item) {
    if (item.empty()) return false;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == item) return true;
        start = end + 1;
    }
    return false;
}

// ".EXT1;.EXT2;" (the global setting) -> "EXT1;EXT2".
std::string OtherImagesList() {
    std::string raw = Upper(ImgGlobalSettings().OtherWindowsImagesExtensions);
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find(';', start);
        if (end == std::string::npos) end = raw.size();
        std::string item = raw.substr(start, end - start);
        while (!item.empty() && (item.front() == '.' || item.front() == '*')) item.erase(0, 1);
        if (!item.empty()) {
            if (!out.empty()) out += ';';
            out += item;
        }
        start = end + 1;
    }
    return out;
}

struct TRegistry {
    std::mutex lock;
    std::vector<TImgFileFormatInfo> entries;
};

TImgFileFormatInfo Builtin(int id, const char* name, std::string ext, bool read, bool write) {
    TImgFileFormatInfo e;
    e.FileTypeId = id;
    e.FullName = name;
    e.Extensions = std::move(ext);
    e.IsInternal = true;
    e.CanRead = read;
    e.CanWrite = write;
    return e;
}

TRegistry& Registry() {
    static TRegistry reg;
    static std::once_flag once;
    std::call_once(once, [] {
        auto& e = reg.entries;
        e.push_back(Builtin(kImgFmtTiff, "TIFF Image", "TIFF;TIF;FAX;G3N;G3F;XIF", true, true));
        e.push_back(Builtin(kImgFmtGif, "GIF Image", "GIF", true, true));
        e.push_back(Builtin(kImgFmtJpeg, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true));
        e.push_back(Builtin(kImgFmtPcx, "PaintBrush", "PCX", true, true));
        e.push_back(Builtin(kImgFmtBmp, "Windows Bitmap", "BMP;DIB;RLE", true, true));
        e.push_back(Builtin(kImgFmtRawBitmap, "Raw Bitmap", "", true, true));
        e.push_back(Builtin(kImgFmtIco, "Windows Icon", "ICO", true, true));
        e.push_back(Builtin(kImgFmtCur, "Windows Cursor", "CUR", true, false));
        e.push_back(Builtin(kImgFmtPng, "Portable Network Graphics", "PNG", true, true));
        e.push_back(Builtin(kImgFmtDicom, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true));
        e.push_back(Builtin(kImgFmtWmf, "Windows Metafile", "WMF", true, false));
        e.push_back(Builtin(kImgFmtEmf, "Enhanced Metafile", "EMF", true, false));
        e.push_back(Builtin(kImgFmtTga, "Targa Image", "TARGA;TGA;VDA;ICB;VST;PIX", true, true));
        e.push_back(Builtin(kImgFmtPnm, "Portable Pixmap", "PXM;PPM;PGM;PBM", true, true));
        e.push_back(Builtin(kImgFmtWbmp, "Wireless Bitmap", "WBMP", true, true));
        e.push_back(Builtin(kImgFmtJp2, "JPEG2000", "JP2", true, true));
        e.push_back(Builtin(kImgFmtJ2k, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true));
        e.push_back(Builtin(kImgFmtPs, "PostScript", "PS;EPS", false, true));
        e.push_back(Builtin(kImgFmtPdf, "Adobe PDF", "PDF", false, true));
        e.push_back(Builtin(kImgFmtDcx, "Multipage PCX", "DCX", true, true));
        e.push_back(Builtin(kImgFmtRaw, "Camera Raw Image", ImgCameraRawExtensions(), true, false));
        e.push_back(Builtin(kImgFmtPsd, "Photoshop PSD", "PSD;PSB", true, true));
        e.push_back(Builtin(kImgFmtVec, "Vector Objects File", "VEC", true, true));
        e.push_back(Builtin(kImgFmtAll, "Vector Advanced File", "ALL", true, true));
        e.push_back(Builtin(kImgFmtLyr, "Layered Image", "LYR", true, true));
        // The rows below stand for the platform imaging service; they stay registered so that
        // their files are recognised, and their readers answer "cannot read".
        e.push_back(Builtin(kImgFmtHdp, "Microsoft HD Photo", "WDP;HDP;JXR", true, true));
        e.push_back(Builtin(kImgFmtSvg, "Scalable Vector Graphics", "SVG", false, true));
        e.push_back(Builtin(kImgFmtDds, "DirectDraw Surface", "DDS", true, true));
        e.push_back(Builtin(kImgFmtHeif, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS",
                            true, false));
        e.push_back(Builtin(kImgFmtWebp, "WebP", "WEBP", true, false));
        e.push_back(Builtin(kImgFmtOtherWindows, "Other Windows Images", "", true, false));
    });
    return reg;
}

TImgFileFormatInfo* FindEntry(std::vector<TImgFileFormatInfo>& entries, int id) {
    for (auto& e : entries) {
        if (e.FileTypeId == id) return &e;
    }
    return nullptr;
}

}  // namespace

const std::string& ImgCameraRawExtensions() {
    static const std::string list = [] {
        std::string s =
            "*.CRW;*.CR2;*.CR3;*.DNG;*.NEF;*.RAW;*.RAF;*.X3F;*.ORF;*.SRF;*.MRW;*.DCR;*.BAY;*.PEF;"
            "*.SR2;*.ARW;*.KDC;*.MEF;*.3FR;*.K25;*.ERF;*.CAM;*.CS1;*.DC2;*.DCS;*.FFF;*.MDC;*.MOS;"
            "*.NRW;*.PTX;*.PXN;*.RDC;*.RW2;*.RWL;*.IIQ;*.SRW";
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '.') {
                ++i;
                continue;
            }
            out += s[i];
        }
        return out;
    }();
    return list;
}

const std::vector<TImgFileFormatInfo>& ImgFileFormats() { return Registry().entries; }

const TImgFileFormatInfo* ImgFileFormatInfo(int id) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    TImgFileFormatInfo* e = FindEntry(r.entries, id);
    if (e && id == kImgFmtOtherWindows) {
        // Written only when the global list changed (start-up), so readers of the entry on other
        // threads never see it change afterwards.
        std::string list = OtherImagesList();
        if (e->Extensions != list) e->Extensions = std::move(list);
    }
    return e;
}

void ImgRegisterFileFormat(TImgFileFormatInfo info) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    info.IsInternal = false;
    info.Extensions = Upper(info.Extensions);
    info.CanRead = static_cast<bool>(info.ReadProc);
    info.CanWrite = static_cast<bool>(info.WriteProc);
    if (TImgFileFormatInfo* e = FindEntry(r.entries, info.FileTypeId)) {
        *e = std::move(info);
    } else {
        r.entries.push_back(std::move(info));
    }
}

void ImgUnregisterFileFormat(int id) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase_if(r.entries,
                  [id](const TImgFileFormatInfo& e) { return e.FileTypeId == id && !e.IsInternal; });
}

std::string ImgFileExtension(const std::filesystem::path& fileName) {
    std::string ext = fileName.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return Upper(ext);
}

int ImgFormatFromExtension(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string e = Upper(ext);
    if (e.empty()) return kImgFmtUnknown;
    std::string other = Upper(ImgGlobalSettings().OtherWindowsImagesExtensions);
    if (other.find("." + e + ";") != std::string::npos) return kImgFmtOtherWindows;
    {
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto& entry : r.entries) {
            if (entry.FileTypeId == kImgFmtOtherWindows) continue;  // matched above
            if (ListHas(entry.Extensions, e)) return entry.FileTypeId;
        }
    }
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
    if (ext == "AVI" || ext == "MPE" || ext == "MPG" || ext == "MPEG" || ext == "WMV") {
        return acceptVideo;
    }
    const TImgFileFormatInfo* e = ImgFileFormatInfo(ImgFormatFromExtension(ext));
    return e != nullptr && e->CanRead;
}

int ImgSaveFormatFromFileName(const std::filesystem::path& fileName) {
    std::string ext = ImgFileExtension(fileName);
    if (ext.empty()) return kImgFmtUnknown;
    struct TRow {
        const char* patterns;  // ";"-separated extensions
        int id;
    };
    static const TRow kRows[] = {
        {"JPG;JPEG;JPE;JIF;JFIF", kImgFmtJpeg},
        {"JP2", kImgFmtJp2},
        {"J2K;JPC;J2C", kImgFmtJ2k},
        {"PCX", kImgFmtPcx},
        {"DCX", kImgFmtDcx},
        {"GIF", kImgFmtGif},
        {"TIF;TIFF;FAX;G3F;G3N", kImgFmtTiff},
        {"PNG", kImgFmtPng},
        {"BMP;DIB;RLE", kImgFmtBmp},
        {"TGA;TARGA;VDA;ICB;VST;WIN", kImgFmtTga},
        {"PXM;PBM;PGM;PPM", kImgFmtPnm},
        {"ICO", kImgFmtIco},
        {"WBMP", kImgFmtWbmp},
        {"PS;EPS", kImgFmtPs},
        {"PDF;PDFA;EPDF", kImgFmtPdf},  // 18, or the 8222 plug-in without the PDF entry
        {"PSD;PSB", kImgFmtPsd},
        {"WDP;JXR;HDP", kImgFmtHdp},
        {"DDS", kImgFmtDds},
        {"HEIC;HEIF;HEICS;AVCS;HEIFS", kImgFmtHeif},
        {"WEBP", kImgFmtWebp},
        {"DCM;DIC;DICOM;V2", kImgFmtDicom},
        {"ALL", kImgFmtAll},
        {"LYR", kImgFmtLyr},
        {"CUR", kImgFmtCur},
        {"EMF", kImgFmtEmf},
        {"WMF", kImgFmtWmf},
        {"VEC", kImgFmtVec},
        {"SVG", kImgFmtSvg},
    };
    std::string other = Upper(ImgGlobalSettings().OtherWindowsImagesExtensions);
    if (other.find("." + ext + ";") != std::string::npos) return kImgFmtOtherWindows;
    for (const TRow& row : kRows) {
        if (!ListHas(row.patterns, ext)) continue;
        if (row.id == kImgFmtPdf) {
            if (ImgFileFormatInfo(kImgFmtPdf)) return kImgFmtPdf;
            if (ImgFileFormatInfo(kImgFmtPluginPdf2)) return kImgFmtPluginPdf2;
            continue;
        }
        return row.id;
    }
    if (ListHas(ImgCameraRawExtensions(), ext)) return kImgFmtRaw;
    return kImgFmtUnknown;
}

}  // namespace qm
