#pragma once
// --records URL on flash, gang and station: the store is opened and checked
// before any board (an unreachable store, or one whose schema is not this
// program's, ends the run there, exit 10, before DFU on); each board takes
// its number from the store's pool (with --stamp and no --serial-file) at
// the moment it would take it from the serial file; each attempt becomes
// one record, spooled and then stored.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/options/cli_options.h"
#include "platform/serial_ports.h"
#include "records/records_keeper.h"
#include "update/board_update.h"

namespace brevant::cli {

struct RecordsStart {
  std::unique_ptr<records::RecordsKeeper> keeper;  // none: no --records
  int exitCode = 0;          // 2: the URL is refused; 10: the store is not there
  bool interrupted = false;  // the wait for the store was interrupted (RecordsKeeper::Interrupt)
  std::string error;
};

// Opens and checks the store of --records (none given: no keeper, exit 0),
// and sends what this machine's spool still holds for it. `made`, when
// given, is told of the keeper while it starts (and then of none), so that
// an interruption can reach its store's waits.
RecordsStart StartRecords(const CliOptions& o,
                          const std::function<void(records::RecordsKeeper*)>& made = {});

// The job takes its number from the keeper's pool when the run stamps and
// has no serial file.
void TakeNumbersFrom(records::RecordsKeeper& keeper, const CliOptions& o, BoardJob& job);

// The attempt's record, as its log line and JSON say it (the station, lot
// and operator are the job's tags, the attempt its attempt).
records::AttemptRecord RecordOf(const BoardJob& job, const BoardOutcome& outcome,
                                std::chrono::system_clock::time_point started,
                                const std::vector<platform::PortInfo>& listed);

// What a record kept only in the spool says.
std::string RecordWaitsText(const records::KeepOutcome& kept, const std::string& spool,
                            const std::string& url);

}  // namespace brevant::cli
