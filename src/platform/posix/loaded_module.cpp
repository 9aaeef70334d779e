#include "platform/loaded_module.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "platform/program_dir.h"

namespace brevant::platform {
namespace {

// One lock for the folder and for a load with its dlerror text (which is the
// calling thread's last one).
std::mutex g_loadMutex;
std::filesystem::path g_moduleFolder;  // SetModuleFolder's, else empty

std::string LastLoadError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

std::filesystem::path FolderLocked() {
  if (!g_moduleFolder.empty()) return g_moduleFolder;
  const std::filesystem::path program = ProgramDirectory();
  if (program.empty()) return {};
  return (program / ".." / BREVANT_MODULE_FOLDER).lexically_normal();
}

}  // namespace

void SetModuleFolder(std::filesystem::path folder) {
  std::lock_guard lock(g_loadMutex);
  g_moduleFolder = std::move(folder);
}

ModuleSymbol LoadModuleSymbol(const std::string& file, const std::string& symbol) {
  std::lock_guard lock(g_loadMutex);
  ModuleSymbol found;
  const std::filesystem::path folder = FolderLocked();
  if (folder.empty()) {
    found.error = file + ": the program's own folder is unknown";
    return found;
  }
  const std::string path = (folder / file).string();
  // Every symbol bound now, so that a module built for another version
  // fails here rather than halfway through a command; kept out of the
  // program's own symbol lookups.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    found.error = LastLoadError();
    return found;
  }
  ::dlerror();
  found.address = ::dlsym(module, symbol.c_str());
  if (found.address == nullptr) found.error = LastLoadError();  // it names the file
  return found;
}

}  // namespace brevant::platform
