// Global image settings: set once at start-up (or in tests before use), read everywhere after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm {

// Defaults that a new or reset TIOParams takes.
struct TIOParamDefaults {
    int JpegQuality = 80;
    int JpegDctMethod = 0;
    int JpegScale = 1;
    int PreviewBoxWidth = 800;
    int PreviewBoxHeight = 800;
};

struct TImgGlobalSettings {
    // Resolution given to images whose file says nothing (dots per inch).
    int DefaultDpiX = 300;
    int DefaultDpiY = 300;

    // Grey weights in per cent of red, green and blue.
    int GreyWeightRed = 21;
    int GreyWeightGreen = 71;
    int GreyWeightBlue = 8;

    // Folder for temporary files; empty = TMPDIR or the system temporary folder.
    std::filesystem::path TempFolder;

    // Pixel data larger than this many bytes is stored in a memory-mapped temporary file.
    // Negative = automatic (physical memory / 1.1, else 32 MB).
    int64_t MinFileSizeOverride = -1;

    // When memory cannot be had, fall back to a temporary file.
    bool FallbackToFile = true;

    // Colour management of CMYK conversions: used when on and a CMYK profile file is set.
    bool UseCmykProfile = true;
    std::filesystem::path CmykProfilePath;

    // Resampling: the most threads used and the number of result pixels from which threads are
    // used.
    int MaxResampleThreads = 4;
    int64_t ResampleThreadThreshold = 65536;

    // Upper bound for width x height of any image created from a file (untrusted sizes).
    int64_t MaxPixels = int64_t(1) << 31;

    // Extensions of "Other Windows Images", upper case, each as ".EXT;" (empty by default).
    std::string OtherWindowsImagesExtensions;

    // Colour quantiser: 0 automatic; 1 force box splitting; 2 force the neural network.
    int QuantizerMethod = 0;
    // Neural network sampling factor 1..30; 0 = automatic from the image size.
    int QuantizerSampleFactor = 0;

    TIOParamDefaults IOParamDefaults;
};

// The process-wide settings object.
TImgGlobalSettings& ImgGlobalSettings();

// Total physical memory in bytes, 0 when unknown.
int64_t ImgPhysicalMemory();

// The effective MinFileSize for newly created bitmaps.
int64_t ImgDefaultMinFileSize();

}  // namespace qm
