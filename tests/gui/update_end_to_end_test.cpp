// The whole path of an update through the window's buttons, against the
// device simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "gui/controller_window.h"
#include "gui/qt_control_surface.h"
#include "gui/status_label.h"
#include "gui_test_support.h"
#include "settings/app_settings.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

// Runs the event loop until `done` holds, checking after each call that a
// worker has had run on the window's thread; false after `limitMs`.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000) {
  // The condition may hold already, and then no further event might come to prompt a check.
  if (done()) return true;
  // Filters the events of the whole application. Calls queued from another thread arrive as
  // MetaCall events, and the filter sees each one before it is delivered, so done_ can't be asked
  // there: it would see the state from before the call. The check is queued instead and runs after
  // the call. A change that comes without a MetaCall goes unnoticed until the next one.
  class Watch : public QObject {
   public:
    Watch(const std::function<bool()>& done, QEventLoop& loop) : done_(done), loop_(loop) {
      qApp->installEventFilter(this);
    }
    ~Watch() override { qApp->removeEventFilter(this); }

   protected:
    bool eventFilter(QObject* object, QEvent* event) override {
      // The check is itself a MetaCall sent to this object; without the first test it would post
      // another check each time, without end. checkPosted_ lets a burst of calls share one check.
      if (object != this && event->type() == QEvent::MetaCall && !checkPosted_) {
        checkPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
              // Cleared before done_ runs, so a call that arrives from here on posts a check of
              // its own.
              checkPosted_ = false;
              if (done_()) loop_.quit();
            },
            Qt::QueuedConnection);
      }
      // The event still goes to its receiver; the filter only watches.
      return false;
    }

   private:
    // Held by reference: the caller's condition and loop must outlive the Watch. WaitUntil sees to
    // that by declaring loop before watch, so watch is destroyed first.
    const std::function<bool()>& done_;
    QEventLoop& loop_;
    bool checkPosted_ = false;
  };
  QEventLoop loop;
  Watch watch(done, loop);
  bool limited = false;
  // With loop as its context the timer is dropped when loop is destroyed, so it can't fire later
  // and write to locals that are gone.
  QTimer::singleShot(limitMs, &loop, [&] {
    limited = true;
    loop.quit();
  });
  loop.exec();
  // Running into the limit counts as failure even if the condition has come true by then.
  return !limited && done();
}

// Owns the simulator process, whose first line of output names the port it answers on. A dump can
// be relied on only after Stop() has returned true.
class Simulator {
 public:
  bool Start(const QStringList& args) {
    process_.setProgram(QStringLiteral(BREVANT_SIM_PATH));
    process_.setArguments(args);
    // Keeps error output out of the stream from which the port name is read.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(10000)) return false;
    // Output can arrive in pieces, so wait for a whole line; the 10 s limit applies to each wait,
    // not to the total.
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(10000)) return false;
    }
    port_ = QString::fromUtf8(process_.readLine()).trimmed();
    return !port_.isEmpty();
  }
  // Ends the run; the simulator writes its dump and report on the way out.
  bool Stop() {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.terminate();
    // Waiting matters: the dump is read straight after Stop(), and a non-zero exit code fails it.
    return process_.waitForFinished(10000) && process_.exitCode() == 0;
  }
  // Reached with the process running when a test stops early or never calls Stop(). It is killed
  // outright, with no chance to write its dump.
  ~Simulator() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  const QString& Port() const { return port_; }

 private:
  QProcess process_;
  QString port_;
};

