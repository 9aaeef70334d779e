/*
 * Sets the application's identity, turns the command line into controller options and runs the
 * main window until it closes.
 */
#include "gui/window_application.h"

#include <QCommandLineParser>

#include "gui/controller_window.h"

namespace brevant {

WindowApplication::WindowApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The parser's --version answer prints this name and version.
  setApplicationName(QStringLiteral("Brevant"));
  setApplicationVersion(QStringLiteral("1.0.01"));
  // The installed desktop entry: desktops take the window's icon from it.
  setDesktopFileName(QStringLiteral("brevant"));
}

ControllerOptions WindowOptionsFromArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("A firmware file to open, as Open F/W opens one."),
                               QStringLiteral("[file]"));
  parser.process(arguments);
  const QStringList positional = parser.positionalArguments();
  ControllerOptions options;
  // Only the first file counts; further ones are ignored. With none, firmwareFile keeps its
  // default.
  if (!positional.isEmpty()) options.firmwareFile = positional.front().toStdString();
  return options;
}

void WindowApplication::RunMainWindow() {
  // The arguments are parsed before the window is built, so --help ends the process without one.
  ControllerWindow dlg(WindowOptionsFromArguments(arguments()));
  dlg.OnInitDialog();
  dlg.exec();
}

}  // namespace brevant
