// What many tests need: a scratch folder of their own, a progress record that keeps what it was
// told, a temporary pixel limit, and reading and writing a codec's bytes in memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/codec_table.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm::test {

// A fresh folder for the running test ("<Suite>.<Test>-XXXXXX" in the system's temporary folder,
// unique even when the same test runs twice at once), removed with its contents afterwards.
class TScratchDir {
  public:
    TScratchDir() {
        std::string name = "qm-test";
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name = std::string(info->test_suite_name()) + "." + info->name();
        }
        for (char& c : name) {
            if (c == '/' || c == '\\') c = '_';
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a scratch folder from " << pattern;
            return;
        }
        path_ = pattern;
    }
    ~TScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Names of the entries in the folder.
    std::vector<std::string> List() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

  private:
    std::filesystem::path path_;
};

// A progress record with its own abort flag and reason that keeps every percent reported. Rec
// points into this object: do not copy or move it.
struct TProgressRecorder {
    bool aborted = false;
    std::string reason;
    std::vector<int> reports;
    TProgressRec rec;
    // Sets the abort flag (a user's cancel) once this many reports came in; -1 = never.
    int cancelAfter = -1;

    TProgressRecorder() {
        rec.Aborting = &aborted;
        rec.AbortReason = &reason;
        rec.OnProgress = [this](int p) {
            reports.push_back(p);
            if (cancelAfter >= 0 && static_cast<int>(reports.size()) >= cancelAfter) aborted = true;
        };
    }
    // A copy of the record for calls that take it by reference and may change it.
    TProgressRec Rec() const { return rec; }
    TProgressRecorder(const TProgressRecorder&) = delete;
    TProgressRecorder& operator=(const TProgressRecorder&) = delete;
};

// Lowers (or raises) ImgGlobalSettings().MaxPixels for the lifetime of the object.
class TPixelLimitOverride {
  public:
    explicit TPixelLimitOverride(int64_t maxPixels) : saved_(ImgGlobalSettings().MaxPixels) {
        ImgGlobalSettings().MaxPixels = maxPixels;
    }
    ~TPixelLimitOverride() { ImgGlobalSettings().MaxPixels = saved_; }
    TPixelLimitOverride(const TPixelLimitOverride&) = delete;
    TPixelLimitOverride& operator=(const TPixelLimitOverride&) = delete;

  private:
    int64_t saved_;
};

// Writes Bitmap with a codec's write procedure into memory; a failed write fails the test.
inline std::vector<uint8_t> WriteToMemory(TImgWriteProc write, TImgBitmap& bitmap,
                                          TIOParams& params) {
    TMemoryStream s;
    TProgressRecorder run;
    TProgressRec pr = run.Rec();
    write(s, bitmap, params, pr);
    EXPECT_FALSE(run.aborted) << run.reason;
    return s.Data();
}

// Reads Bytes with a codec's read procedure; false (with the reason in Reason) when it aborted.
inline bool ReadFromMemory(TImgReadProc read, const std::vector<uint8_t>& bytes, TImgBitmap& bitmap,
                           TIOParams& params, std::string* reason = nullptr) {
    TMemoryStream s(bytes);
    TProgressRecorder run;
    TProgressRec pr = run.Rec();
    read(s, bitmap, params, pr, false);
    if (reason) *reason = run.reason;
    return !run.aborted;
}

// Same size and the same colour at every pixel, whatever the two pixel formats.
inline bool SamePixels(const TImgBitmap& a, const TImgBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (!(a.GetPixelColor(x, y) == b.GetPixelColor(x, y))) return false;
    return true;
}

}  // namespace qm::test
