// Which engine a records URL names (records_store.h), from the engines
// module (engines_module.h), loaded the first time a store is made.

#include <cstring>
#include <mutex>

#include "brevant_version.h"
#include "platform/loaded_module.h"
#include "records/engines_module.h"
#include "records/records_store.h"
#include "records/unavailable_store.h"

namespace brevant::records {
namespace {

struct LoadedEngines {
  const EnginesModule* module = nullptr;
  std::string error;  // why there is no module
};

LoadedEngines LoadEngines() {
  LoadedEngines loaded;
  const platform::ModuleSymbol entry =
      platform::LoadModuleSymbol(kEnginesModuleFile, kEnginesModuleEntry);
  if (entry.address == nullptr) {
    loaded.error = "the records engines cannot be loaded: " + entry.error;
    return loaded;
  }
  const auto* module = reinterpret_cast<decltype(&BrevantRecordsEngines)>(entry.address)();
  if (module == nullptr || module->form != kEnginesModuleForm ||
      std::strcmp(module->version, BREVANT_VERSION) != 0) {
    loaded.error = std::string("the records engines ") + kEnginesModuleFile + " are version " +
                   (module != nullptr ? module->version : "?") + ", not this program's " +
                   BREVANT_VERSION + ": install them together";
    return loaded;
  }
  loaded.module = module;
  return loaded;
}

const LoadedEngines& Engines() {
  static const LoadedEngines engines = LoadEngines();
  return engines;
}

}  // namespace

std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl& url) {
  const LoadedEngines& engines = Engines();
  if (engines.module == nullptr) return MakeUnavailableStore(engines.error);
  if (url.engine == RecordsEngine::kSqlite) {
    return std::unique_ptr<RecordsStore>(engines.module->makeSqlite(url.target));
  }
  return std::unique_ptr<RecordsStore>(engines.module->makePostgres(url.target));
}

bool RecordsAvailable() {
  return true;
}

}  // namespace brevant::records
