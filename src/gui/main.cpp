// The firmware updater's window.
#include <cstdio>
#include <cstring>

#include "brevant_version.h"
#include "gui/brevant_app.h"

int main(int argc, char** argv) {
  // The one option answered without a window; any other argument is the
  // application's (a file name, only traced).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("brevant %s\n", BREVANT_VERSION);
    return 0;
  }
  brevant::CBrevantApp app(argc, argv);
  app.InitInstance();
  return 0;
}
