#pragma once
// Counts the calls that are using an open device, so that closing it waits
// until every one of them has let go; once closing has begun, no new call
// may use the device. Shared by the per-OS serial backends.

#include <condition_variable>
#include <mutex>

namespace brevant::platform {

class DeviceUsers {
 public:
  // Marks one call that uses the device; false when closing has begun.
  class Use {
   public:
    explicit Use(DeviceUsers& users) : users_(users) {
      std::lock_guard lock(users_.mutex_);
      ok_ = !users_.closing_;
      if (ok_) ++users_.count_;
    }
    ~Use() {
      if (!ok_) return;
      std::lock_guard lock(users_.mutex_);
      if (--users_.count_ == 0) users_.idle_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    DeviceUsers& users_;
    bool ok_ = false;
  };

  // Runs `f` under the lock unless closing has begun.
  template <class F>
  void IfOpen(F f) {
    std::lock_guard lock(mutex_);
    if (!closing_) f();
  }

  // Begins closing: runs `wake` (which ends pending waits of the users) under
  // the lock, then waits until no call uses the device. Returns false, doing
  // nothing, when closing had already begun.
  template <class F>
  bool CloseAndWait(F wake) {
    std::unique_lock lock(mutex_);
    if (closing_) return false;
    closing_ = true;
    wake();
    idle_.wait(lock, [this] { return count_ == 0; });
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
  bool closing_ = false;
};

}  // namespace brevant::platform