// Repeatable test data, the same on each run. The generator works modulo 2^32 and the top byte is
// taken because its low bits repeat after short periods; the first byte is 0x75. A shorter image
// is a prefix of a longer one.
QByteArray MakeFirmware(int size) {
  QByteArray data(size, '\0');
  quint32 x = 0x12345678;
  for (int i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Stays empty and serves as sysfsRoot below, in place of the machine's own tree.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sys")));
    firmwarePath = dir.filePath(QStringLiteral("app.bin"));
    QFile f(firmwarePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(firmware);
    f.close();
    // Started before the options are filled in, since the port name is known only once the
    // simulator has printed it.
    ASSERT_TRUE(sim.Start({QStringLiteral("--dump"), dir.filePath(QStringLiteral("flash.bin"))}));
    options.settingsPath = dir.filePath(QStringLiteral("SettingAndPath.ini")).toStdString();
    options.sysfsRoot = dir.filePath(QStringLiteral("sys")).toStdString();
    options.extraPorts = sim.Port().toStdString();
    // Replies are read as soon as they are whole rather than after the
    // usual 200 ms of quiet on the line.
    options.readIntervalMs = 5;
  }

  QString Status() const { return dlg->Status()->text(); }
  std::string Text(int id) const { return dlg->Surface().GetControlText(id); }
  bool Enabled(int id) const { return dlg->Control(id)->isEnabled(); }
  void Click(int id) {
    // A disabled button would swallow the click and the test would fail somewhere later; this
    // names the control instead. The assertion leaves Click alone, not the test that called it.
    ASSERT_TRUE(Enabled(id)) << id;
    QTest::mouseClick(dlg->Control(id), Qt::LeftButton);
  }
  int Progress() const { return dlg->ControlAs<QProgressBar>(IDC_PROGRESS)->value(); }

  // Opens the window on the simulator's port with nothing remembered.
  void OpenWindow() {
    QString box;
    // Has to be in place before OnInitDialog, which shows the box; the text is checked as soon as
    // that call returns.
    test::WhenShown<QMessageBox> noFile([&](QMessageBox* b) {
      box = b->text();
      b->button(QMessageBox::Ok)->click();
    });
    dlg = std::make_unique<ControllerWindow>(options);
    dlg->OnInitDialog();
    EXPECT_EQ(box, QStringLiteral("No such code file! Please check your project setting."));
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_EQ(Status(), QStringLiteral("Please select COM Port then Open port."));
    EXPECT_EQ(Text(IDC_COMBO_PORT), sim.Port().toStdString());
  }

  // Open port, SW Connect, and the device's answers.
  void ConnectDevice() {
    Click(IDC_BTN_OPEN_PORT);
    EXPECT_EQ(Status(), QStringLiteral("COM Port has opened."));
    EXPECT_EQ(Text(IDC_BTN_OPEN_PORT), "Close port");
    Click(IDC_BTN_SW_CONNECT);
    // Waits for the caption, the file button and the execute text together, so that no caller goes
    // on with half of the device's answers shown.
    ASSERT_TRUE(WaitUntil([&] {
      return Text(IDC_BTN_SW_CONNECT) == "SW Disconnect" && Enabled(IDC_BTN_OPEN_FW) &&
             Text(IDC_TEXT_EXECUTE) != "N/A";
    })) << Status().toStdString();
    EXPECT_TRUE(Enabled(IDC_BTN_START));
    EXPECT_TRUE(Enabled(IDC_BTN_OPEN_PORT));
  }

  void ChooseFirmware() {
    ChooseFile(firmwarePath, firmware.size());
    EXPECT_FALSE(Text(IDC_EDIT_CHECKSUM).empty());
  }

  void ChooseFile(const QString& path, qsizetype size) {
    test::WhenShown<QFileDialog> chooser([&](QFileDialog* d) {
      d->selectFile(path);
      // accept() is protected in QFileDialog but public in QDialog, hence the cast.
      static_cast<QDialog*>(d)->accept();
    });
    Click(IDC_BTN_OPEN_FW);
    // The click returns after the chooser has been shown and accepted, so the results can be
    // checked without waiting.
    ASSERT_EQ(chooser.Count(), 1);
    EXPECT_EQ(Text(IDC_EDIT_FILE), path.toStdString());
    EXPECT_EQ(dlg->GetController().Image().size, static_cast<std::uint32_t>(size));
    EXPECT_FALSE(Text(IDC_EDIT_FILE_SIZE).empty());
  }

  QTemporaryDir dir;
  const QByteArray firmware = MakeFirmware(24 * 1024);
  QString firmwarePath;
  Simulator sim;
  ControllerOptions options;
  // Declared last and so destroyed first: the window goes before the simulator it talks to and the
  // directory that holds its settings.
  std::unique_ptr<ControllerWindow> dlg;
};

TEST_F(UpdateEndToEndTest, UpdateFromOpenPortToClose) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(ConnectDevice());
  ASSERT_NO_FATAL_FAILURE(ChooseFirmware());

  const QByteArray shotPath = qgetenv("BREVANT_SCREENSHOT");
  bool shot = false;
  Click(IDC_BTN_START);
  ASSERT_TRUE(WaitUntil([&] {
    // Taken once, at the first check that finds 40% or more; if saving fails, the next check tries
    // again.
    if (!shot && !shotPath.isEmpty() && Progress() >= 40) {
      shot = dlg->grab().save(QString::fromLocal8Bit(shotPath));
    }
    return Status() == QStringLiteral("Finish. Press SW Disconnect button to execute.") &&
           Text(IDC_BTN_START) == "Re-Start";
  })) << Status().toStdString()
      << " at " << Progress() << "%, " << dlg->GetController().BlocksSent() << " blocks";
  EXPECT_EQ(Progress(), 100);
  EXPECT_EQ(dlg->Status()->Color(), StatusColor::kGreen);
  // The port can't be closed while the device is still in DFU mode; the button comes back after SW
  // Disconnect below.
  EXPECT_FALSE(Enabled(IDC_BTN_OPEN_PORT));
  if (!shotPath.isEmpty()) {
    EXPECT_TRUE(shot);
  }

  Click(IDC_BTN_SW_CONNECT);
  ASSERT_TRUE(WaitUntil([&] {
    return Status() == QStringLiteral("DFU is Deactivated.") &&
           Text(IDC_BTN_SW_CONNECT) == "SW Connect";
  }));
  EXPECT_EQ(dlg->Status()->Color(), StatusColor::kRed);
  EXPECT_TRUE(Enabled(IDC_BTN_OPEN_PORT));
  EXPECT_FALSE(Enabled(IDC_BTN_OPEN_FW));

  // The title-bar close: the port closes and its name is remembered.
  EXPECT_TRUE(dlg->close());
  EXPECT_EQ(Status(), QStringLiteral("Hardward disconnected."));
  EXPECT_FALSE(dlg->GetController().PortOpen());
  dlg.reset();
  EXPECT_EQ(QString::fromStdString(AppSettings::ReadLastPort(options.settingsPath)), sim.Port());
  EXPECT_EQ(QString::fromStdString(AppSettings::ReadFirmwarePath(options.settingsPath)),
            firmwarePath);

  // The dump exists only once the simulator has ended, so stop it before opening the file.
  ASSERT_TRUE(sim.Stop());
  QFile dump(dir.filePath(QStringLiteral("flash.bin")));
  ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
  // The dump may run on past the image, so only its first 24 KiB are compared.
  EXPECT_EQ(dump.readAll().left(firmware.size()), firmware);
}

