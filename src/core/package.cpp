/*
 * Bundles files into one package and splits a package back into temporary files, using raw POSIX
 * descriptors. Both directions share one header layout: a magic string or a 20-byte name field,
 * then an 8-digit size field, then that many bytes. NameField and SizeField write these fields,
 * and ParseSizeField and SafeMemberExtension read them back. Every new file comes from
 * CreateTempFile's exclusive random names, and FileDescriptor closes each descriptor on every
 * early return.
 */
#include "core/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace qm {

namespace fs = std::filesystem;

namespace {

// A later member's header is kNameField + kSizeField = 28 bytes; the first member's header is the
// magic plus kSizeField.
constexpr size_t kNameField = 20;
constexpr size_t kSizeField = 8;
// CopyBytes moves this many bytes per read and write, so a 150000-byte member goes as 65536 +
// 65536 + 18928.
constexpr size_t kChunk = 64 * 1024;

// Owns one descriptor, with -1 meaning none, and closes it when destroyed or reset; copying is
// deleted so two owners never close the same number.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // Reports whether close succeeded, so a failed close of a written file can count as a failed
    // write; the number is forgotten either way, so a second Close returns true.
    bool Close() {
        if (fd_ < 0) return true;
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }

  private:
    int fd_;
};

// Loops because write may accept only part of the buffer; an interrupted call is retried, and an
// error or a zero-byte write returns false.
bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly N bytes unless the file ends first; the number read.
size_t ReadUpTo(int fd, char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, data + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

// Copies exactly N bytes from In to Out.
bool CopyBytes(int in, int out, uint64_t n) {
    std::vector<char> buf(kChunk);
    while (n > 0) {
        const size_t want = n < kChunk ? static_cast<size_t>(n) : kChunk;
        // A short read means the input ended or failed before N bytes, so the copy fails without
        // writing a partial chunk.
        if (ReadUpTo(in, buf.data(), want) != want) return false;
        if (!WriteAll(out, buf.data(), want)) return false;
        n -= want;
    }
    return true;
}

// An 8-character decimal field; -1 when it is not a number.
int64_t ParseSizeField(const char* field) {
    // "00001234" and "    1234" both give 1234, while eight spaces, "12 34567" or a sign give -1,
    // because only leading spaces count as padding. Eight digits cap the value at 99999999, so it
    // cannot overflow.
    size_t i = 0;
    while (i < kSizeField && field[i] == ' ') ++i;  // tolerate space padding
    if (i == kSizeField) return -1;
    int64_t v = 0;
    for (; i < kSizeField; ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        v = v * 10 + (field[i] - '0');
    }
    return v;
}

std::string SizeField(uint64_t size) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08llu", static_cast<unsigned long long>(size));
    return buf;
}

// The last 20 bytes of Name, not splitting a UTF-8 character, right-aligned in 20 with spaces.
std::string NameField(const std::string& name) {
    // For a 25-byte name the tail starts at byte 5. If that byte is a UTF-8 continuation byte
    // (10xxxxxx), the start moves forward, so the tail can be shorter than 20 and gets more
    // padding. "abc" becomes 17 spaces followed by "abc".
    size_t start = name.size() > kNameField ? name.size() - kNameField : 0;
    while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
    const std::string tail = name.substr(start);
    return std::string(kNameField - tail.size(), ' ') + tail;
}

// Each thread gets its own generator, seeded on its first use in that thread from eight
// random_device words.
std::mt19937_64& Generator() {
    thread_local std::mt19937_64 gen = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    return gen;
}

std::string RandomName() {
    auto& gen = Generator();
    std::uniform_int_distribution<int> kind(0, 1);
    std::uniform_int_distribution<int> digit(0, 8);
    std::uniform_int_distribution<int> letter(0, 24);
    std::string s(8, '0');
    for (char& c : s)
        c = kind(gen) == 0 ? static_cast<char>('0' + digit(gen))
                           : static_cast<char>('A' + letter(gen));
    return s;
}

