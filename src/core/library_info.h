// The libraries the conversion core is built with: name, version (as linked, where the library
// can tell at run time), licence and home, for the window's About box.
#pragma once

#include <string>
#include <vector>

namespace qm {

struct TLibraryInfo {
    std::string Name;
    std::string Version;
    std::string Licence;
    std::string Home;
};

std::vector<TLibraryInfo> LinkedLibraries();

}  // namespace qm
