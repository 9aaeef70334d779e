#pragma once
// The main window's layout: its size, caption and controls, in template
// order (which is also the tab order), positions and sizes in dialog units.
// Toolkit-free: the Qt window builds its widgets from it, and the Win32
// window's dialog template is compiled from the same control table
// (dialog_controls.def).

#include <span>

namespace brevant {

inline constexpr int kDialogWidthDu = 399;
inline constexpr int kDialogHeightDu = 174;
inline constexpr const char* kDialogCaption = "Device firmware update, V1.01";
// The dialog font: "MS Shell Dlg" at 8 points.
inline constexpr const char* kDialogFontName = "MS Shell Dlg";
inline constexpr int kDialogFontPoints = 8;
// The About box's text.
inline constexpr const char* kAboutText = "\n  QX DFU Tool V1.01 (20170101)          \n\n";
// The firmware file dialog: its filters (each "description (patterns)", the
// first preselected), default extension and initial file name.
inline constexpr const char* kFirmwareFilters[] = {"Bin Files (*.bin)", "Intel Hex Files (*.hex)",
                                                   "All Files (*.*)"};
inline constexpr const char* kFirmwareDefaultSuffix = "bin";
inline constexpr const char* kFirmwareInitialName = "QXFWAP.bin";

enum class ControlKind { kPushButton, kGroupBox, kProgressBar, kDropList, kEdit, kLabel };

// Style bits of a control.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kStyleDefault = 1u << 0,    // the dialog's default push button
  kStyleReadOnly = 1u << 1,   // a read-only edit
  kStyleDisabled = 1u << 2,   // disabled in the template
  kStyleTabStop = 1u << 3,    // reached with Tab
  kStyleSunken = 1u << 4,     // sunken client edge
  kStyleStatusLine = 1u << 5  // the status line's large coloured font
};

struct ControlSpec {
  int id;            // 0 for a control without id
  const char* name;  // the id's name, or "" without id
  ControlKind kind;
  const char* text;
  int x, y, w, h;  // dialog units
  unsigned style;
};

// Every control, in template order.
std::span<const ControlSpec> DialogControls();

}  // namespace brevant
