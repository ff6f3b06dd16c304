// Writing a file without destroying the old one on failure: the data goes to a temporary file in
// the target's folder, which replaces the target (by rename) only on Commit. A writer destroyed
// without Commit removes its temporary file and leaves the target as it was.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "io/stream.h"

namespace qm {

class TAtomicFileWriter {
  public:
    // Creates the temporary file; with CopyExisting, it starts as a copy of the target (which must
    // exist: appending pages). Throws EImgError when the file cannot be created or read.
    explicit TAtomicFileWriter(const std::filesystem::path& target, bool copyExisting = false);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    TFileStream& Stream() { return *stream_; }
    const std::filesystem::path& Target() const { return target_; }
    // Flushes, closes and renames the temporary file over the target. False (temporary removed,
    // target untouched) when that fails.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

  private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<TFileStream> stream_;
    bool done_ = false;
};

// Writes Bytes to FileName through a temporary file in the same folder that replaces the old file
// only when everything was written, so a failed write never destroys an existing file.
bool WriteFileAtomically(const std::filesystem::path& fileName, std::string_view bytes);

}  // namespace qm
