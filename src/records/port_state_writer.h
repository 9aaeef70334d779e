#pragma once
// A station's ports' live state on its way to the store: the ports set it
// as it changes (never waiting for the store), and the writer's own thread
// writes it, paced by PortStatePacer, sleeping until the next write is due.
//
// The writer has a connection of its own: a slow or lost store makes these
// writes wait, never a board, and never the records (the live state is no
// record: a write that fails is not a records failure). A lost store is
// tried again with the keeper's backoff (1 s, doubling to 30 s); meanwhile
// each port keeps only its latest state, written, as a change, once the
// store is back.
//
// Threads: Set from any thread; the store is used by the writer's thread
// alone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/port_state_pacer.h"
#include "records/records_store.h"

namespace brevant::records {

struct PortStateWriterOptions {
  std::chrono::milliseconds gap = kPortStateGap;
  std::chrono::milliseconds heartbeat = kPortStateHeartbeat;
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{30000};
  // The rows' times: milliseconds since 1970 (a dashboard compares them with
  // its own clock).
  std::function<std::int64_t()> wallMs;
};

class PortStateWriter {
 public:
  PortStateWriter(std::unique_ptr<RecordsStore> store, PortStateWriterOptions options = {});
  ~PortStateWriter();  // stops the thread; what was not written yet is dropped
  PortStateWriter(const PortStateWriter&) = delete;
  PortStateWriter& operator=(const PortStateWriter&) = delete;

  // The port's state now (row.station and row.port name it).
  void Set(const PortStateRow& row);

  // The station ends: the thread stops, and these last states (its ports
  // `stopped`) are written at once, each within the store's own bounds;
  // false when one did not reach the store. Nothing is written after.
  bool Finish(const std::vector<PortStateRow>& rows);
  // Ends the writer's wait for its store under way, and every later one
  // (any thread): for a station that ends while the store is away, whose
  // last states could not be written anyway.
  void Interrupt() { store_->Interrupt(); }

  // For the tests: the writes that reached the store and those that did not.
  struct Counts {
    unsigned written = 0;
    unsigned failed = 0;
  };
  Counts Written() const;

 private:
  void Loop();
  // The writes, in order; false at the first that failed (then it and
  // those after it are unwritten).
  bool Write(std::vector<PacedWrite>& writes, std::size_t& done);

  PortStateWriterOptions options_;
  std::unique_ptr<RecordsStore> store_;            // the writer's thread alone
  std::map<std::string, std::int64_t> changedMs_;  // the writer's thread alone

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  PortStatePacer pacer_;
  bool set_ = false;  // a state came since the thread last looked
  bool stop_ = false;
  bool connected_ = false;
  PortStatePacer::Clock::time_point retryAt_{};
  std::chrono::milliseconds backoff_;
  Counts counts_;
  std::thread thread_;
};

}  // namespace brevant::records
