#pragma once
// brevant-cli info: how a firmware file is read and what it holds.

#include "cli/info/info_options.h"

namespace brevant::cli {

int Info(const InfoOptions& o);

}  // namespace brevant::cli
