#pragma once
// The update log as one place an attempt's record goes (update/board_attempt.h):
// flash, several boards and the station append each attempt to it (--log).

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "update/board_attempt.h"

namespace brevant::cli {

// Appends the attempt to the update log at `path`, with the same values as
// its JSON (FlashJson); `listed` gives the port's stable name. The log's
// lock is waited for until `cancelled` (when given) says true. Returns an
// empty text, or what went wrong.
std::string LogBoard(const std::string& path, const BoardJob& job, const BoardOutcome& outcome,
                     const std::vector<platform::PortInfo>& listed,
                     const std::function<bool()>& cancelled = {});

// The update log as an attempt's record sink; an interruption ends the wait
// for its lock.
class LogRecordSink final : public AttemptRecordSink {
 public:
  LogRecordSink(std::string path, const std::vector<platform::PortInfo>& listed)
      : path_(std::move(path)), listed_(listed) {}
  RecordKept Keep(const BoardJob& job, const BoardOutcome& outcome,
                  std::chrono::system_clock::time_point started) override;
  void Interrupt() override { cancelled_.store(true); }
  void Resume() override { cancelled_.store(false); }

 private:
  std::string path_;
  const std::vector<platform::PortInfo>& listed_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace brevant::cli
