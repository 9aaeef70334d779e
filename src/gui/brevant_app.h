#pragma once
// The application: parses the command line, runs the main window modally and
// ends when the window has closed.

#include <QApplication>

namespace brevant {

class CBrevantApp : public QApplication {
 public:
  CBrevantApp(int& argc, char** argv);

  // Runs the start-up and the window; returns false, so that the application
  // ends once the window has closed.
  bool InitInstance();
};

}  // namespace brevant
