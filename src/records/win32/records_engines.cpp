// The records store on Windows: Debian ships neither SQLite nor libpq built
// for Windows, so this build keeps its serial file and update log, and a
// records URL is refused before anything starts (README: "A line of
// stations" says how a Windows station joins a line).

#include "records/records_store.h"
#include "records/unavailable_store.h"

namespace brevant::records {

std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl&) {
  return MakeUnavailableStore("records are not available on this build");
}

bool RecordsAvailable() {
  return false;
}

}  // namespace brevant::records
