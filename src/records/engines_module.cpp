// The entry of libbrevant-engines.so (engines_module.h).

#include "records/engines_module.h"

#include "brevant_version.h"
#include "records/store_engines.h"

namespace brevant::records {
namespace {

RecordsStore* NewSqlite(const std::string& path) {
  // Ownership leaves as a bare pointer through the table; the caller must wrap it again, as
  // MakeRecordsStore does.
  return MakeSqliteStore(path).release();
}

RecordsStore* NewPostgres(const std::string& uri) {
  return MakePostgresStore(uri).release();
}

// Keep the order of EnginesModule's fields: both makers have one signature, so swapping them would
// still compile.
constexpr EnginesModule kModule{kEnginesModuleForm, BREVANT_VERSION, NewSqlite, NewPostgres};

}  // namespace
}  // namespace brevant::records

extern "C" __attribute__((visibility("default"))) const brevant::records::EnginesModule*
BrevantRecordsEngines() {
  return &brevant::records::kModule;
}
