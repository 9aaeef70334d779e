#pragma once
// What happens during an update, as typed events. The update engine, the
// controller and the timer thread publish them; the front ends observe them
// and render each in their own words: the window's status line, captions and
// control states in one place (app/window_renderer), the command line's
// terminal lines in another. No front end reads another's texts.
//
// Threads: events are published on the thread where they happen (the
// protocol thread, the timer thread, or the front end's thread for the
// commands). An observer must take each event at once and may not call back
// into the controller from OnUpdateEvent.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image/image_error.h"
#include "protocol/reply_parser.h"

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

// --- the port ---
struct NoPortToOpen {};
struct PortOpening {
  std::string name;
};
struct PortOpened {
  std::string name;
};
enum class PortProblem : std::uint8_t { kNotFound, kPermission, kBusy, kNotSerial, kOther };
struct PortOpenFailed {
  std::string name;
  PortProblem problem = PortProblem::kOther;
  std::uint32_t systemError = 0;
  std::string systemText;  // the system's own words for systemError
  std::string reason;      // why a path that opened was refused (not a port); else empty
};
struct PortClosed {};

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

// --- the device ---
struct DfuOn {};
struct DfuOff {};
struct ExecuteInformation {
  std::string text;  // UTF-8
};
struct UpdateReady {};  // the device limits are known: file controls and Start usable
// A reply the engine has no action for. For a system-mode report `systemMode`
// is the mode the device now reports.
struct ReplyRejected {
  ReplyEvent reply = REPLY_NONE;
  std::uint8_t systemMode = 0;
};

// --- the update ---
enum class StartProblem : std::uint8_t { kNoImage, kTooBig };
struct StartRefused {
  StartProblem problem = StartProblem::kNoImage;
  std::uint32_t size = 0;
  std::uint32_t limit = 0;
};
// The device's system mode forbids an erase; nothing was sent.
struct EraseRefused {
  std::uint8_t systemMode = 0;
};
struct StartAccepted {};  // about to send the erase frame
struct EraseStarted {};   // the erase frame is out, the guard timer armed
struct Erased {
  std::uint8_t systemMode = 0;  // nonzero: no block follows
  std::uint32_t imageSize = 0;  // bytes about to be sent
};
struct EraseFailed {
  std::uint8_t systemMode = 0;
};
struct BlockAcknowledged {
  std::uint32_t block = 0;  // index of the acknowledged block
  std::uint32_t bytes = 0;  // image bytes acknowledged so far
  std::uint32_t sent = 0;   // bytes sent since the erase, whole blocks
  std::uint32_t total = 0;  // image bytes of this transfer
  bool more = false;        // blocks remain: the next one goes out now
};
struct BlockRefused {
  std::uint32_t block = 0;
};
// Every block from 0 to blocks - 1 was acknowledged once, in order.
struct Finished {
  std::uint32_t bytes = 0;   // image bytes acknowledged (the image's size)
  std::uint32_t blocks = 0;  // blocks acknowledged
};
struct TimedOut {
  std::uint32_t timer = 0;  // the timer's bit (TMR_FW_BURN...)
};
// An erase or block reply that answers no outstanding request (a stray or
// second acknowledgement, or a refusal of nothing sent) after this run's
// erase went out. It never advances the transfer, which ends here.
struct ProtocolError {
  ReplyEvent reply = REPLY_NONE;
  std::uint32_t blocksAcknowledged = 0;  // blocks of this transfer acknowledged before it
};
// The device sent its execute information again while an erase or a block
// was outstanding: it restarted. The transfer ends; nothing is reloaded.
struct DeviceRestarted {
  std::string text;  // the new execute text, UTF-8
};

}  // namespace ev

using UpdateEvent =
    std::variant<ev::WindowShown, ev::PortsListed, ev::ControlsReset, ev::RememberedFileMissing,
                 ev::NoPortToOpen, ev::PortOpening, ev::PortOpened, ev::PortOpenFailed,
                 ev::PortClosed, ev::FirmwarePathShown, ev::ImageLoadFailed, ev::ImageShown,
                 ev::ImageReloadSkipped, ev::DfuOn, ev::DfuOff, ev::ExecuteInformation,
                 ev::UpdateReady, ev::ReplyRejected, ev::StartRefused, ev::EraseRefused,
                 ev::StartAccepted, ev::EraseStarted, ev::Erased, ev::EraseFailed,
                 ev::BlockAcknowledged, ev::BlockRefused, ev::Finished, ev::TimedOut,
                 ev::ProtocolError, ev::DeviceRestarted>;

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
