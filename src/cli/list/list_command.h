#pragma once
// brevant-cli list: the serial ports, as text or JSON.

#include "cli/list/list_options.h"

namespace brevant::cli {

int ListPorts(const ListOptions& o);

}  // namespace brevant::cli