// The operator's keys go to the window that has the keyboard focus, as the
// platform sends them, not to a chosen control.
void PressKey(Qt::Key key) {
  QTest::keyClick(static_cast<QWidget*>(nullptr), key);
}

// Gives a readable word when no widget has the focus, so a failed comparison shows what happened.
std::string FocusName() {
  QWidget* focus = QApplication::focusWidget();
  return focus != nullptr ? focus->objectName().toStdString() : std::string("nothing");
}

TEST_F(UpdateEndToEndTest, WholeUpdateByKeyboard) {
  // The image is remembered, so nothing needs the mouse: Enter, Tab, Space,
  // Tab, Space.
  ASSERT_TRUE(AppSettings::WriteFirmwarePath(options.settingsPath, firmwarePath.toStdString()));
  dlg = std::make_unique<ControllerWindow>(options);
  dlg->OnInitDialog();
  dlg->show();
  dlg->activateWindow();
  // Until the window is active the application has no focus widget, and the keys below would go
  // astray.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  EXPECT_EQ(FocusName(), "IDC_BTN_OPEN_PORT");

  PressKey(Qt::Key_Return);
  ASSERT_EQ(Status(), QStringLiteral("COM Port has opened."));
  EXPECT_EQ(FocusName(), "IDC_BTN_OPEN_PORT");
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "IDC_BTN_SW_CONNECT");
  PressKey(Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] {
    return Text(IDC_BTN_SW_CONNECT) == "SW Disconnect" && Enabled(IDC_BTN_START) &&
           Text(IDC_TEXT_EXECUTE) != "N/A";
  })) << Status().toStdString();
  // Tab passes over disabled widgets, so it reaches Start only because the wait above saw it
  // enabled.
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "IDC_BTN_START");
  PressKey(Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] {
    return Status() == QStringLiteral("Finish. Press SW Disconnect button to execute.");
  })) << Status().toStdString();
  EXPECT_TRUE(dlg->GetController().PortOpen());

  // The window goes without SW Disconnect here; the flash must hold the image all the same.
  dlg.reset();
  ASSERT_TRUE(sim.Stop());
  QFile dump(dir.filePath(QStringLiteral("flash.bin")));
  ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
  EXPECT_EQ(dump.readAll().left(firmware.size()), firmware);
}

