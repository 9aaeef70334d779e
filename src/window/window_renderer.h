#pragma once
// The window's rendering of its events (window/window_events.h: the update
// events and the window's own): every status text and its
// colour, every caption, enabled state and progress position that the window
// shows in answer to what happens, in the order the window makes them, onto
// the control surface. This is the one place where the window's texts live.
//
// Threads: the window's thread only; the workers' events reach it through
// the window's queue (window/window_queue), in the order they were
// published, and each is rendered at once through the surface.

#include <cstdint>
#include <optional>
#include <string>

#include "image/image_error.h"
#include "window/control_surface.h"
#include "window/window_events.h"

namespace brevant {

class WindowRenderer : public WindowObserver {
 public:
  explicit WindowRenderer(ControlSurface& surface) : surface_(surface) {}

  void OnWindowEvent(const WindowEvent& event) override;

  // The colour the status line was last given.
  StatusColor Color() const { return color_; }

 private:
  struct Visitor;
  ControlSurface& surface_;
  int dotPhase_ = 0;                           // position in the cycle of "F/W updating" texts
  StatusColor color_ = StatusColor::kDefault;  // the status line's colour
};

// The status message of a timer's time-out, e.g. "TMR_FW_BURN Time out!".
const char* TimeoutMessage(std::uint32_t timerBit);

// The window's error box for a failed image load; none for a reason the
// window does not report in a box.
std::optional<std::string> ImageErrorBoxText(const ImageError& error);

// The Checksum and File size fields for the figures of an image.
std::string ChecksumFieldText(const ev::ImageShown& image);
std::string SizeFieldText(const ev::ImageShown& image);

}  // namespace brevant
