#include "gui/main_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "gui/artwork.h"
#include "gui_test_support.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

// Selects the Qt widget class that IsKind tests for and TextOf reads. A new value needs a case in
// both switches, or it falls through to their final returns.
enum class Kind { Button, Group, Progress, Combo, Edit, Label };

// One row of the layout table. An id of 0 marks a control that has no id and must be found by kind
// and text, so that pair has to be unique among the client area's direct children. The position
// and size are dialog units, not pixels.
struct Expected {
  int id;
  Kind kind;
  const char* text;
  int x, y, w, h;
};

// The window's controls as the operator sees them, in tab order.
const Expected kLayout[] = {
    {1000, Kind::Button, "Open port", 205, 19, 75, 15},
    {1079, Kind::Button, "SW Connect", 301, 19, 75, 15},
    {0, Kind::Group, "Configuration block content", 192, 42, 199, 25},
    {1004, Kind::Button, "Start", 333, 89, 51, 14},
    {1008, Kind::Progress, "", 16, 120, 368, 13},
    {0, Kind::Group, "Status", 9, 110, 382, 29},
    {1017, Kind::Combo, "", 94, 20, 81, 12},
    {0, Kind::Group, "Load file", 9, 67, 382, 41},
    {1024, Kind::Edit, "", 111, 75, 273, 13},
    {1026, Kind::Button, "Open F/W", 18, 81, 45, 14},
    {0, Kind::Label, "File name:", 75, 77, 33, 8},
    {1040, Kind::Edit, "", 111, 90, 68, 13},
    {1039, Kind::Edit, "", 239, 90, 68, 13},
    {0, Kind::Group, "Connection selection", 82, 4, 105, 37},
    {0, Kind::Group, "HW/SW Connection", 189, 4, 202, 37},
    {0, Kind::Group, "Manager information", 9, 42, 177, 25},
    {0, Kind::Label, "File size:", 75, 92, 33, 8},
    {0, Kind::Label, "Checksum:", 200, 92, 36, 8},
    {0, Kind::Label, "CB1:", 196, 55, 16, 8},
    {0, Kind::Label, "CB2:", 292, 54, 16, 8},
    {1043, Kind::Edit, "", 212, 51, 72, 13},
    {1044, Kind::Edit, "", 308, 51, 72, 13},
    {1050, Kind::Label, "", 17, 151, 366, 17},
    {0, Kind::Label, "ID:", 15, 54, 10, 10},
    {1074, Kind::Label, "N/A", 28, 54, 58, 10},
    {0, Kind::Label, "Execute:", 78, 54, 27, 10},
    {1073, Kind::Label, "N/A", 109, 54, 71, 10},
    {0, Kind::Group, "Result / Status", 9, 140, 382, 29},
};

// Decimal id and the object name expected on that control. Each nonzero id in kLayout needs a row
// here, otherwise IdName gives an empty name and the name check fails.
const char* const kIdNames[][2] = {
    {"1000", "IDC_BTN_OPEN_PORT"}, {"1004", "IDC_BTN_START"},      {"1008", "IDC_PROGRESS"},
    {"1017", "IDC_COMBO_PORT"},    {"1024", "IDC_EDIT_FILE"},      {"1026", "IDC_BTN_OPEN_FW"},
    {"1039", "IDC_EDIT_CHECKSUM"}, {"1040", "IDC_EDIT_FILE_SIZE"}, {"1043", "IDC_EDIT_CB1"},
    {"1044", "IDC_EDIT_CB2"},      {"1050", "IDC_STATUS"},         {"1073", "IDC_TEXT_EXECUTE"},
    {"1074", "IDC_TEXT_ID"},       {"1079", "IDC_BTN_SW_CONNECT"},
};

// Compares ids as decimal text, so 1004 becomes "1004" and yields "IDC_BTN_START".
QString IdName(int id) {
  for (const auto& pair : kIdNames) {
    if (QString::number(id) == QLatin1String(pair[0])) return QString::fromLatin1(pair[1]);
  }
  // An id without a row gives a null string, which Qt treats as equal to an empty one.
  return QString();
}

