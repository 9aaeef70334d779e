#pragma once
// The JSON object of one flash run (--json), as brevant-cli prints it and as
// a run on several boards lists it per board.

#include <string>

#include "update/board_update.h"

namespace brevant::cli {

// "file" as an absolute path, "checksum" as on screen ("0xE800"), "seconds"
// the whole attempt and "transfer_seconds" the erase and the blocks.
std::string FlashJson(const BoardJob& job, const BoardOutcome& outcome);

}  // namespace brevant::cli
