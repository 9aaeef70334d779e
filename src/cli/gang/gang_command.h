#pragma once
// brevant-cli flash with several ports: every board at once, with flash's
// options (flash/flash_options.h).

#include "cli/flash/flash_options.h"

namespace brevant::cli {

int RunGang(const FlashOptions& o);

}  // namespace brevant::cli
