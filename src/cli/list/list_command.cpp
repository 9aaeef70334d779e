/*
 * Lists the serial ports on standard output; finding none is still success, with a note on
 * standard error.
 */
#include "cli/list/list_command.h"

#include <cstdio>

#include "cli/list/port_list_text.h"
#include "platform/serial_ports.h"
#include "update/exit_codes.h"

namespace brevant::cli {

int ListPorts(const ListOptions& o) {
  const auto ports = platform::EnumComPorts();
  if (o.json) {
    std::printf("%s\n", PortListJson(ports).c_str());
    return EXIT_OK;
  }
  std::printf("%s", PortListText(ports).c_str());
  // Text mode only: JSON has already returned, its array printed.
  if (ports.empty()) std::fprintf(stderr, "brevant-cli: no serial ports found\n");
  return EXIT_OK;
}

}  // namespace brevant::cli
