#pragma once
// Where a board update is (BoardStage) and what the update's events have
// told it so far (BoardSeen). The session's driver moves the stage on and
// feeds every event to ApplyEvent; the facts gathered here are typed, so that
// the driver decides from them and the wording says from them how far a run
// got. No output and no texts for people here.

#include <cstdint>
#include <optional>

#include "image/image_error.h"
#include "update/update_events.h"

namespace brevant {

// The stages of one run, in order. A failure or an interruption is worded by
// the stage it came in: only from kWrite on does the device hold part of an
// image.
enum class BoardStage { kImage, kPort, kConnect, kErase, kWrite, kLeave, kDone };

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
  std::uint8_t systemMode = 0;
  bool systemModeKnown = false;
  std::optional<ev::Erased> erased;
  std::optional<std::uint8_t> eraseRefused;  // the system mode that forbade the erase
  bool eraseFailed = false;
  std::optional<std::uint32_t> refusedBlock;
  std::optional<std::uint32_t> timedOut;  // the timer that ran out
  std::optional<ev::ProtocolError> protocolError;
  bool restarted = false;
  std::optional<std::uint32_t> restartedBeforeErase;  // the announcement that refused the Start
  std::optional<ev::SystemModeInTransfer> systemModeInTransfer;
  bool finished = false;
  std::uint32_t finishedBlocks = 0;
  std::uint32_t bytes = 0;  // acknowledged
  std::uint32_t lastBlock = 0;
  bool anyAck = false;  // a block was acknowledged since the driver last cleared it
};

// Adds what `event` tells to `seen`.
void ApplyEvent(BoardSeen& seen, const UpdateEvent& event);

}  // namespace brevant
