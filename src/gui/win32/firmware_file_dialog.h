#pragma once
// The Open F/W choice: the system's file-open dialog, owned by the window,
// with the firmware filters (the first preselected), the default extension
// "bin", the initial file name "QXFWAP.bin", an existing file required and
// the read-only option preset, opening in `initialFolder` (the system's
// choice when empty).

#include <windows.h>

#include <optional>
#include <string>

namespace brevant {

// The filter list in the dialog's format: each description and its patterns,
// zero-terminated, the whole list ending in a second zero.
std::wstring FirmwareFilterList();

// The options of the dialog (OFN_* flags).
DWORD FirmwareDialogFlags();

// Runs the dialog; the chosen file's full path, or nullopt when cancelled.
std::optional<std::wstring> ChooseFirmwareFileDialog(HWND owner, const std::wstring& initialFolder);

}  // namespace brevant
