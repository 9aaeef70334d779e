#pragma once
// brevant-cli dashboard: the line's page from a records store, until the
// run is stopped. It opens the store (two connections, the schema checked),
// starts the feed, listens and serves; it writes nothing to the store.
//
// Exit codes: 0 stopped (Ctrl-C, a termination request), 2 the listen
// address cannot be used (taken, not this machine's, a port below 1024
// without root) or is no address, 10 the records store cannot be reached or
// its schema is not this program's.
//
// Threads: Run on one thread; Stop from any other (an interruption).

#include <cstdio>
#include <mutex>
#include <string>

#include "dashboard/production_line_server.h"
#include "dashboard/store_production_line_source.h"
#include "update/board_failure.h"

namespace brevant::dashboard {

// From the failure table (update/board_failure.h), as every command's.
inline constexpr int kExitStopped = ExitCodeOf(BoardFailure::kNone);
inline constexpr int kExitListen = ExitCodeOf(BoardFailure::kUsage);
inline constexpr int kExitRecords = ExitCodeOf(BoardFailure::kRecords);

struct DashboardSettings {
  std::string recordsUrl;
  std::string listen = kDefaultListen;
  ProductionLineSettings productionLine;
};

class Dashboard {
 public:
  // `out` gets the address served; `err` the reason it cannot run.
  int Run(const DashboardSettings& settings, std::FILE* out, std::FILE* err);
  void Stop();

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  ProductionLineServer* server_ = nullptr;  // while it serves
  LiveFeed* feed_ = nullptr;
};

}  // namespace brevant::dashboard
