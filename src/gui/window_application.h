#pragma once
// The application: parses the command line, runs the main window modally and
// ends when the window has closed.

#include <QApplication>

namespace brevant {

class WindowApplication : public QApplication {
 public:
  WindowApplication(int& argc, char** argv);

  // Parses the command line, then runs the start-up and the window; returns
  // once the window has closed.
  void RunMainWindow();
};

}  // namespace brevant
