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
#include <optional>
#include <string>
#include <vector>

#include "cli/options/identity_options.h"
#include "platform/serial_ports.h"
#include "records/records_keeper.h"
#include "update/board_attempt.h"
#include "update/board_update.h"

namespace brevant::cli {

struct RecordsStart {
  std::unique_ptr<records::RecordsKeeper> keeper;  // none: no --records
  // 2: the URL is refused; 10: the spool or the store is not there; 130 or
  // 143: interrupted (`interrupted`).
  int exitCode = 0;
  bool interrupted = false;
  std::string error;
};

// Opens and checks the store of --records at `recordsUrl` (none given: no
// keeper, exit 0): first this machine's spool for it (its folder chosen, made when missing,
// the file a regular file that can be read and written, an earlier
// version's spool for the store taken over), then the store, and sends what
// the spool still holds. `wait.interrupted` gives the exit code of an
// interruption (0: none); one ends the wait for the spool's lock, and the
// start. `wait.say` is given a line to show when the wait begins.
struct StartWait {
  std::function<int()> interrupted;
  std::function<void(const std::string&)> say;
  // Told of the keeper while it starts (and then of none), so that an
  // interruption can reach its store's waits.
  std::function<void(records::RecordsKeeper*)> made;
};
RecordsStart StartRecords(const std::string& recordsUrl, const StartWait& wait = {});
// A StartWait's `say` for a run without a board's lines: "brevant-cli: "
// and the line on standard error.
void SayOnStderr(const std::string& line);

// The spool of the store at `urlText` on this machine, checked as
// StartRecords checks it; exit 10 (or an interruption's) and why when it
// cannot be used.
struct SpoolOpen {
  std::optional<records::Spool> spool;
  int exitCode = 0;
  bool interrupted = false;
  std::string error;
};
SpoolOpen OpenSpool(const std::string& urlText, const records::RecordsUrl& url,
                    const StartWait& wait = {});

// The job takes its number from the keeper's pool when the run stamps and
// has no serial file.
void TakeNumbersFrom(records::RecordsKeeper& keeper, const IdentityOptions& o, BoardJob& job);

// The attempt's record, as its log line and JSON say it (the station, lot
// and operator are the job's tags, the attempt its attempt).
records::AttemptRecord RecordOf(const BoardJob& job, const BoardOutcome& outcome,
                                std::chrono::system_clock::time_point started,
                                const std::vector<platform::PortInfo>& listed);

// What a record kept only in the spool says.
std::string RecordWaitsText(const records::KeepOutcome& kept, const std::string& spool,
                            const std::string& url);

// The records store (its spool first) as an attempt's record sink: kept
// when spooled and stored; spooled only while the store is away (lost, or
// busy past its bound); interrupted when Ctrl-C ended the store's wait;
// refused when the spool could not take it or the store refused it.
class StoreRecordSink final : public AttemptRecordSink {
 public:
  StoreRecordSink(records::RecordsKeeper& keeper, std::string url,
                  const std::vector<platform::PortInfo>& listed)
      : keeper_(keeper), url_(std::move(url)), listed_(listed) {}
  RecordKept Keep(const BoardJob& job, const BoardOutcome& outcome,
                  std::chrono::system_clock::time_point started) override;
  void Interrupt() override { keeper_.Interrupt(); }
  void Resume() override { keeper_.Resume(); }

 private:
  records::RecordsKeeper& keeper_;
  std::string url_;
  const std::vector<platform::PortInfo>& listed_;
};

}  // namespace brevant::cli
