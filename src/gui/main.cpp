// The firmware updater's window.
#include "gui/brevant_app.h"

int main(int argc, char** argv) {
  brevant::CBrevantApp app(argc, argv);
  app.InitInstance();
  return 0;
}
