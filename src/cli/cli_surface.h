#pragma once
// The command line's control surface: it keeps the state of every control
// the controller changes and queues the status texts and error messages, so
// the flash command can follow the update as an operator watches the window.
// Safe to call from any thread; every call has taken effect when it returns.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control_surface.h"

namespace brevant::cli {

struct SurfaceEvent {
  enum Kind { Status, Error } kind;
  std::string text;
  int colour = 0;  // colour state when a status text was set
};

class CliSurface : public ControlSurface {
 public:
  // `onError` receives each error message as it is raised (the command line
  // prints it to standard error).
  explicit CliSurface(std::function<void(const std::string&)> onError = {});

  void SetStatusText(const std::string& text) override;
  void SetStatusColor(int state) override;
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) override;
  void EnableControl(int id, bool enable) override;
  void SetProgressPos(int pos) override;
  void AddPort(const std::string& name) override;
  int PortCount() override;
  std::string PortText(int index) override;
  void SelectPort(int index) override;
  int SelectedPort() override;
  void ShowError(const std::string& text) override;
  std::optional<std::string> ChooseFirmwareFile(const std::string& initialFolder) override;

  // Takes the next queued event, waiting until `deadline` for one.
  std::optional<SurfaceEvent> NextEvent(std::chrono::steady_clock::time_point deadline);
  // Index of the entry whose text is `name`, adding it when missing.
  int EnsurePort(const std::string& name);
  bool Enabled(int id);

 private:
  void Push(SurfaceEvent e);

  std::function<void(const std::string&)> onError_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<SurfaceEvent> events_;
  std::map<int, std::string> texts_;
  std::map<int, bool> enabled_;
  std::vector<std::string> ports_;
  int selected_ = -1;
  int colour_ = 0;
  int progress_ = 0;
};

}  // namespace brevant::cli
