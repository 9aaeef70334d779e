/*
 * Gives Qt the program's name and version in the constructor, before InitInstance builds the
 * parser whose version option prints them.
 */
#include "gui/brevant_app.h"

#include <QCommandLineParser>

#include "gui/brevant_dlg.h"

namespace brevant {

CBrevantApp::CBrevantApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Brevant"));
  setApplicationVersion(QStringLiteral("1.0.01"));
  // The installed desktop entry: desktops take the window's icon from it.
  setDesktopFileName(QStringLiteral("brevant"));
}

bool CBrevantApp::InitInstance() {
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("A file name; it is only traced."),
                               QStringLiteral("[file]"));
  // Help, version and an unknown option end the program inside this call, so no window is made for
  // them.
  parser.process(*this);
  const QStringList positional = parser.positionalArguments();

  CBrevantDlg dlg;
  // Only the first file name is passed on; without one the dialog gets a null string.
  dlg.SetCmdLineFile(positional.isEmpty() ? QString() : positional.front());
  dlg.OnInitDialog();
  dlg.exec();
  return false;
}

}  // namespace brevant
