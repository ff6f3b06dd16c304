/*
 * Implements the temporary-file writer. The constructor creates an exclusive temporary file beside
 * the target, can fill it with the target's current bytes, and opens it for writing. Commit syncs
 * and closes it, copies the target's permission bits onto it and renames it over the target.
 * Discard and the destructor remove it instead. done_ makes Commit and Discard act once, so after
 * Commit the destructor does nothing.
 */
#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "image/types.h"

namespace qm {
namespace {

// A new, exclusively created file next to Target: ".<name>.<random>.tmp".
std::filesystem::path CreateTempBeside(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    std::string base = target.filename().string();
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
        std::filesystem::path p = dir / ("." + base + suffix);
        // O_EXCL fails with EEXIST when the name is taken, so the loop retries with a new random
        // suffix; any other error throws at once.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return p;
        }
        if (errno != EEXIST) {
            throw EImgError("Cannot create file \"" + target.string() +
                            "\": " + std::strerror(errno));
        }
    }
    throw EImgError("Cannot create file \"" + target.string() + "\": no temporary name");
}

}  // namespace

TAtomicFileWriter::TAtomicFileWriter(const std::filesystem::path& target, bool copyExisting)
    : target_(target) {
    if (target.empty()) throw EImgError("Cannot create file: empty file name");
    std::unique_ptr<TFileStream> source;
    // The target is opened before the temporary exists, so a missing target throws with nothing to
    // clean up.
    if (copyExisting) source = std::make_unique<TFileStream>(target, TFileMode::Read);  // throws
    temp_ = CreateTempBeside(target);
    try {
        stream_ = std::make_unique<TFileStream>(temp_, TFileMode::Create);
        if (source) {
            std::vector<uint8_t> buf(1 << 16);
            for (;;) {
                int64_t n = source->Read(buf.data(), static_cast<int64_t>(buf.size()));
                if (n <= 0) break;
                if (stream_->Write(buf.data(), n) != n) {
                    throw EImgError("Cannot write file \"" + temp_.string() + "\"");
                }
            }
            // A Read that returns zero or less before reaching the size counts as a read failure,
            // not as the end of the file.
            if (source->Position() != source->Size()) {
                throw EImgError("Cannot read file \"" + target.string() + "\"");
            }
            // The copied stream is left positioned at its start.
            stream_->Seek(0);
        }
    } catch (...) {
        // The stream is closed before the temporary is removed, so no handle stays open on it.
        stream_.reset();
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
        throw;
    }
}

TAtomicFileWriter::~TAtomicFileWriter() {
    Discard();
}

bool TAtomicFileWriter::Commit() {
    if (done_ || !stream_) return false;
    bool ok = stream_->Sync();
    stream_.reset();
    if (ok) {
        // Keep the permissions of the file being replaced.
        struct stat st {};
        // When the target does not exist, stat fails and the temporary keeps the mode it was
        // created with (0666 under the umask).
        if (::stat(target_.c_str(), &st) == 0) ::chmod(temp_.c_str(), st.st_mode & 07777);
        ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
    done_ = true;
    return ok;
}

void TAtomicFileWriter::Discard() {
    if (done_) return;
    stream_.reset();
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    done_ = true;
}

bool WriteFileAtomically(const std::filesystem::path& fileName, std::string_view bytes) {
    try {
        TAtomicFileWriter writer(fileName);
        const int64_t size = static_cast<int64_t>(bytes.size());
        // An empty Bytes writes nothing and commits an empty file.
        if (size > 0 && writer.Stream().Write(bytes.data(), size) != size) return false;
        return writer.Commit();
    } catch (const EImgError&) {
        return false;
    }
}

}  // namespace qm
