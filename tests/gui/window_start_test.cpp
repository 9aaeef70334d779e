// The window started as `brevant FILE`: the file is opened as Open F/W opens
// it, and only a file that loads replaces the remembered one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "gui/controller_window.h"
#include "gui/qt_control_surface.h"
#include "gui/status_label.h"
#include "gui/window_application.h"
#include "gui_test_support.h"
#include "settings/app_settings.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

TEST(WindowStartTest, FileOnTheCommandLineIsOpenedAsOpenFirmwareOpensIt) {
  struct Case {
    const char* name;
    const char* fileName;
    QByteArray content;
    bool loads;
    const char* size;
    QString box;  // empty: none
  } cases[] = {
      {"an Intel HEX image",
       "app.hex",
       ":0400000001020304F2\r\r\n:00000001FF\r\r\n",
       true,
       "4 Bytes",
       {}},
      {"a record checksum error", "bad.hex", ":0400000001020304F3\n:00000001FF\n", false, "4 Bytes",
       QStringLiteral("Check sum error!")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString remembered = dir.filePath(QStringLiteral("remembered.bin"));
    const QString path = dir.filePath(QString::fromLatin1(c.fileName));
    // The remembered file is 10 bytes long and the one on the command line yields 4, so the size
    // field tells which of the two was loaded.
    for (const auto& [name, bytes] :
         {std::pair{remembered, QByteArray(10, '\x01')}, std::pair{path, c.content}}) {
      QFile f(name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
    const std::string ini = dir.filePath(QStringLiteral("SettingAndPath.ini")).toStdString();
    // With remembered.bin written in first, the final read of the ini can tell a replaced path
    // from one that was kept.
    ASSERT_TRUE(AppSettings::WriteFirmwarePath(ini, remembered.toStdString()));

    ControllerOptions options = WindowOptionsFromArguments({QStringLiteral("brevant"), path});
    options.settingsPath = ini;
    options.sysfsRoot = dir.filePath(QStringLiteral("no-sysfs")).toStdString();
    options.extraPorts = "";
    QStringList boxes;
    // Set up before the window is built, so that a box raised at any later point is recorded and
    // closed with OK instead of waiting for a user.
    test::WhenShown<QMessageBox> answer([&](QMessageBox* b) {
      boxes << b->text();
      b->button(QMessageBox::Ok)->click();
    });
    ControllerWindow dlg(options);
    dlg.OnInitDialog();
    // The box for bad.hex may come only after show(), so at this point the list has to be empty
    // for both cases.
    EXPECT_TRUE(boxes.isEmpty()) << "a box before the window shows: "
                                 << boxes.join(QStringLiteral(", ")).toStdString();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    test::Settle();

    EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box});
    // The path and size fields follow the file tried, even when it fails: bad.hex still shows its
    // path and the 4 data bytes of its faulty record.
    EXPECT_EQ(dlg.Surface().GetControlText(IDC_EDIT_FILE), path.toStdString());
    EXPECT_EQ(dlg.Surface().GetControlText(IDC_EDIT_FILE_SIZE), c.size);
    EXPECT_EQ(dlg.Status()->text(), QStringLiteral("Please select COM Port then Open port."));
    // For bad.hex the ini must still name remembered.bin, although the window shows the path that
    // failed.
    EXPECT_EQ(QString::fromStdString(AppSettings::ReadFirmwarePath(ini)),
              c.loads ? path : remembered);
  }
}

}  // namespace
}  // namespace brevant
