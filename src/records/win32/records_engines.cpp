// Which engine a records URL names (records_store.h) on Windows: both
// engines are linked into the program, with SQLite and libpq built from
// Debian's source packages as static libraries (cmake/WindowsDatabases.cmake),
// so that brevant-cli.exe ships alone.

#include "records/records_store.h"
#include "records/store_engines.h"

namespace brevant::records {

std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl& url) {
  if (url.engine == RecordsEngine::kSqlite) return MakeSqliteStore(url.target);
  return MakePostgresStore(url.target);
}

}  // namespace brevant::records
