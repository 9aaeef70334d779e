// brevant-icons OUTDIR: writes the program's icon, drawn by the window's own
// artwork code, as a hicolor icon theme tree under OUTDIR:
//   OUTDIR/hicolor/NxN/apps/brevant.png for each of the icon's sizes, and
//   OUTDIR/hicolor/scalable/apps/brevant.svg.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "gui/artwork.h"

namespace {

constexpr int kSvgSize = 256;

bool WritePng(const QString& root, int size) {
  const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
  if (!QDir().mkpath(dir)) return false;
  return brevant::DrawIconImage(size).save(dir + QStringLiteral("/brevant.png"), "PNG");
}

bool WriteSvg(const QString& root) {
  const QString dir = root + QStringLiteral("/hicolor/scalable/apps");
  if (!QDir().mkpath(dir)) return false;
  QSvgGenerator svg;
  svg.setFileName(dir + QStringLiteral("/brevant.svg"));
  svg.setSize(QSize(kSvgSize, kSvgSize));
  svg.setViewBox(QRect(0, 0, kSvgSize, kSvgSize));
  svg.setTitle(QStringLiteral("Brevant"));
  svg.setDescription(QStringLiteral("A chip with an upward arrow: new firmware for the device"));
  QPainter p;
  if (!p.begin(&svg)) return false;
  p.setRenderHint(QPainter::Antialiasing);
  brevant::PaintIcon(p, kSvgSize);
  return p.end();
}

}  // namespace

int main(int argc, char** argv) {
  // The pictures need no screen, and no session: a private runtime folder
  // where a build has none keeps Qt from warning about it.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtimeDir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
  }
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: brevant-icons OUTDIR\n");
    return 2;
  }
  const QString root = args[1];
  for (int size : brevant::kIconSizes) {
    if (!WritePng(root, size)) {
      std::fprintf(stderr, "brevant-icons: cannot write the %dx%d icon\n", size, size);
      return 1;
    }
  }
  if (!WriteSvg(root)) {
    std::fprintf(stderr, "brevant-icons: cannot write the scalable icon\n");
    return 1;
  }
  return 0;
}
