#pragma once
// The application: parses the command line, runs the main window modally and
// ends when the window has closed.

#include <QApplication>
#include <QStringList>

#include "window/controller.h"

namespace brevant {

// The controller's options from the window's command line (the program's
// name first, the toolkit's own options already taken out): its FILE, which
// the window opens as Open F/W would. --help and --version are answered and
// end the process, as does an unknown option.
ControllerOptions WindowOptionsFromArguments(const QStringList& arguments);

class WindowApplication : public QApplication {
 public:
  WindowApplication(int& argc, char** argv);

  // Parses the command line, then runs the start-up and the window; returns
  // once the window has closed.
  void RunMainWindow();
};

}  // namespace brevant
