#pragma once
// A module this program loads only when a command needs it, so that the
// libraries few commands use (the records engines with SQLite and libpq, the
// dashboard's HTTP server) cost nothing to the start of all the others.
// Backend: posix/loaded_module.cpp (dlopen; the Windows build has no
// module).
//
// A module file is looked for as the system's loader looks for a library,
// through the search path of the code that asks: in an installation, the
// program's own module folder (its run path: /usr/lib/<multiarch>/brevant); in a
// build tree, the build's lib folder. A loaded module stays loaded for the
// program's life, so what it made may live as long as the program.

#include <string>

namespace brevant::platform {

struct ModuleSymbol {
  void* address = nullptr;  // the symbol; null when the module or symbol is missing
  std::string error;        // why not, naming the file; empty when found
};

// Loads `file` (a file name, no folder) and finds `symbol` in it. Loading
// the same file again finds the module already loaded.
ModuleSymbol LoadModuleSymbol(const std::string& file, const std::string& symbol);

}  // namespace brevant::platform
