#pragma once
// The window's own dialogs: message boxes and the firmware file choice.

#include <QString>
#include <optional>

#include "gui/dialog_layout.h"

class QFileDialog;
class QWidget;

namespace brevant {

// A message box owned by `owner` with an OK button only and no icon; returns
// when the operator has pressed OK (or closed the box). The text is shown as
// plain text, whatever it holds.
void ShowMessageBox(QWidget* owner, const QString& title, const QString& text);

// Prepares a file-open dialog for a firmware file: the three filters with the
// first selected, the default suffix, the initial file name, an existing
// file required, and the initial folder (none when empty). "All Files (*.*)"
// lists every file, also those without a dot in their name.
void ConfigureFirmwareDialog(QFileDialog& dialog, const QString& initialFolder);

// Runs the firmware file dialog owned by `owner`; the chosen file's full path,
// or nullopt when cancelled.
std::optional<QString> ChooseFirmwareFileDialog(QWidget* owner, const QString& initialFolder);

}  // namespace brevant
