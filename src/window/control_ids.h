/*
 * Gives controls of the main window fixed integers, by which ControlSurface calls such as
 * EnableControl and SetControlText pick their target; the values must stay distinct, as the id
 * alone tells two controls apart.
 */
#pragma once
// Ids of the main window's controls.

namespace brevant {

inline constexpr int IDC_BTN_OPEN_PORT = 1000;
inline constexpr int IDC_BTN_START = 1004;
inline constexpr int IDC_PROGRESS = 1008;
inline constexpr int IDC_COMBO_PORT = 1017;
inline constexpr int IDC_EDIT_FILE = 1024;
inline constexpr int IDC_BTN_OPEN_FW = 1026;
inline constexpr int IDC_EDIT_CHECKSUM = 1039;
inline constexpr int IDC_EDIT_FILE_SIZE = 1040;
inline constexpr int IDC_EDIT_CB1 = 1043;
inline constexpr int IDC_EDIT_CB2 = 1044;
inline constexpr int IDC_STATUS = 1050;
inline constexpr int IDC_TEXT_EXECUTE = 1073;
inline constexpr int IDC_TEXT_ID = 1074;
inline constexpr int IDC_BTN_SW_CONNECT = 1079;

}  // namespace brevant
