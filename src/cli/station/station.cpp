#include "cli/station/station.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/station/port_runner.h"
#include "cli/station/station_policy.h"
#include "cli/station/station_view.h"
#include "cli/terminal/key_reader.h"
#include "platform/serial_ports.h"

namespace brevant::cli {
namespace {

std::vector<std::string> PortsOf(const std::vector<BoardJob>& jobs) {
  std::vector<std::string> ports;
  for (const BoardJob& j : jobs) ports.push_back(j.port);
  return ports;
}

StationOptions Normalised(StationOptions options) {
  if (options.quiet) options.out = nullptr;
  return options;
}

}  // namespace

// The station as a whole: its ports' runners, its printer and its key
// reader, each on a thread of its own, and the interruptions.
class Station::Impl {
 public:
  Impl(std::vector<BoardJob> jobs, StationOptions o)
      : options_(Normalised(std::move(o))),
        policy_(options_.retries, options_.retryPause, options_.pollInterval,
                StationPolicy::Clock::now()),
        view_(options_, PortsOf(jobs), jobs.empty() ? std::string() : jobs.front().tags.station,
              policy_, mutex_, changed_),
        parts_{options_, mutex_,
               changed_, policy_,
               view_,    ports_,
               listed_,  DetailLines(options_.detail, std::chrono::steady_clock::now())} {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      ports_.push_back(std::make_unique<PortRunner>(parts_, i, std::move(jobs[i])));
    }
  }

  ~Impl() { StopThreads(); }

  StationOutcome Run() {
    if (!options_.logPath.empty() || options_.records) listed_ = platform::EnumComPorts();
    printer_ = std::thread([this] { view_.Print(); });
    if (options_.keysFd >= 0) {
      keys_ = std::make_unique<KeyReader>(options_.keysFd);
      if (keys_->Usable()) keyThread_ = std::thread([this] { ReadKeys(); });
    }
    if (!view_.Live() && options_.keysOffered) {
      const std::string hint = ports_.size() == 1
                                   ? "a port that stays: Enter starts its next board"
                                   : "a port that stays: its number key starts its next board";
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < ports_.size(); ++i) {
        const int key = view_.PortLocked(i).key;
        view_.EventLineLocked(i, (key ? "key " + std::to_string(key) + "; " : "") + hint);
        view_.ChangedLocked();
      }
    }
    std::vector<std::thread> loops;
    for (auto& p : ports_) loops.emplace_back([&p] { p->Run(); });
    for (std::thread& t : loops) t.join();
    {
      // Stopped for its records: the station stays, saying so, until the
      // operator ends it.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return policy_.Interrupted(); });
      view_.StationTotalsLocked(true);
    }
    StopThreads();
    std::lock_guard lock(mutex_);
    return policy_.Outcome();
  }

  void Interrupt(int exitCode) {
    std::lock_guard lock(mutex_);
    if (policy_.Interrupt(exitCode)) {
      bool underWay = false;
      for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (!ports_[i]->UnderWayLocked()) view_.StoppedLocked(i);
        underWay = underWay || ports_[i]->UnderWayLocked();
      }
      // With no board under way nothing is left to store but what waits in
      // the spool: a wait for the store (a port waiting for it to come
      // back) ends now rather than at its bound.
      if (!underWay && options_.records) options_.records->Interrupt();
      view_.StationLineLocked(
          "stopping: no new boards; the boards under way finish (Ctrl-C again "
          "interrupts them)");
    } else {
      // The boards under way stop, and so does any wait for the store.
      if (options_.records) options_.records->Interrupt();
      for (auto& p : ports_) p->InterruptLocked(exitCode);
    }
    view_.ChangedLocked();
  }

 private:
  // The operator's keys: Enter for one port, a port's number for several.
  void ReadKeys() {
    while (const std::optional<char> c = keys_->Next()) {
      const std::optional<std::size_t> port = PortOfKey(*c, ports_.size());
      if (!port) continue;
      std::lock_guard lock(mutex_);
      ports_[*port]->KeyPressedLocked();
    }
  }

  void StopThreads() {
    {
      std::lock_guard lock(mutex_);
      view_.EndLocked();
    }
    if (keys_) keys_->Stop();
    if (keyThread_.joinable()) keyThread_.join();
    keys_.reset();  // the terminal's mode as it was
    if (printer_.joinable()) printer_.join();
  }

  const StationOptions options_;
  std::mutex mutex_;  // the policy, the view and the runners' shared state
  std::condition_variable changed_;
  StationPolicy policy_;
  StationView view_;
  std::vector<std::unique_ptr<PortRunner>> ports_;
  std::vector<platform::PortInfo> listed_;
  StationParts parts_;
  std::thread printer_;
  std::unique_ptr<KeyReader> keys_;  // the operator's keys (options_.keysFd)
  std::thread keyThread_;
};

Station::Station(std::vector<BoardJob> jobs, StationOptions options)
    : impl_(std::make_unique<Impl>(std::move(jobs), std::move(options))) {}

Station::~Station() = default;

StationOutcome Station::Run() {
  return impl_->Run();
}

void Station::Interrupt(int exitCode) {
  impl_->Interrupt(exitCode);
}

}  // namespace brevant::cli
