#include "gui/window_application.h"

#include <QCommandLineParser>

#include "gui/controller_window.h"

namespace brevant {

WindowApplication::WindowApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Brevant"));
  setApplicationVersion(QStringLiteral("1.0.01"));
  // The installed desktop entry: desktops take the window's icon from it.
  setDesktopFileName(QStringLiteral("brevant"));
}

void WindowApplication::RunMainWindow() {
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("A file name; it is only traced."),
                               QStringLiteral("[file]"));
  parser.process(*this);
  const QStringList positional = parser.positionalArguments();

  ControllerWindow dlg;
  dlg.SetCmdLineFile(positional.isEmpty() ? QString() : positional.front());
  dlg.OnInitDialog();
  dlg.exec();
}

}  // namespace brevant
