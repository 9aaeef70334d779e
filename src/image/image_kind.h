#pragma once
// Which reader a firmware file goes to, decided by its name alone.

#include <filesystem>

namespace brevant {

// The extension is the text after the last '.' anywhere in the path (the
// whole path when it holds no '.'). A path whose extension is "hex", in any
// letter case, names an Intel HEX file; every other path a raw binary file.
bool IsIntelHexPath(const std::filesystem::path& path);

}  // namespace brevant
