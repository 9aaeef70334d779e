#include "platform/loaded_module.h"

#include <dlfcn.h>

#include <mutex>

namespace brevant::platform {
namespace {

// dlerror's text is the calling thread's last one; one lock keeps a load
// and its text together.
std::mutex g_loadMutex;

std::string LastLoadError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

ModuleSymbol LoadModuleSymbol(const std::string& file, const std::string& symbol) {
  std::lock_guard lock(g_loadMutex);
  ModuleSymbol found;
  // Every symbol bound now, so that a module built for another version
  // fails here rather than halfway through a command; kept out of the
  // program's own symbol lookups.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    found.error = LastLoadError();
    return found;
  }
  ::dlerror();
  found.address = ::dlsym(module, symbol.c_str());
  if (found.address == nullptr) found.error = file + ": " + LastLoadError();
  return found;
}

}  // namespace brevant::platform
