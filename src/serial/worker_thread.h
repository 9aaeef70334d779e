#pragma once
// The skeleton of the link's three workers (receive, timer, protocol): one
// thread that blocks while its run flag is clear or it has nothing to do,
// and otherwise runs one round of its work at a time. A stop ends every wait
// of the skeleton at once; what a round itself blocks on (a pending read)
// its owner ends before joining (RequestStop, end the wait, Join).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brevant {

class WorkerThread {
 public:
  using Round = std::function<void()>;
  // Asked on the worker's thread, under its lock, while the run flag is set:
  // whether a round has something to do. Whoever changes what it sees calls
  // Wake(). Empty: always.
  using HasWork = std::function<bool()>;

  explicit WorkerThread(Round round, HasWork hasWork = {});
  ~WorkerThread();  // Stop()
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Start();  // once; a second call does nothing while the thread runs
  void RequestStop();
  void Join();  // never from the worker itself
  void Stop() {
    RequestStop();
    Join();
  }

  void SetRun(bool run);
  bool IsRunning() const { return run_.load(); }
  bool Started() const { return thread_.joinable(); }
  void Wake();

  // For a round: waits up to `d`; a stop, a cleared run flag, Wake() with
  // `until` true, end it sooner.
  void Pause(std::chrono::steady_clock::duration d, const std::function<bool()>& until = {});
  // For a round: the same without a time limit.
  void PauseUntilWoken(const std::function<bool()>& until);

 private:
  void Loop();

  const Round round_;
  const HasWork hasWork_;
  std::atomic<bool> run_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace brevant
