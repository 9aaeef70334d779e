#include "gui/dialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QStringList>

namespace brevant {

void ShowMessageBox(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ConfigureFirmwareDialog(QFileDialog& dialog, const QString& initialFolder) {
  QStringList filters;
  for (const char* filter : kFirmwareFilters) filters << QString::fromLatin1(filter);

  // The dialog's own widgets, not a native one: the "All Files" fix below
  // reaches into its file model.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowTitle(QStringLiteral("Open"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.front());
  dialog.setDefaultSuffix(QString::fromLatin1(kFirmwareDefaultSuffix));
  if (!initialFolder.isEmpty()) dialog.setDirectory(initialFolder);
  dialog.selectFile(QString::fromLatin1(kFirmwareInitialName));

  // A "*.*" pattern matches only names with a dot; the all-files choice is
  // meant to list every file, so widen its pattern once the dialog has
  // applied it.
  const QString allFiles = filters.back();
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, allFiles](const QString& filter) {
                     if (filter != allFiles) return;
                     if (auto* model = dialog.findChild<QFileSystemModel*>()) {
                       model->setNameFilters({QStringLiteral("*")});
                     }
                   });
}

std::optional<QString> ChooseFirmwareFileDialog(QWidget* owner, const QString& initialFolder) {
  QFileDialog dialog(owner);
  ConfigureFirmwareDialog(dialog, initialFolder);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.front();
}

}  // namespace brevant