// Call this only for a widget that IsKind accepts for the same kind, since the cast result is used
// without a null check.
QString TextOf(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::Button:
      return qobject_cast<QPushButton*>(w)->text();
    case Kind::Group:
      return qobject_cast<QGroupBox*>(w)->title();
    case Kind::Edit:
      return qobject_cast<QLineEdit*>(w)->text();
    case Kind::Label:
      return qobject_cast<QLabel*>(w)->text();
    case Kind::Progress:
    case Kind::Combo:
      // These two kinds have no caption to compare. The null string equals the empty text in their
      // kLayout rows.
      return QString();
  }
  return QString();
}

// Subclasses pass too, because qobject_cast accepts derived types. A null widget is of no kind and
// gives false.
bool IsKind(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::Button:
      return qobject_cast<QPushButton*>(w) != nullptr;
    case Kind::Group:
      return qobject_cast<QGroupBox*>(w) != nullptr;
    case Kind::Progress:
      return qobject_cast<QProgressBar*>(w) != nullptr;
    case Kind::Combo:
      return qobject_cast<QComboBox*>(w) != nullptr;
    case Kind::Edit:
      return qobject_cast<QLineEdit*>(w) != nullptr;
    case Kind::Label:
      return qobject_cast<QLabel*>(w) != nullptr;
  }
  return false;
}

// The control without id of this kind and text.
QWidget* FindUnnamed(const MainForm& form, Kind kind, const char* text) {
  QWidget* found = nullptr;
  // Controls that have an id are searched as well, so their captions count as duplicates too. Only
  // direct children are taken, which keeps the inner widgets of a combo box out of the search.
  for (QWidget* w : form.ClientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The kind test must come first, because TextOf dereferences its cast.
    if (IsKind(w, kind) && TextOf(w, kind) == QLatin1String(text)) {
      // A second match is reported but does not stop the search, so the last match is the one
      // returned.
      EXPECT_EQ(found, nullptr) << "two controls read " << text;
      found = w;
    }
  }
  return found;
}

TEST(MainFormTest, EveryControlSitsAtItsPlaceWithItsIdAndText) {
  MainForm form;
  const DialogUnits& du = form.Units();
  int controls = 0;
  for (const Expected& e : kLayout) {
    // Names the row in failure messages. Rows with an empty text, such as the progress bar, are
    // shown by id name instead, here "IDC_PROGRESS".
    SCOPED_TRACE(e.text[0] ? e.text : IdName(e.id).toStdString());
    QWidget* w = nullptr;
    if (e.id != 0) {
      w = form.Control(e.id);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->objectName(), IdName(e.id));
      EXPECT_EQ(w->property("controlId").toInt(), e.id);
      // Finds the control again by object name, which shows that the name leads to the same widget
      // as the id.
      EXPECT_EQ(form.ClientArea()->findChild<QWidget*>(IdName(e.id)), w);
    } else {
      w = FindUnnamed(form, e.kind, e.text);
      ASSERT_NE(w, nullptr);
    }
    ++controls;
    EXPECT_TRUE(IsKind(w, e.kind));
    EXPECT_EQ(TextOf(w, e.kind), QLatin1String(e.text));
    EXPECT_EQ(w->parentWidget(), form.ClientArea());
    // The form's own DialogUnits does the conversion, so the check holds for whatever font size
    // the units are based on.
    EXPECT_EQ(w->geometry(), du.ToPixels(e.x, e.y, e.w, e.h));
  }
  // Each of the 28 rows was counted once, so an extra direct child of the client area fails here
  // even though no row mentions it.
  EXPECT_EQ(form.ClientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), controls);
}