// Creates a new temporary file exclusively; its name and an open descriptor for writing.
fs::path CreateTempFile(std::string_view extension, const fs::path& folder, FileDescriptor& fd) {
    std::error_code ec;
    fs::path dir = folder.empty() ? fs::temp_directory_path(ec) : folder;
    if (dir.empty()) return {};
    // O_EXCL makes creation fail with EEXIST instead of opening an existing file, and O_NOFOLLOW
    // refuses a symbolic link. Only EEXIST leads to another draw, up to 100 names; any other error
    // ends the search at once, and Fd is set only on success.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = dir / (RandomName() + std::string(extension));
        const int f =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (f >= 0) {
            fd.Reset(f);
            return name;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace

// The file is closed at once, leaving an empty file that holds the name; a failed close removes it
// and returns an empty path.
std::filesystem::path MakeTempFileName(std::string_view extension, const fs::path& folder) {
    FileDescriptor fd;
    fs::path name = CreateTempFile(extension, folder, fd);
    if (!name.empty() && !fd.Close()) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// "      watermark.png" gives ".png". "pic", "name." and "a.p-g" give "", and a dot in a folder
// part is ignored because only the text after the last separator is searched.
std::string SafeMemberExtension(std::string_view storedName) {
    const size_t sep = storedName.find_last_of("/\\");
    const std::string_view file =
        sep == std::string_view::npos ? storedName : storedName.substr(sep + 1);
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == file.size()) return {};
    const std::string_view ext = file.substr(dot + 1);
    for (char c : ext) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return {};
    }
    return "." + std::string(ext);
}

// The package is built in a ".part" temporary in the target's own folder, so the final rename
// replaces the target in one step.
bool PackFiles(const fs::path& packageName, const std::vector<fs::path>& members) {
    if (members.empty() || packageName.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(members[0], ec)) return false;

    // Write next to the package, then put it in place.
    const fs::path folder =
        packageName.has_parent_path() ? packageName.parent_path() : fs::path(".");
    FileDescriptor out;
    const fs::path tmp = CreateTempFile(".part", folder, out);
    if (tmp.empty()) return false;

    // Fstat on the open descriptor gives the size to copy; CopyBytes fails if the file holds fewer
    // bytes by the time they are read.
    auto addMember = [&](const fs::path& member, bool first) {
        FileDescriptor in(::open(member.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.Get() < 0) return false;
        struct stat st {};
        if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size >= kPackageMemberLimit) return false;
        std::string header =
            first ? std::string(kPackageMagic) : NameField(member.filename().string());
        header += SizeField(size);
        return WriteAll(out.Get(), header.data(), header.size()) &&
               CopyBytes(in.Get(), out.Get(), size);
    };

    bool ok = addMember(members[0], true);
    for (size_t i = 1; ok && i < members.size(); ++i) {
        if (!fs::is_regular_file(members[i], ec)) continue;  // missing members are skipped
        ok = addMember(members[i], false);
    }
    if (ok) ok = ::fsync(out.Get()) == 0;
    if (ok) {
        // Setting the umask to 0 is the only way to read it, so the old mask is restored at once.
        // The temporary was created 0600, and this gives the package the mode a plain new file
        // gets, for example 0644 under mask 022.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(out.Get(), 0666 & ~mask);
    }
    if (!out.Close()) ok = false;
    if (ok) ok = std::rename(tmp.c_str(), packageName.c_str()) == 0;
    // Every failure ends here with the temporary unlinked, so no partial package is left and an
    // existing target is untouched.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool UnpackFiles(const fs::path& packageName, std::vector<fs::path>& list,
                 const fs::path& tempFolder) {
    FileDescriptor in(::open(packageName.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return false;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Each header and member is subtracted from Remaining, so extract refuses any size larger than
    // what the file still holds.
    uint64_t remaining = static_cast<uint64_t>(st.st_size);

    std::vector<fs::path> made;
    auto fail = [&] {
        for (const fs::path& p : made) ::unlink(p.c_str());
        return false;
    };
    // Copies Size bytes into a new temporary file with Extension.
    auto extract = [&](uint64_t size, std::string_view extension) {
        if (size > remaining) return false;
        FileDescriptor out;
        fs::path name = CreateTempFile(extension, tempFolder, out);
        if (name.empty()) return false;
        // The name is recorded before copying, so a copy that fails midway still has its partial
        // file removed by fail.
        made.push_back(name);
        if (!CopyBytes(in.Get(), out.Get(), size) || !out.Close()) return false;
        remaining -= size;
        return true;
    };

    char header[kNameField + kSizeField];
    // The first header is the 10-byte magic plus 8 digits. Failures before the first extract
    // return false directly, since nothing has been created yet.
    if (remaining < kPackageMagic.size() + kSizeField) return false;
    if (ReadUpTo(in.Get(), header, kPackageMagic.size() + kSizeField) !=
        kPackageMagic.size() + kSizeField)
        return false;
    remaining -= kPackageMagic.size() + kSizeField;
    if (std::memcmp(header, kPackageMagic.data(), kPackageMagic.size()) != 0) return false;
    const int64_t firstSize = ParseSizeField(header + kPackageMagic.size());
    if (firstSize < 1) return false;
    if (!extract(static_cast<uint64_t>(firstSize), ".ini")) return fail();

    // Fewer than 28 trailing bytes end the loop with success, and so does a size field of zero or
    // non-digits.
    while (remaining >= kNameField + kSizeField) {
        if (ReadUpTo(in.Get(), header, sizeof header) != sizeof header) return fail();
        remaining -= sizeof header;
        const int64_t size = ParseSizeField(header + kNameField);
        if (size < 1) break;
        const std::string storedName(header, kNameField);
        if (!extract(static_cast<uint64_t>(size), SafeMemberExtension(storedName))) return fail();
    }
    list.insert(list.end(), made.begin(), made.end());
    return true;
}

}  // namespace qm
