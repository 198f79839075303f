// Where Quillet finds the data files that stand beside it ("mxlookup.dat", "countrycodes.txt"): the
// folder of the library file itself, whatever program loaded it. Internal to the library.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Folder of the library file (or the override below) + "/" + `name`.
std::string LibraryDataPath(std::string_view name);

// Tests point the data files at a folder of their own; "" returns to the library's folder.
void SetLibraryFolderForTesting(std::string folder);

}  // namespace quillet