TEST(MainFormTest, FixedSizeDialogWithCaptionMenuAndClientArea) {
  MainForm form;
  const DialogUnits& du = form.Units();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Device firmware update, V1.01"));
  EXPECT_EQ(form.ClientArea()->size(), QSize(du.ToPixelsX(399), du.ToPixelsY(174)));
  // The client area begins directly below the menu bar, so control positions are relative to it
  // and not to the dialog.
  EXPECT_EQ(form.ClientArea()->y(), form.MenuBar()->height());
  // Equal minimum and maximum sizes are what keep the operator from resizing the dialog.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.size(), form.minimumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);

  const QList<QAction*> menus = form.MenuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("About"));
  ASSERT_NE(menus[0]->menu(), nullptr);
  const QList<QAction*> items = menus[0]->menu()->actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), QStringLiteral("About ISP"));
  EXPECT_EQ(items[0], form.AboutIspAction());
}

TEST(MainFormTest, ControlStatesOfTheTemplate) {
  MainForm form;
  struct State {
    int id;
    bool enabled;
  };
  for (State s :
       {State{IDC_COMBO_PORT, false}, State{IDC_EDIT_CB1, false}, State{IDC_EDIT_CB2, false},
        State{IDC_BTN_OPEN_PORT, true}, State{IDC_BTN_START, true}, State{IDC_EDIT_FILE, true}}) {
    EXPECT_EQ(form.Control(s.id)->isEnabled(), s.enabled) << s.id;
  }
  // These fields are read-only, which is separate from being disabled: the file name field is
  // enabled above and still takes no typing.
  for (int id : {IDC_EDIT_FILE, IDC_EDIT_FILE_SIZE, IDC_EDIT_CHECKSUM}) {
    EXPECT_TRUE(form.ControlAs<QLineEdit>(id)->isReadOnly()) << id;
  }
  // The reverse case: CB1 and CB2 are blocked by being disabled, so enabling them is enough to
  // make them editable.
  for (int id : {IDC_EDIT_CB1, IDC_EDIT_CB2}) {
    EXPECT_FALSE(form.ControlAs<QLineEdit>(id)->isReadOnly()) << id;
  }
  EXPECT_FALSE(form.ControlAs<QComboBox>(IDC_COMBO_PORT)->isEditable());
  auto* bar = form.ControlAs<QProgressBar>(IDC_PROGRESS);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    // Exactly one button may be the default, as the default button is the one QDialog presses on
    // Enter.
    EXPECT_EQ(b->isDefault(), b == form.Control(IDC_BTN_OPEN_PORT)) << b->text().toStdString();
  }
  // Labels show their text as it is, never as markup.
  for (QLabel* l : form.ClientArea()->findChildren<QLabel*>()) {
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
  }
}

TEST(MainFormTest, TabOrderFollowsTheTemplate) {
  MainForm form;
  const std::vector<int> expected = {
      IDC_BTN_OPEN_PORT, IDC_BTN_SW_CONNECT, IDC_BTN_START,     IDC_COMBO_PORT, IDC_EDIT_FILE,
      IDC_BTN_OPEN_FW,   IDC_EDIT_FILE_SIZE, IDC_EDIT_CHECKSUM, IDC_EDIT_CB1,   IDC_EDIT_CB2};
  std::vector<int> order;
  QWidget* start = form.Control(IDC_BTN_OPEN_PORT);
  QWidget* w = start;
  do {
    const int id = w->property("controlId").toInt();
    // The focus chain also holds widgets that Tab never reaches. A missing property reads as 0 and
    // drops widgets without an id, and the focus policy drops labels and the progress bar. Enabled
    // state is not looked at, so the disabled port list still counts.
    if (id != 0 && (w->focusPolicy() & Qt::TabFocus)) order.push_back(id);
    // The chain is circular, so the walk ends on returning to the start. The limit of 100
    // collected controls stops a chain that never gets back there.
    w = w->nextInFocusChain();
  } while (w != start && order.size() < 100);
  EXPECT_EQ(order, expected);
}

