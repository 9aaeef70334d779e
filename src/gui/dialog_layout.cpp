#include "gui/dialog_layout.h"

#include <array>

#include "app/control_ids.h"

namespace brevant {
namespace {

using K = ControlKind;
constexpr unsigned kTab = kStyleTabStop;

constexpr std::array kControls = {
    ControlSpec{IDC_BTN_OPEN_PORT, "IDC_BTN_OPEN_PORT", K::PushButton, "Open port", 205, 19, 75, 15,
                kTab | kStyleDefault},
    ControlSpec{IDC_BTN_SW_CONNECT, "IDC_BTN_SW_CONNECT", K::PushButton, "SW Connect", 301, 19, 75,
                15, kTab},
    ControlSpec{0, "", K::GroupBox, "Configuration block content", 192, 42, 199, 25, kStyleNone},
    ControlSpec{IDC_BTN_START, "IDC_BTN_START", K::PushButton, "Start", 333, 89, 51, 14, kTab},
    ControlSpec{IDC_PROGRESS, "IDC_PROGRESS", K::ProgressBar, "", 16, 120, 368, 13, kStyleNone},
    ControlSpec{0, "", K::GroupBox, "Status", 9, 110, 382, 29, kStyleNone},
    ControlSpec{IDC_COMBO_PORT, "IDC_COMBO_PORT", K::DropList, "", 94, 20, 81, 12,
                kTab | kStyleDisabled},
    ControlSpec{0, "", K::GroupBox, "Load file", 9, 67, 382, 41, kStyleNone},
    ControlSpec{IDC_EDIT_FILE, "IDC_EDIT_FILE", K::Edit, "", 111, 75, 273, 13,
                kTab | kStyleReadOnly | kStyleSunken},
    ControlSpec{IDC_BTN_OPEN_FW, "IDC_BTN_OPEN_FW", K::PushButton, "Open F/W", 18, 81, 45, 14,
                kTab},
    ControlSpec{0, "", K::Label, "File name:", 75, 77, 33, 8, kStyleNone},
    ControlSpec{IDC_EDIT_FILE_SIZE, "IDC_EDIT_FILE_SIZE", K::Edit, "", 111, 90, 68, 13,
                kTab | kStyleReadOnly},
    ControlSpec{IDC_EDIT_CHECKSUM, "IDC_EDIT_CHECKSUM", K::Edit, "", 239, 90, 68, 13,
                kTab | kStyleReadOnly},
    ControlSpec{0, "", K::GroupBox, "Connection selection", 82, 4, 105, 37, kStyleNone},
    ControlSpec{0, "", K::GroupBox, "HW/SW Connection", 189, 4, 202, 37, kStyleNone},
    ControlSpec{0, "", K::GroupBox, "Manager information", 9, 42, 177, 25, kStyleNone},
    ControlSpec{0, "", K::Label, "File size:", 75, 92, 33, 8, kStyleNone},
    ControlSpec{0, "", K::Label, "Checksum:", 200, 92, 36, 8, kStyleNone},
    ControlSpec{0, "", K::Label, "CB1:", 196, 55, 16, 8, kStyleNone},
    ControlSpec{0, "", K::Label, "CB2:", 292, 54, 16, 8, kStyleNone},
    ControlSpec{IDC_EDIT_CB1, "IDC_EDIT_CB1", K::Edit, "", 212, 51, 72, 13, kTab | kStyleDisabled},
    ControlSpec{IDC_EDIT_CB2, "IDC_EDIT_CB2", K::Edit, "", 308, 51, 72, 13, kTab | kStyleDisabled},
    ControlSpec{IDC_STATUS, "IDC_STATUS", K::Label, "", 17, 151, 366, 17, kStyleStatusLine},
    ControlSpec{0, "", K::Label, "ID:", 15, 54, 10, 10, kStyleNone},
    ControlSpec{IDC_TEXT_ID, "IDC_TEXT_ID", K::Label, "N/A", 28, 54, 58, 10, kStyleNone},
    ControlSpec{0, "", K::Label, "Execute:", 78, 54, 27, 10, kStyleNone},
    ControlSpec{IDC_TEXT_EXECUTE, "IDC_TEXT_EXECUTE", K::Label, "N/A", 109, 54, 71, 10, kStyleNone},
    ControlSpec{0, "", K::GroupBox, "Result / Status", 9, 140, 382, 29, kStyleNone},
};

}  // namespace

std::span<const ControlSpec> DialogControls() {
  return kControls;
}

}  // namespace brevant
