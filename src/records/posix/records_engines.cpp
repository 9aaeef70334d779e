// Which engine a records URL names (records_store.h), from the engines
// module (engines_module.h), loaded the first time a store is made.

#include "brevant_version.h"
#include "platform/loaded_module.h"
#include "records/engines_module.h"
#include "records/records_store.h"
#include "records/unavailable_store.h"

namespace brevant::records {
namespace {

using LoadedEngines = platform::ModuleTable<EnginesModule>;

const LoadedEngines& Engines() {
  static const LoadedEngines engines = platform::LoadModuleTable<EnginesModule>(
      kEnginesModuleFile, kEnginesModuleEntry, kEnginesModuleForm, BREVANT_VERSION);
  return engines;
}

}  // namespace

std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl& url) {
  const LoadedEngines& engines = Engines();
  if (engines.table == nullptr) {
    return MakeUnavailableStore("the records engines cannot be loaded: " + engines.error);
  }
  if (url.engine == RecordsEngine::kSqlite) {
    return std::unique_ptr<RecordsStore>(engines.table->makeSqlite(url.target));
  }
  return std::unique_ptr<RecordsStore>(engines.table->makePostgres(url.target));
}

}  // namespace brevant::records
