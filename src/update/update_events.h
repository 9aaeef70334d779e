#pragma once
// What happens during an update, as typed events: the update machine's
// (protocol/update_machine_events.h) and those of the port and the image. The
// update service, its protocol thread and its timer thread publish them; the
// front ends observe them and render each in their own words: the window's
// status line, captions and control states in one place
// (window/window_renderer), the command line's terminal lines in another.
// No front end reads another's texts. What only the window's controller
// publishes (its start-up) is the window's own (window/window_events.h).
//
// Threads: events are published on the thread where they happen (the
// protocol thread, the timer thread, or the front end's thread for the
// commands). An observer must take each event at once; the only call it may
// make back into the service is a frame of its own (SwitchDfu).

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image/image_error.h"
#include "platform/system_error.h"
#include "protocol/update_machine_events.h"

namespace brevant {
namespace ev {

// --- the port ---
struct PortOpening {
  std::string name;
};
struct PortOpened {
  std::string name;
};
struct PortOpenFailed {
  std::string name;
  platform::OpenErrorKind problem = platform::OpenErrorKind::kOther;
  std::uint32_t systemError = 0;
  std::string systemText;  // the system's own words for systemError
  std::string reason;      // why a path that opened was refused (not a port); else empty
};
struct PortClosed {};
// The connection to a network port's serial server ended (the server closed
// or reset it) while the port was open.
struct ConnectionClosed {
  std::string endpoint;           // "HOST:PORT"
  std::uint32_t systemError = 0;  // what the read failed with
  std::string serverRefusal;      // the server's line when it refused the connection, else empty
};

// --- the firmware image ---
struct FirmwarePathShown {  // the file field shows the path about to be loaded
  std::string path;
};
struct ImageLoadFailed {
  ImageError error;
};
struct ImageShown {  // after every load attempt: the figures of what the buffer holds
  bool loaded = false;
  bool reload = false;  // the load made when the execute information arrived
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  bool tooBig = false;
};
struct ImageReloadSkipped {};  // execute information, but no existing file to reload
struct UpdateReady {};         // the device limits are known: file controls and Start usable

// --- the frames on the line, published only when asked for (a trace of the
// link for a person debugging a board) ---
struct FrameSent {
  std::vector<std::uint8_t> bytes;
  std::chrono::steady_clock::time_point at;
};
struct FrameReceived {  // a whole frame with a right checksum, or one cut short
  std::vector<std::uint8_t> bytes;
  std::chrono::steady_clock::time_point at;
};

// --- the Start command's checks of the image ---
// kOutsideAprom: the file puts data at `address`, outside APROM (which
// begins at the file's address 0 in the window).
enum class StartProblem : std::uint8_t { kNoImage, kTooBig, kOutsideAprom };
struct StartRefused {
  StartProblem problem = StartProblem::kNoImage;
  std::uint32_t size = 0;
  std::uint32_t limit = 0;
  std::uint64_t address = 0;
};

}  // namespace ev

using UpdateEvent = std::variant<
    ev::PortOpening, ev::PortOpened, ev::PortOpenFailed, ev::PortClosed, ev::ConnectionClosed,
    ev::FirmwarePathShown, ev::ImageLoadFailed, ev::ImageShown, ev::ImageReloadSkipped, ev::DfuOn,
    ev::DfuOff, ev::ExecuteInformation, ev::UpdateReady, ev::ReplyRejected, ev::StartRefused,
    ev::EraseRefused, ev::StartAccepted, ev::EraseStarted, ev::Erased, ev::EraseFailed,
    ev::BlockAcknowledged, ev::BlockRefused, ev::Finished, ev::TimedOut, ev::ProtocolError,
    ev::DeviceRestarted, ev::RestartedBeforeErase, ev::SystemModeInTransfer, ev::WriteFailed,
    ev::TransferEnded, ev::FrameSent, ev::FrameReceived>;

// The update machine's event as an update event.
inline UpdateEvent ToUpdateEvent(const MachineEvent& e) {
  return std::visit([](const auto& x) { return UpdateEvent{x}; }, e);
}

class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  virtual void OnUpdateEvent(const UpdateEvent& event) = 0;
};

// Hands each event to every observer, in the order they were added. Observers
// are added before any worker runs and stay until the publisher is gone.
class UpdateEvents : public UpdateObserver {
 public:
  void Add(UpdateObserver& observer) { observers_.push_back(&observer); }
  void OnUpdateEvent(const UpdateEvent& event) override {
    for (UpdateObserver* o : observers_) o->OnUpdateEvent(event);
  }

 private:
  std::vector<UpdateObserver*> observers_;
};

}  // namespace brevant
