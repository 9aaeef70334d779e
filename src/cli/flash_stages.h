#pragma once
// Where a flash session is (FlashStage) and what the update's events have
// told it so far (FlashSeen). The session's driver moves the stage on and
// feeds every event to ApplyEvent; the facts gathered here are typed, so that
// the driver decides from them and the wording says from them how far a run
// got. No output and no texts for people here.

#include <cstdint>
#include <optional>

#include "image/image_error.h"
#include "app/update_events.h"

namespace brevant::cli {

// The stages of one run, in order. A failure or an interruption is worded by
// the stage it came in: only from kWrite on does the device hold part of an
// image.
enum class FlashStage { kImage, kPort, kConnect, kErase, kWrite, kLeave, kDone };

struct FlashSeen {
  bool portOpened = false;
  std::optional<ev::PortOpenFailed> portFailure;
  std::optional<ImageError> imageError;
  bool exec = false;  // the execute information came
  bool dfuOn = false;
  bool dfuOff = false;
  bool reloadDone = false;  // the image was loaded again (or that was skipped)
  std::optional<ev::ImageShown> reload;
  std::uint8_t systemMode = 0;
  bool systemModeKnown = false;
  std::optional<ev::Erased> erased;
  std::optional<std::uint8_t> eraseRefused;  // the system mode that forbade the erase
  bool eraseFailed = false;
  std::optional<std::uint32_t> refusedBlock;
  std::optional<std::uint32_t> timedOut;  // the timer that ran out
  std::optional<ev::ProtocolError> protocolError;
  bool restarted = false;
  bool finished = false;
  std::uint32_t finishedBlocks = 0;
  std::uint32_t bytes = 0;  // acknowledged
  std::uint32_t lastBlock = 0;
  bool anyAck = false;  // a block was acknowledged since the driver last cleared it
};

// Adds what `event` tells to `seen`.
void ApplyEvent(FlashSeen& seen, const UpdateEvent& event);

}  // namespace brevant::cli
