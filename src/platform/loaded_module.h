#pragma once
// A module this program loads only when a command needs it, so that the
// libraries few commands use (the records engines with SQLite and libpq, the
// dashboard's HTTP server) cost nothing to the start of all the others.
// Backend: posix/loaded_module.cpp (dlopen; the Windows build has no
// module).
//
// Modules are loaded from one folder, by its full path, and nowhere else
// (not the current folder, not the loader's search path): the program's
// module folder, <the program's folder>/../BREVANT_MODULE_FOLDER, which is
// /usr/lib/<multiarch>/brevant for /usr/bin/brevant-cli and the same place
// beside brevant-cli in a build tree (cmake/Modules.cmake). Tests and
// benchmarks, whose programs live elsewhere in the build tree, name the
// build's module folder instead. A loaded module stays loaded for the
// program's life, so what it made may live as long as the program.

#include <cstring>
#include <filesystem>
#include <string>

namespace brevant::platform {

struct ModuleSymbol {
  void* address = nullptr;  // the symbol; null when the module or symbol is missing
  std::string error;        // why not, naming the file; empty when found
};

// Loads `file` (a file name, no folder) from the module folder and finds
// `symbol` in it. Loading the same file again finds the module already
// loaded.
ModuleSymbol LoadModuleSymbol(const std::string& file, const std::string& symbol);

// A module's table of functions, as its entry (`const Table* entry()`)
// returns it, or why there is none. A table begins with the form of itself
// and the version of the program it was built with (int form; const char*
// version;), and a table of another form or version is not used: a module
// and its program are built and installed together.
template <class Table>
struct ModuleTable {
  const Table* table = nullptr;
  std::string error;
};

template <class Table>
ModuleTable<Table> LoadModuleTable(const std::string& file, const std::string& entry, int form,
                                   const char* version) {
  ModuleTable<Table> loaded;
  const ModuleSymbol symbol = LoadModuleSymbol(file, entry);
  if (symbol.address == nullptr) {
    loaded.error = symbol.error;
    return loaded;
  }
  const Table* table = reinterpret_cast<const Table* (*)()>(symbol.address)();
  if (table == nullptr || table->form != form || std::strcmp(table->version, version) != 0) {
    loaded.error = file + " is version " + (table != nullptr ? table->version : "?") +
                   ", not this program's " + version + ": install them together";
    return loaded;
  }
  loaded.table = table;
  return loaded;
}

// For tests and benchmarks: modules come from `folder` from now on.
void SetModuleFolder(std::filesystem::path folder);

}  // namespace brevant::platform
