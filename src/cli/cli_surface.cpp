/*
 * Holds the control state under one mutex and passes status texts and errors on as events. Setters
 * for the other controls only store their value, while SetStatusText and ShowError also go through
 * Push, which wakes a thread waiting in NextEvent. The mutex is not recursive, so a method must
 * release it before calling another that locks.
 */
#include "cli/cli_surface.h"

#include <algorithm>

namespace brevant::cli {

CliSurface::CliSurface(std::function<void(const std::string&)> onError)
    : onError_(std::move(onError)) {
  texts_[IDC_BTN_OPEN_PORT] = "Open port";
  texts_[IDC_BTN_SW_CONNECT] = "SW Connect";
  texts_[IDC_BTN_START] = "Start";
  texts_[IDC_TEXT_EXECUTE] = "N/A";
  texts_[IDC_TEXT_ID] = "N/A";
}

void CliSurface::Push(SurfaceEvent e) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void CliSurface::SetStatusText(const std::string& text) {
  // The colour is read together with storing the text, so a caller sets the colour first for the
  // event to carry it. Push takes the same mutex and therefore runs after the block.
  int colour;
  {
    std::lock_guard lock(mutex_);
    texts_[IDC_STATUS] = text;
    colour = colour_;
  }
  Push({SurfaceEvent::Status, text, colour});
}

void CliSurface::SetStatusColor(int state) {
  std::lock_guard lock(mutex_);
  colour_ = state;
}

void CliSurface::SetControlText(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  texts_[id] = text;
}

std::string CliSurface::GetControlText(int id) {
  std::lock_guard lock(mutex_);
  // An id that was never set is inserted with an empty text, so even this read changes the map and
  // needs the lock.
  return texts_[id];
}

void CliSurface::EnableControl(int id, bool enable) {
  std::lock_guard lock(mutex_);
  enabled_[id] = enable;
}

bool CliSurface::Enabled(int id) {
  std::lock_guard lock(mutex_);
  return enabled_[id];
}

void CliSurface::SetProgressPos(int pos) {
  std::lock_guard lock(mutex_);
  progress_ = pos;
}

void CliSurface::AddPort(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Keeps the list sorted; an equal name goes in after the existing one, as duplicates are not
  // filtered here.
  ports_.insert(std::upper_bound(ports_.begin(), ports_.end(), name), name);
}

int CliSurface::PortCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(ports_.size());
}

std::string CliSurface::PortText(int index) {
  std::lock_guard lock(mutex_);
  return index >= 0 && index < static_cast<int>(ports_.size()) ? ports_[index] : std::string();
}

void CliSurface::SelectPort(int index) {
  std::lock_guard lock(mutex_);
  // An index outside the list clears the selection to -1.
  selected_ = index >= 0 && index < static_cast<int>(ports_.size()) ? index : -1;
}

int CliSurface::SelectedPort() {
  std::lock_guard lock(mutex_);
  return selected_;
}

int CliSurface::EnsurePort(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(ports_.begin(), ports_.end(), name);
    if (it != ports_.end()) return static_cast<int>(it - ports_.begin());
  }
  AddPort(name);
  // The second call finds the name just added, so the recursion ends there and returns its sorted
  // position.
  return EnsurePort(name);
}

void CliSurface::ShowError(const std::string& text) {
  // Runs on the caller's thread without the mutex held, so the callback may use the surface.
  if (onError_) onError_(text);
  Push({SurfaceEvent::Error, text, 0});
}

std::optional<std::string> CliSurface::ChooseFirmwareFile(const std::string&) {
  return std::nullopt;  // the file comes from the command line
}

std::optional<SurfaceEvent> CliSurface::NextEvent(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so an event already queued is returned even when the
  // deadline has passed, and a spurious wakeup goes back to waiting.
  if (!cv_.wait_until(lock, deadline, [&] { return !events_.empty(); })) return std::nullopt;
  SurfaceEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

}  // namespace brevant::cli
