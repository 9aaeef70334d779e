#include "gui/qt_control_surface.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <string>

#include "gui/main_form.h"
#include "gui/status_label.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

class SurfaceTest : public ::testing::Test {
 protected:
  MainForm form;
  QtControlSurface surface{form};
};

TEST_F(SurfaceTest, TextsOfEveryKindOfControl) {
  struct Case {
    int id;
    const char* text;
  };
  for (const Case& c : {Case{IDC_BTN_OPEN_PORT, "Close port"}, Case{IDC_EDIT_FILE, "/tmp/a.bin"},
                        Case{IDC_TEXT_EXECUTE, "APROM_V1.2 <b>&"}, Case{IDC_STATUS, "ÄÖÜ ready"}}) {
    surface.SetControlText(c.id, c.text);
    EXPECT_EQ(surface.GetControlText(c.id), c.text) << c.id;
  }
  EXPECT_EQ(form.ControlAs<QPushButton>(IDC_BTN_OPEN_PORT)->text(), QStringLiteral("Close port"));
  EXPECT_EQ(surface.GetControlText(IDC_TEXT_ID), "N/A");
  surface.SetStatusText("COM Port has opened.");
  EXPECT_EQ(form.ControlAs<QLabel>(IDC_STATUS)->text(), QStringLiteral("COM Port has opened."));
}

TEST_F(SurfaceTest, LongPathShowsFromItsBeginning) {
  const std::string path = "/home/operator/firmware/" + std::string(200, 'x') + ".bin";
  surface.SetControlText(IDC_EDIT_FILE, path);
  EXPECT_EQ(form.ControlAs<QLineEdit>(IDC_EDIT_FILE)->cursorPosition(), 0);
}

TEST_F(SurfaceTest, ProgressPositionIsKeptInsideTheBar) {
  struct Case {
    int pos, shown;
  };
  for (const Case& c : {Case{0, 0}, Case{37, 37}, Case{100, 100}, Case{172, 100}, Case{-5, 0}}) {
    surface.SetProgressPos(c.pos);
    EXPECT_EQ(form.ControlAs<QProgressBar>(IDC_PROGRESS)->value(), c.shown) << c.pos;
  }
}

TEST_F(SurfaceTest, PortListIsSortedAndStartsWithoutSelection) {
  for (const char* port : {"/dev/ttyUSB0", "/dev/pts/3", "/dev/ttyS0", "/dev/TTYACM0"}) {
    surface.AddPort(port);
  }
  ASSERT_EQ(surface.PortCount(), 4);
  // Letter case does not count in the order.
  const char* sorted[] = {"/dev/pts/3", "/dev/TTYACM0", "/dev/ttyS0", "/dev/ttyUSB0"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(surface.PortText(i), sorted[i]) << i;
  EXPECT_EQ(surface.SelectedPort(), -1);
  EXPECT_EQ(surface.PortText(4), "");

  surface.SelectPort(2);
  EXPECT_EQ(surface.PortText(surface.SelectedPort()), "/dev/ttyS0");
  EXPECT_EQ(surface.GetControlText(IDC_COMBO_PORT), "/dev/ttyS0");
  // An entry sorted in front keeps the selected port selected.
  surface.AddPort("/dev/aaa");
  EXPECT_EQ(surface.PortText(surface.SelectedPort()), "/dev/ttyS0");
  surface.SelectPort(99);
  EXPECT_EQ(surface.SelectedPort(), -1);
}

TEST_F(SurfaceTest, DisableFileControlsLeavesOpenPortEnabled) {
  surface.EnableControl(IDC_BTN_OPEN_PORT, false);
  for (int id : {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_EDIT_FILE_SIZE,
                 IDC_EDIT_CHECKSUM, IDC_PROGRESS}) {
    surface.EnableControl(id, true);
  }
  DisableFileControls(surface);
  EXPECT_TRUE(form.Control(IDC_BTN_OPEN_PORT)->isEnabled());
  for (int id : {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_EDIT_FILE_SIZE,
                 IDC_EDIT_CHECKSUM, IDC_PROGRESS}) {
    EXPECT_FALSE(form.Control(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(form.Control(IDC_BTN_SW_CONNECT)->isEnabled());
}

}  // namespace
}  // namespace brevant