TEST(MainFormTest, ControlsAreNamedForScreenReadersByTheirLabels) {
  MainForm form;
  form.show();
  const struct {
    int id;
    const char* name;
  } cases[] = {
      {IDC_COMBO_PORT, "Connection selection"},
      {IDC_BTN_OPEN_PORT, "Open port"},
      {IDC_BTN_SW_CONNECT, "SW Connect"},
      {IDC_TEXT_ID, "ID"},
      {IDC_TEXT_EXECUTE, "Execute"},
      {IDC_EDIT_CB1, "CB1"},
      {IDC_EDIT_CB2, "CB2"},
      {IDC_BTN_OPEN_FW, "Open F/W"},
      {IDC_EDIT_FILE, "File name"},
      {IDC_EDIT_FILE_SIZE, "File size"},
      {IDC_EDIT_CHECKSUM, "Checksum"},
      {IDC_BTN_START, "Start"},
      {IDC_PROGRESS, "Status"},
      {IDC_STATUS, "Result / Status"},
  };
  // The expected names have no colon where the label on screen has one: "File size:" is announced
  // as "File size". Controls without a label of their own take the title of the group around them.
  for (const auto& c : cases) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form.Control(c.id));
    ASSERT_NE(a, nullptr) << c.id;
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.id;
  }
  // A caption change renames a button; the fields keep their labels' names
  // whatever they show.
  form.ControlAs<QPushButton>(IDC_BTN_SW_CONNECT)->setText(QStringLiteral("SW Disconnect"));
  form.ControlAs<QLineEdit>(IDC_EDIT_FILE_SIZE)->setText(QStringLiteral("4096 Bytes"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.Control(IDC_BTN_SW_CONNECT))
                ->text(QAccessible::Name)
                .toStdString(),
            "SW Disconnect");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.Control(IDC_EDIT_FILE_SIZE))
                ->text(QAccessible::Name)
                .toStdString(),
            "File size");
}

TEST(MainFormTest, EveryControlTakesItsOwnClicks) {
  MainForm form;
  for (const Expected& e : kLayout) {
    if (e.id == 0) continue;
    QWidget* w = form.Control(e.id);
    // Group boxes are siblings of the controls they frame, so one stacked on top would swallow the
    // clicks. Start, at 333,89 and 51 by 14 units, lies wholly inside "Load file", at 9,67 and 382
    // by 41.
    QWidget* hit = form.ClientArea()->childAt(w->geometry().center());
    ASSERT_NE(hit, nullptr) << e.id;
    // A hit on an inner part of the control also counts as its own.
    EXPECT_TRUE(hit == w || w->isAncestorOf(hit))
        << e.id << " covered by " << hit->metaObject()->className();
  }
}

TEST(MainFormTest, LogoIsPaintedAtItsNaturalSize) {
  MainForm form;
  // QImage equality also compares the pixel format, hence the conversion before the comparison
  // with the logo.
  const QImage painted = form.ClientArea()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage logo = DrawLogo();
  ASSERT_EQ(logo.size(), QSize(100, 50));
  EXPECT_EQ(painted.copy(16, 14, 100, 50), logo);
  // Nothing of the logo spills over: the pixel left of it is background.
  EXPECT_NE(painted.pixel(15, 30), logo.pixel(0, 16));
}

