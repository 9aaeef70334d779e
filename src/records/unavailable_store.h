#pragma once
// A store that is not there: every call fails with kUnavailable and the
// reason it was given. The Windows build's only store, and what a build
// whose engines module cannot be loaded gets instead of a store.

#include <memory>
#include <string>

#include "records/records_store.h"

namespace brevant::records {

std::unique_ptr<RecordsStore> MakeUnavailableStore(std::string why);

}  // namespace brevant::records
