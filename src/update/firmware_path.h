#pragma once
// The rules for a firmware path: which names a file that can be loaded, and
// when two paths count as the same choice (case is ignored, as the settings
// file has always compared them).

#include <string>

namespace brevant {

// An existing file that is not a directory.
bool NamesExistingFile(const std::string& path);

bool SamePathIgnoringCase(const std::string& a, const std::string& b);

}  // namespace brevant
