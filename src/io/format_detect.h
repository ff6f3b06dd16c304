// Content detection: the format id of a stream or file from its first bytes, reconciled with the
// file's extension. Every test reads from the stream's current position and restores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qm {

class TImgStream;

// Id of the stream's content (0 = unknown); the position is restored.
int ImgFindStreamFormat(TImgStream& stream);

// How ImgFindFileFormat reconciles a file's content with its extension. In every mode a camera
// raw extension turns TIFF content into camera raw, and a plug-in's extension wins.
enum class TImgFindMode {
    Content,              // the content's id
    ExtensionMustAgree,   // the content's id only when the extension's entry names the same format
                          // (icon and cursor count as one); 0 otherwise
    ExtensionAsFallback,  // the content's id; the extension's when the content is not recognised
};

// Id of a file: the content id reconciled with the extension's entry by Mode. A missing or
// unreadable file has content 0.
int ImgFindFileFormat(const std::filesystem::path& fileName, TImgFindMode mode = TImgFindMode::Content);

// ---- header tests (position restored in every case) ----

// "II"/"MM" header with the right magic and a first directory with tags 256 and 257. IsRaw, when
// given, tells whether it is a camera-raw TIFF (tag 50706, or tag 262 = 32803 or 34892).
bool ImgIsValidTiff(TImgStream& stream, bool* isRaw = nullptr);
// Little-endian TIFF-like header whose first directory has the HD Photo tags.
bool ImgIsHdPhoto(TImgStream& stream);
// Icon directory: reserved 0, Type (1 icon, 2 cursor), count > 0, sane 16-byte entries.
bool ImgIsIconDirectory(TImgStream& stream, int type);
// 18-byte TGA header with a known image type, pixel depth, colour map type and non-zero sizes.
bool ImgIsTgaHeader(TImgStream& stream);
// First non-comment token "P1".."P6" followed by width and height tokens (at most 500 tokens).
bool ImgIsPnmHeader(TImgStream& stream);
// Magic 987654321 and every page offset of the table inside the stream.
bool ImgIsDcx(TImgStream& stream);
// "8BPS", version 1 or 2, 1..24 channels, depth 1..16, colour mode below 10.
bool ImgIsPsdHeader(TImgStream& stream);
// Camera raw header test on the first bytes of a stream (at most 16 are looked at).
bool ImgIsCameraRawHeader(const uint8_t* head, size_t size);

}  // namespace qm