TEST(MainFormTest, IconHasEveryListedSize) {
  MainForm form;
  const QList<QSize> sizes = form.windowIcon().availableSizes();
  for (int s : {16, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  }
}

TEST(MainFormTest, EnterPressesOpenPortUnlessAnotherButtonHasFocus) {
  MainForm form;
  form.show();
  QSignalSpy openPort(form.ControlAs<QPushButton>(IDC_BTN_OPEN_PORT), &QPushButton::clicked);
  QSignalSpy start(form.ControlAs<QPushButton>(IDC_BTN_START), &QPushButton::clicked);

  QTest::keyClick(form.Control(IDC_EDIT_FILE), Qt::Key_Return);
  EXPECT_EQ(openPort.count(), 1);
  // The list is disabled in a new form, and the key it does not take goes on to the dialog.
  QTest::keyClick(form.Control(IDC_COMBO_PORT), Qt::Key_Enter);
  EXPECT_EQ(openPort.count(), 2);
  QTest::keyClick(form.Control(IDC_BTN_START), Qt::Key_Return);
  EXPECT_EQ(start.count(), 1);
  // Start used the key itself, so the count for Open port stays at 2.
  EXPECT_EQ(openPort.count(), 2);
  EXPECT_TRUE(form.isVisible());
}

TEST(MainFormTest, FocusReturnsToAReEnabledControlUnlessTheOperatorMovedIt) {
  MainForm form;
  form.show();
  form.activateWindow();
  // Focus checks mean something only in the active window, so the test stops here if activation
  // fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QWidget* openPort = form.Control(IDC_BTN_OPEN_PORT);
  QWidget* file = form.Control(IDC_EDIT_FILE);
  // The list starts disabled. Enabling it first makes switching it off below a real change.
  form.EnableControl(IDC_COMBO_PORT, true);

  // Open port as its command switches it: the button, then the list go off
  // while the port opens; the button comes back.
  openPort->setFocus();
  form.EnableControl(IDC_BTN_OPEN_PORT, false);
  form.EnableControl(IDC_COMBO_PORT, false);
  form.EnableControl(IDC_BTN_OPEN_PORT, true);
  EXPECT_EQ(QApplication::focusWidget(), openPort);

  // The operator clicks into the path field meanwhile: the focus stays there.
  form.EnableControl(IDC_BTN_OPEN_PORT, false);
  QTest::mouseClick(file, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), file);
  form.EnableControl(IDC_BTN_OPEN_PORT, true);
  EXPECT_EQ(QApplication::focusWidget(), file);

  // A control without the focus takes none when it comes back.
  form.EnableControl(IDC_BTN_START, false);
  form.EnableControl(IDC_BTN_START, true);
  EXPECT_EQ(QApplication::focusWidget(), file);
}

TEST(MainFormTest, EscapeClosesWithoutTheSystemClose) {
  MainForm form;
  QSignalSpy systemClose(&form, &MainForm::SystemCloseRequested);
  form.show();
  QTest::keyClick(form.Control(IDC_EDIT_FILE), Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(systemClose.count(), 0);
}

TEST(MainFormTest, SystemCloseIsAnnouncedBeforeTheWindowCloses) {
  MainForm form;
  bool visibleWhenAnnounced = false;
  int announced = 0;
  QObject::connect(&form, &MainForm::SystemCloseRequested, [&] {
    ++announced;
    visibleWhenAnnounced = form.isVisible();
  });
  form.show();
  EXPECT_TRUE(form.close());
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(visibleWhenAnnounced);
  EXPECT_FALSE(form.isVisible());
}

TEST(MainFormTest, FirstShowIsAnnouncedOnce) {
  MainForm form;
  QSignalSpy firstShown(&form, &MainForm::FirstShown);
  form.show();
  form.hide();
  form.show();
  EXPECT_EQ(firstShown.count(), 1);
}

TEST(MainFormTest, AboutBoxShowsTheVersionText) {
  MainForm form;
  form.show();
  QString title, text;
  QWidget* owner = nullptr;
  int buttons = 0;
  test::WhenShown<QMessageBox> watcher([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    owner = box->parentWidget();
    buttons = static_cast<int>(box->buttons().size());
    box->button(QMessageBox::Ok)->click();
  });
  // The box is answered from its own event loop while trigger() is still running, so the watcher
  // must exist beforehand. The results are copied out in the handler because the box need not
  // outlive the call.
  form.AboutIspAction()->trigger();
  EXPECT_EQ(watcher.Count(), 1);
  EXPECT_EQ(title, QStringLiteral("About"));
  EXPECT_EQ(text, QStringLiteral("\n  QX DFU Tool V1.01 (20170101)          \n\n"));
  EXPECT_EQ(owner, &form);
  EXPECT_EQ(buttons, 1);
}

}  // namespace
}  // namespace brevant
