#pragma once
// Ids of the Win32 window's resources. Read by the resource compiler as well
// as by the C++ code, hence plain macros.

#define IDD_MAIN 102
#define IDR_MAINFRAME 128
#define IDB_LOGO 133
#define IDR_MAIN_MENU 135
#define ID_ABOUT_ISP 32775
