// The format registry: one TImgFileFormatInfo entry per file format with its id, name,
// extensions and whether it can be read and written. Built once on first use, in a fixed order
// that matters for extension lookup and for the probe pass of content detection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// ---- format ids ----
inline constexpr int kImgFmtUnknown = 0;
inline constexpr int kImgFmtTiff = 1;
inline constexpr int kImgFmtGif = 2;
inline constexpr int kImgFmtJpeg = 3;
inline constexpr int kImgFmtPcx = 4;
inline constexpr int kImgFmtBmp = 5;
inline constexpr int kImgFmtIco = 6;
inline constexpr int kImgFmtCur = 7;
inline constexpr int kImgFmtPng = 8;
inline constexpr int kImgFmtWmf = 9;
inline constexpr int kImgFmtEmf = 10;
inline constexpr int kImgFmtTga = 11;
inline constexpr int kImgFmtPnm = 12;
inline constexpr int kImgFmtJp2 = 13;
inline constexpr int kImgFmtJ2k = 14;
inline constexpr int kImgFmtAvi = 15;  // video, not registered
inline constexpr int kImgFmtWbmp = 16;
inline constexpr int kImgFmtPs = 17;
inline constexpr int kImgFmtPdf = 18;
inline constexpr int kImgFmtDcx = 19;
inline constexpr int kImgFmtRaw = 20;  // camera raw
inline constexpr int kImgFmtRawBitmap = 21;
inline constexpr int kImgFmtWmv = 22;   // video, not registered
inline constexpr int kImgFmtMpeg = 23;  // video, not registered
inline constexpr int kImgFmtPsd = 24;
inline constexpr int kImgFmtVec = 25;
inline constexpr int kImgFmtLyr = 26;
inline constexpr int kImgFmtAll = 27;
inline constexpr int kImgFmtDicom = 28;
inline constexpr int kImgFmtHdp = 29;
inline constexpr int kImgFmtSvg = 31;
inline constexpr int kImgFmtDds = 32;
inline constexpr int kImgFmtHeif = 33;
inline constexpr int kImgFmtWebp = 34;
inline constexpr int kImgFmtAvif = 35;
inline constexpr int kImgFmtJxl = 36;
inline constexpr int kImgFmtOtherWindows = 99;
// Ids of plug-in libraries start here (8196 and 8222 are PDF readers, 8211 a PostScript handler).
inline constexpr int kImgFmtFirstPlugin = 4096;
inline constexpr int kImgFmtPluginPdf = 8196;
inline constexpr int kImgFmtPluginPs = 8211;
inline constexpr int kImgFmtPluginPdf2 = 8222;

// Procedures of plug-in entries (built-in entries leave them empty; their work is done by the
// dispatcher's codec tables, see io/codec_table.h).
using TImgPluginReadProc =
    std::function<void(TImgStream&, TImgBitmap&, TIOParams&, TProgressRec&, bool paramsOnly)>;
using TImgPluginWriteProc =
    std::function<void(TImgStream&, TImgBitmap&, TIOParams&, TProgressRec&)>;
using TImgPluginTryProc = std::function<bool(TImgStream&, int id)>;

struct TImgFileFormatInfo {
    int FileTypeId = 0;
    std::string FullName;
    std::string Extensions;  // upper case, ";"-separated, no dots; the first is the default
    bool IsInternal = true;
    uint32_t DialogPages = 0;  // parameter-dialog page set (unused by the converter)
    // Built-in entries: whether the format's descriptor (io/codec_table.h) has a reader, and a
    // writer or document writer. Plug-in entries: whether ReadProc/WriteProc are set.
    bool CanRead = false;
    bool CanWrite = false;
    TImgPluginReadProc ReadProc;
    TImgPluginWriteProc WriteProc;
    TImgPluginTryProc TryProc;
};

// Camera raw extensions, ";"-separated, upper case, no "*." ("CRW;CR2;...;SRW").
const std::string& ImgCameraRawExtensions();
// Short format tag for failure reasons: the first extension of the entry ("BMP", "JPEG").
std::string ImgFormatTag(int id);

// Every entry in registry order.
const std::vector<TImgFileFormatInfo>& ImgFileFormats();
// Entry of Id or nullptr. For 99 the extension list is refreshed from the global settings first.
const TImgFileFormatInfo* ImgFileFormatInfo(int id);

// Plug-in entries (id >= 4096) may be added and removed at run time; replaces an entry of the
// same id. Not thread-safe: call at start-up or while no I/O runs.
void ImgRegisterFileFormat(TImgFileFormatInfo info);
void ImgUnregisterFileFormat(int id);

// Id of an extension (with or without a leading dot, any case): "Other Windows Images" list -> 99,
// else the first registry entry listing it, else 23 for MPE/MPG/MPEG, 22 for WMV, else 0.
int ImgFormatFromExtension(std::string_view ext);
// "*.tiff;*.tif;..." for Id, empty for an unknown id.
std::string ImgFormatExtensionsFilter(int id);
// Video extensions answer AcceptVideo; otherwise true when the extension's entry can be read.
bool ImgIsReadableFile(const std::filesystem::path& fileName, bool acceptVideo = false);

// The format a save by file name writes: the extension's registry entry (0 = none; video ids are
// never written).
int ImgSaveFormatFromFileName(const std::filesystem::path& fileName);

// AVI, WMV and MPEG: recognised by extension or content, never registered or read.
bool ImgIsVideoFormat(int id);
// The built-in format a plug-in id stands for (the PDF plug-ins 8196 and 8222 -> PDF, the
// PostScript plug-in 8211 -> PostScript); every other id is returned as it is.
int ImgBuiltinFormatOf(int id);

// Upper-case extension of FileName without the dot ("" when none).
std::string ImgFileExtension(const std::filesystem::path& fileName);

}  // namespace qm
