// The status line's and the file-size field's colours, as drawn on screen.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include "gui/main_form.h"
#include "gui/qt_control_surface.h"
#include "gui/status_label.h"
#include "gui_test_support.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

// What the screen shows of the status line now (no repaint is forced).
QImage StatusOnScreen(MainForm& form) {
  test::Settle();
  StatusLabel* status = form.Status();
  const QRect r(status->mapTo(&form, QPoint(0, 0)), status->size());
  // Read back from the screen rather than with QWidget::grab(), which would paint the label afresh
  // and so hide a repaint that never came.
  const QImage window = form.screen()->grabWindow(form.winId()).toImage();
  return window.copy(r).convertToFormat(QImage::Format_RGB32);
}

// Counts exact matches of the red, green and blue bytes; the mask drops alpha, which qRgb() sets
// to 0xFF. Blended pixels at glyph edges don't count, so the tests ask for more than 20 pixels of
// a colour rather than a set number.
int CountPixels(const QImage& image, QRgb color) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      n += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
  }
  return n;
}

class StatusLineTest : public ::testing::Test {
 protected:
  // The surface is built on the form, so form has to stay declared before it. gtest's ASSERT
  // macros can't be used in a constructor, hence EXPECT.
  StatusLineTest() : surface(form) {
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  MainForm form;
  QtControlSurface surface;
};

TEST_F(StatusLineTest, NewTextShowsTheStoredColour) {
  surface.SetStatusColor(StatusColor::kGreen);
  surface.SetStatusText("Press [Start] to update F/W.");
  QImage shot = StatusOnScreen(form);
  EXPECT_GT(CountPixels(shot, qRgb(73, 200, 73)), 20);
  EXPECT_EQ(CountPixels(shot, qRgb(255, 0, 0)), 0);

  surface.SetStatusColor(StatusColor::kRed);
  surface.SetStatusText("Flash memory has cleaned.");
  shot = StatusOnScreen(form);
  EXPECT_GT(CountPixels(shot, qRgb(255, 0, 0)), 20);
  EXPECT_EQ(CountPixels(shot, qRgb(73, 200, 73)), 0);
}

// Setting a colour only stores it: the old pixels stay until something repaints the label, be it
// update() or new text.
TEST_F(StatusLineTest, ColourAloneShowsAtTheNextRepaint) {
  surface.SetStatusColor(StatusColor::kGreen);
  surface.SetStatusText("DFU is Activated.");
  ASSERT_GT(CountPixels(StatusOnScreen(form), qRgb(73, 200, 73)), 20);

  surface.SetStatusColor(StatusColor::kRed);
  QImage shot = StatusOnScreen(form);
  EXPECT_GT(CountPixels(shot, qRgb(73, 200, 73)), 20);
  EXPECT_EQ(CountPixels(shot, qRgb(255, 0, 0)), 0);

  form.Status()->update();
  shot = StatusOnScreen(form);
  EXPECT_GT(CountPixels(shot, qRgb(255, 0, 0)), 20);
  EXPECT_EQ(CountPixels(shot, qRgb(73, 200, 73)), 0);

  // The same text again still repaints in the new colour.
  surface.SetStatusColor(StatusColor::kGreen);
  // A label that ignored an unchanged text would still be red here, from the repaint above.
  surface.SetStatusText("DFU is Activated.");
  EXPECT_GT(CountPixels(StatusOnScreen(form), qRgb(73, 200, 73)), 20);
}

TEST_F(StatusLineTest, WithoutColourStateTheTextHasTheDefaultColour) {
  surface.SetStatusText("Please select COM Port then Open port.");
  const QImage shot = StatusOnScreen(form);
  EXPECT_EQ(CountPixels(shot, qRgb(255, 0, 0)), 0);
  EXPECT_EQ(CountPixels(shot, qRgb(73, 200, 73)), 0);
  EXPECT_GT(CountPixels(shot, form.palette().color(QPalette::WindowText).rgb()), 20);
}

TEST_F(StatusLineTest, StatusFontHasA25PixelThinCell) {
  const QFont font = form.Status()->font();
  EXPECT_EQ(font.weight(), QFont::Thin);
  // height() is ascent plus descent, without the leading between lines.
  const int cell = QFontMetrics(font).height();
  EXPECT_LE(cell, 25);
  EXPECT_GE(cell, 22);
}

TEST_F(StatusLineTest, FileSizeIsRedOnlyWhileTheImageIsTooBig) {
  bool tooBig = true;
  // tooBig is captured by reference, so changing it below changes the answer without installing a
  // new query.
  form.SetImageTooBigQuery([&] { return tooBig; });
  auto textColor = [&](int id) {
    // Masked like the constants it is compared with: qRgb(255, 0, 0) is 0xFFFF0000 and becomes
    // 0xFF0000.
    return form.Control(id)->palette().color(QPalette::Active, QPalette::Text).rgb() & 0xFFFFFF;
  };
  const QRgb normal = textColor(IDC_EDIT_CHECKSUM);
  // If the normal colour were red already, the comparisons below would prove nothing.
  ASSERT_NE(normal, qRgb(255, 0, 0) & 0xFFFFFF);

  surface.SetControlText(IDC_EDIT_FILE_SIZE, "70000");
  surface.SetControlText(IDC_EDIT_CHECKSUM, "0x1234");
  EXPECT_EQ(textColor(IDC_EDIT_FILE_SIZE), qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(textColor(IDC_EDIT_CHECKSUM), normal);

  tooBig = false;
  surface.SetControlText(IDC_EDIT_FILE_SIZE, "65536");
  EXPECT_EQ(textColor(IDC_EDIT_FILE_SIZE), normal);
}

}  // namespace
}  // namespace brevant
