// The firmware updater's window.
#include <cstdio>
#include <cstring>

#include "brevant_version.h"
#include "gui/window_application.h"

namespace {

constexpr const char* kHelp =
    "Usage: brevant [FILE]\n"
    "       brevant --help | --version\n"
    "\n"
    "A window for updating a board's firmware over a serial line: open the\n"
    "board's port, switch it into DFU mode (SW Connect), choose a raw .bin or an\n"
    "Intel .hex image (Open F/W), Start, then switch DFU mode off (SW Disconnect)\n"
    "so that the new firmware runs.\n"
    "\n"
    "FILE is opened at start as Open F/W opens a file, and remembered when it\n"
    "loads.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Without a display, use brevant-cli (brevant-cli --help). See brevant(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // The options answered without a window, before the toolkit looks for a
  // display; any other argument is the application's (the firmware file to
  // open).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("brevant %s\n", BREVANT_VERSION);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  brevant::WindowApplication app(argc, argv);
  app.RunMainWindow();
  return 0;
}
