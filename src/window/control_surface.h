#pragma once
// Everything the system needs of its window. The Qt window and the native
// Windows window each implement it around the one controller; tests use a
// recording fake. Plain widget code: every call is made on the window's
// thread (the workers' events reach it through window/window_queue) and has
// taken effect when it returns. Texts are UTF-8.

#include <optional>
#include <string>

#include "window/control_ids.h"
#include "window/status_color.h"

namespace brevant {

class ControlSurface {
 public:
  virtual ~ControlSurface() = default;

  // --- control operations ---
  virtual void SetStatusText(const std::string& text) = 0;
  // The status line's colour. Takes effect with the next status text or
  // repaint.
  virtual void SetStatusColor(StatusColor color) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual std::string GetControlText(int id) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  // Range 0..100; a larger position shows a full bar.
  virtual void SetProgressPos(int pos) = 0;

  // --- the port drop list (sorted) ---
  virtual void AddPort(const std::string& name) = 0;
  virtual int PortCount() = 0;
  virtual std::string PortText(int index) = 0;
  virtual void SelectPort(int index) = 0;
  virtual int SelectedPort() = 0;  // -1 when nothing is selected

  // --- dialogs ---
  // A message box titled "Error" with an OK button only; returns after OK.
  virtual void ShowError(const std::string& text) = 0;
  // The file-open choice; nullopt when cancelled.
  virtual std::optional<std::string> ChooseFirmwareFile(const std::string& initialFolder) = 0;
};

// The group change made when the device leaves DFU mode.
inline void DisableFileControls(ControlSurface& s) {
  s.EnableControl(IDC_BTN_OPEN_PORT, true);
  s.EnableControl(IDC_BTN_OPEN_FW, false);
  s.EnableControl(IDC_EDIT_FILE, false);
  s.EnableControl(IDC_BTN_START, false);
  s.EnableControl(IDC_EDIT_FILE_SIZE, false);
  s.EnableControl(IDC_EDIT_CHECKSUM, false);
  s.EnableControl(IDC_PROGRESS, false);
}

}  // namespace brevant
