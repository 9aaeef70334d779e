// Which engine a records URL names (records_store.h), on a build that has
// both libraries.

#include "records/records_store.h"
#include "records/store_engines.h"

namespace brevant::records {

std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl& url) {
  if (url.engine == RecordsEngine::kSqlite) return MakeSqliteStore(url.target);
  return MakePostgresStore(url.target);
}

bool RecordsAvailable() {
  return true;
}

}  // namespace brevant::records
