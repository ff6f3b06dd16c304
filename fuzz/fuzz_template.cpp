// libFuzzer target of the template package reader: a settings template (*.ecv) is unpacked into
// temporary files and its settings are read. Nothing may be left behind, whatever the package.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/package.h"
#include "core/settings.h"
#include "core/settings_file.h"

namespace fs = std::filesystem;

namespace {
// One scratch folder per process, removed at exit.
struct TScratch {
    fs::path Root;
    TScratch() {
        char name[] = "/tmp/qm-fuzz-template-XXXXXX";
        if (mkdtemp(name)) Root = name;
    }
    ~TScratch() {
        std::error_code ec;
        if (!Root.empty()) fs::remove_all(Root, ec);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScratch scratch;
    if (scratch.Root.empty()) return 0;
    const fs::path package = scratch.Root / "in.ecv";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const fs::path unpacked = scratch.Root / "members";
    fs::create_directories(unpacked);
    std::vector<fs::path> members;
    if (qm::UnpackFiles(package, members, unpacked)) {
        if (members.empty()) __builtin_trap();  // success always yields the settings member
        qm::ConversionSettings settings;
        qm::ReadTemplateSettings(settings, members.front());
        for (const fs::path& m : members) {
            // Every member lands inside the folder it was unpacked into.
            if (m.parent_path() != unpacked) __builtin_trap();
        }
    } else if (!members.empty()) {
        __builtin_trap();  // a failed unpack leaves the list as it was
    }
    // A failed unpack removes every file it made; a good one made exactly its members.
    std::error_code ec;
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(unpacked, ec)) left += e.is_regular_file() ? 1 : 0;
    if (left != members.size()) __builtin_trap();
    fs::remove_all(unpacked, ec);
    return 0;
}
