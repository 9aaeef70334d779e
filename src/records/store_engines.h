#pragma once
// The engines behind RecordsStore (records_store.h), one file each; only
// the build that has their libraries makes them.

#include <memory>
#include <string>

#include "records/records_store.h"

namespace brevant::records {

std::unique_ptr<RecordsStore> MakeSqliteStore(const std::string& path);
std::unique_ptr<RecordsStore> MakePostgresStore(const std::string& uri);

}  // namespace brevant::records
