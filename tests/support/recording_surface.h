/*
 * Setters go through Record, which logs an entry such as "progress:40" and updates the matching
 * field under one mutex. Plain getters read those fields under the same mutex and leave no entry.
 * ChooseFirmwareFile logs its call and answers with whatever a test has put in nextChoice. WaitFor
 * lets a test block until another thread has brought the fields to an expected state.
 */
#pragma once
// A control surface for tests: records every call in order and keeps the
// resulting state of each control. Safe to call from any thread.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "window/control_surface.h"

namespace brevant::test {

class RecordingSurface : public ControlSurface {
 public:
  // An id not seen before starts with empty text and enabled, as the map creates its entry on
  // first use.
  struct Control {
    std::string text;
    bool enabled = true;
  };

  void SetStatusText(const std::string& text) override {
    Record("status:" + text, [&] {
      statusText = text;
      // Pairs the text with the colour at this moment: colour 2 set before "Ready" gives {"Ready",
      // 2}, while a colour set afterwards doesn't change the pair.
      statusHistory.push_back({text, colour});
    });
  }
  void SetStatusColor(int state) override {
    Record("colour:" + std::to_string(state), [&] { colour = state; });
  }
  void SetControlText(int id, const std::string& text) override {
    Record("text:" + std::to_string(id) + "=" + text, [&] { controls[id].text = text; });
  }
  std::string GetControlText(int id) override {
    std::lock_guard lock(mutex_);
    return controls[id].text;
  }
  void EnableControl(int id, bool enable) override {
    Record(std::string(enable ? "enable:" : "disable:") + std::to_string(id),
           [&] { controls[id].enabled = enable; });
  }
  void SetProgressPos(int pos) override {
    Record("progress:" + std::to_string(pos), [&] {
      progress = pos;
      progressHistory.push_back(pos);
    });
  }
  void AddPort(const std::string& name) override {
    Record("addport:" + name, [&] {
      // Keeps the names in ascending string order, so "COM10" lands before "COM3". An equal name
      // is inserted again, not dropped.
      auto it = ports.begin();
      while (it != ports.end() && *it < name) ++it;
      ports.insert(it, name);
    });
  }
  int PortCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(ports.size());
  }
  std::string PortText(int index) override {
    std::lock_guard lock(mutex_);
    // An index out of range, such as -1 for no selection, gives an empty string.
    return index >= 0 && index < static_cast<int>(ports.size()) ? ports[index] : std::string();
  }
  void SelectPort(int index) override {
    Record("selectport:" + std::to_string(index), [&] { selectedPort = index; });
  }
  int SelectedPort() override {
    std::lock_guard lock(mutex_);
    return selectedPort;
  }
  void ShowError(const std::string& text) override {
    Record("error:" + text, [&] { errors.push_back(text); });
  }
  std::optional<std::string> ChooseFirmwareFile(const std::string& initialFolder) override {
    std::lock_guard lock(mutex_);
    calls.push_back("choose:" + initialFolder);
    // Returned as a copy, so later calls get the same answer until the test changes it.
    return nextChoice;
  }

  // Blocks until `pred` holds over the surface's state, or the time-out (a
  // safety net for a broken test) passes; returns whether it held.
  template <class Pred>
  bool WaitFor(Pred pred, int timeoutMs = 10000) {
    // `pred` runs with the mutex held, so it must read the fields directly: a call to PortCount or
    // another locking method would lock the mutex twice. A condition that already holds returns at
    // once.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(*this); });
  }

  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex_);
    // Leaves the log empty, so the next call returns only newer entries.
    return std::exchange(calls, {});
  }

  // State, guarded by the surface's mutex while threads run.
  std::vector<std::string> calls;
  std::map<int, Control> controls;
  std::string statusText;
  std::vector<std::pair<std::string, int>> statusHistory;  // text, colour state
  int colour = 0;
  int progress = 0;
  std::vector<int> progressHistory;
  std::vector<std::string> ports;
  int selectedPort = -1;
  std::vector<std::string> errors;
  std::optional<std::string> nextChoice;

 private:
  // Entry and state change under one lock, so a waiter never sees one without the other. `apply`
  // must not call a locking method.
  template <class F>
  void Record(std::string call, F apply) {
    {
      std::lock_guard lock(mutex_);
      calls.push_back(std::move(call));
      apply();
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace brevant::test
