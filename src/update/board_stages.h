#pragma once
// Where a board update is (BoardStage) and what the update's events have
// told it so far (BoardSeen). The session's driver moves the stage on and
// feeds every event to ApplyEvent; the facts gathered here are typed, so that
// the driver decides from them and the wording says from them how far a run
// got. No output and no texts for people here.

#include <cstdint>
#include <optional>
#include <variant>

#include "image/image_error.h"
#include "update/update_events.h"

namespace brevant {

// The stages of one run, in order. A failure or an interruption is worded by
// the stage it came in: only from kWrite on does the device hold part of an
// image.
enum class BoardStage { kImage, kPort, kConnect, kErase, kWrite, kLeave, kDone };

// What the events told of the device and of the transfer under way. The
// transfer's end is the machine's one report of it (ev::TransferEnded), not a
// sum of the events before it.
struct BoardSeen {
  bool portOpened = false;
  std::optional<ev::ConnectionClosed> connectionClosed;  // a network port's connection ended
  std::optional<ev::PortOpenFailed> portFailure;
  std::optional<ImageError> imageError;
  bool exec = false;  // the execute information came
  bool dfuOn = false;
  bool dfuOff = false;
  bool ready = false;              // the device's limits are known: an update may start
  std::uint32_t announcement = 0;  // the latest execute information's number
  std::uint8_t systemMode = 0;     // the latest system mode the device reported
  bool systemModeKnown = false;
  // The transfer waited for: the driver's n-th Start's is n (ev::TransferEnded).
  std::uint32_t transfer = 0;
  bool erased = false;      // that transfer's erase was acknowledged, blocks follow
  bool anyAck = false;      // a block was acknowledged since the driver last cleared it
  std::uint32_t bytes = 0;  // image bytes acknowledged in that transfer
  std::optional<ev::TransferEnded> ended;  // that transfer's end
  // After that transfer ended, the device answered again: a reply to no
  // request (ProtocolError) or a restart (DeviceRestarted).
  std::optional<std::variant<ev::ProtocolError, ev::DeviceRestarted>> answeredAfterEnd;
};

// Adds what `event` tells to `seen`.
void ApplyEvent(BoardSeen& seen, const UpdateEvent& event);

}  // namespace brevant
