#pragma once
// The records engines (sqlite_store.cpp, postgres_store.cpp) live in a
// module of their own, libbrevant-engines.so, which MakeRecordsStore loads
// the first time a command opens a store (posix/records_engines.cpp). Only
// then are SQLite and libpq read in, with what libpq brings (TLS, Kerberos,
// LDAP): a flash without --records starts without them.
// Its table is taken only with the program's form and version
// (platform/loaded_module.h: LoadModuleTable).

#include <string>

#include "records/records_store.h"

namespace brevant::records {

inline constexpr char kEnginesModuleFile[] = "libbrevant-engines.so";
inline constexpr char kEnginesModuleEntry[] = "BrevantRecordsEngines";
// Grows with every change to EnginesModule or to RecordsStore.
inline constexpr int kEnginesModuleForm = 3;

struct EnginesModule {
  int form;             // kEnginesModuleForm of the module's build
  const char* version;  // BREVANT_VERSION of the module's build
  // A new store, not yet connected; the caller owns it.
  RecordsStore* (*makeSqlite)(const std::string& path);
  RecordsStore* (*makePostgres)(const std::string& uri);
};

}  // namespace brevant::records

// The module's one exported symbol.
extern "C" const brevant::records::EnginesModule* BrevantRecordsEngines();