TEST_F(UpdateEndToEndTest, ImageTooBigForTheDeviceIsShownInRedAndRefused) {
  const QString bigPath = dir.filePath(QStringLiteral("big.bin"));
  QFile big(bigPath);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // One byte more than 64 KiB (65536), the smallest size over that limit.
  big.write(MakeFirmware(65537));
  big.close();
  auto sizeColor = [&] {
    return dlg->Control(IDC_EDIT_FILE_SIZE)->palette().color(QPalette::Active, QPalette::Text);
  };

  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(ConnectDevice());
  ASSERT_NO_FATAL_FAILURE(ChooseFile(bigPath, 65537));
  EXPECT_EQ(sizeColor(), QColor(255, 0, 0));
  EXPECT_EQ(Text(IDC_EDIT_CHECKSUM), "");  // no checksum for an image that does not fit

  QString refusal;
  test::WhenShown<QMessageBox> box([&](QMessageBox* b) {
    refusal = b->windowTitle() + ": " + b->text();
    b->button(QMessageBox::Ok)->click();
  });
  Click(IDC_BTN_START);
  EXPECT_EQ(refusal, QStringLiteral("Error: APROM size is too big!"));
  EXPECT_TRUE(Enabled(IDC_BTN_OPEN_FW));

  // Choosing an image that fits, in the same window, must clear the red again.
  ASSERT_NO_FATAL_FAILURE(ChooseFirmware());
  EXPECT_NE(sizeColor(), QColor(255, 0, 0));
}

TEST_F(UpdateEndToEndTest, EscapeDuringAnUpdateClosesWithoutDeadlockAndRemembersNoPort) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(ConnectDevice());
  ASSERT_NO_FATAL_FAILURE(ChooseFirmware());
  Click(IDC_BTN_START);
  // From 10% to below 100% the transfer is under way, which the rest of this test depends on.
  ASSERT_TRUE(WaitUntil([&] { return Progress() >= 10; })) << Status().toStdString();
  ASSERT_LT(Progress(), 100);

  // Escape ends the window with the port open and blocks still going out;
  // the window then goes away while the workers are busy.
  QTest::keyClick(dlg->Control(IDC_EDIT_FILE), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  // A window and workers waiting for each other would hang here or at the key press, and the test
  // would never finish.
  dlg.reset();
  EXPECT_EQ(AppSettings::ReadLastPort(options.settingsPath), "");
}

}  // namespace
}  // namespace brevant
