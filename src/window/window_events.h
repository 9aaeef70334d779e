#pragma once
// What the window shows, as typed events: every update event of its update
// service (update/update_events.h) and the window's own, which only its
// controller (window/controller) publishes: the window's start-up and an
// Open port command with nothing listed to open. The window's renderer
// (window/window_renderer) turns them into the window's texts; the window's
// other observers (the toolkit windows, tests) take them as they come. The
// command line and the update core never see the window's own events.
//
// Threads: the service's events are published on its workers and the
// window's own on the window's thread; the controller hands both to the
// window's observers on the window's thread, through its window queue
// (window/window_queue), in the order they were published.

#include <string>
#include <variant>
#include <vector>

#include "update/update_events.h"

namespace brevant {
namespace ev {

// --- the window's start-up ---
struct WindowShown {  // the first show: the remembered path in the file field
  std::string firmwarePath;
};
struct PortsListed {
  int count = 0;
};
struct ControlsReset {};          // the start state of the controls
struct RememberedFileMissing {};  // the settings name no existing firmware file

// --- the Open port command ---
struct NoPortToOpen {};  // the port list is empty or nothing is chosen

}  // namespace ev

// The events only the window's controller publishes.
using WindowOwnEvent = std::variant<ev::WindowShown, ev::PortsListed, ev::ControlsReset,
                                    ev::RememberedFileMissing, ev::NoPortToOpen>;

namespace detail {
template <class Own, class Shared>
struct JoinedVariant;
template <class... Own, class... Shared>
struct JoinedVariant<std::variant<Own...>, std::variant<Shared...>> {
  using Type = std::variant<Own..., Shared...>;
};
}  // namespace detail

// The window's own events, then every update event, as one flat variant.
using WindowEvent = detail::JoinedVariant<WindowOwnEvent, UpdateEvent>::Type;

// An update event as a window event.
inline WindowEvent ToWindowEvent(const UpdateEvent& e) {
  return std::visit([](const auto& x) { return WindowEvent{x}; }, e);
}

class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void OnWindowEvent(const WindowEvent& event) = 0;
};

// Hands each event to every observer, in the order they were added. Observers
// are added before any worker runs and stay until the publisher is gone.
class WindowEvents : public WindowObserver {
 public:
  void Add(WindowObserver& observer) { observers_.push_back(&observer); }
  void OnWindowEvent(const WindowEvent& event) override {
    for (WindowObserver* o : observers_) o->OnWindowEvent(event);
  }

 private:
  std::vector<WindowObserver*> observers_;
};

}  // namespace brevant
