// Content detection: the format id of a stream or file from its first bytes, reconciled with the
// file's extension. Every test reads from the stream's current position and restores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "io/content_probe.h"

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
int ImgFindFileFormat(const std::filesystem::path& fileName,
                      TImgFindMode mode = TImgFindMode::Content);

}  // namespace qm
