#include "gui/qt_control_surface.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "gui/main_form.h"
#include "gui/status_label.h"
#include "gui_test_support.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;

class SurfaceTest : public ::testing::Test {
 protected:
  MainForm form;
  QtControlSurface surface{form};
};

// --- operations on the window's thread ---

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

// --- calls from worker threads ---

// A worker's call that returns nothing is queued and returns at once; the
// window's thread runs it when it gets to its event loop.
TEST_F(SurfaceTest, WorkerCallsReturnBeforeTheWindowRunsThem) {
  auto* status = form.Status();
  auto* checksum = form.ControlAs<QLineEdit>(IDC_EDIT_CHECKSUM);
  auto* progress = form.ControlAs<QProgressBar>(IDC_PROGRESS);
  auto* ports = form.ControlAs<QComboBox>(IDC_COMBO_PORT);
  const int progressBefore = progress->value();
  ASSERT_NE(progressBefore, 40);

  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread worker([&] {
    surface.SetStatusColor(1);
    surface.SetStatusText("TMR_FW_BURN Time out!");
    surface.SetControlText(IDC_EDIT_CHECKSUM, "0xBEEF");
    surface.SetProgressPos(40);
    surface.AddPort("/dev/ttyS1");
    surface.SelectPort(0);
    surface.EnableControl(IDC_BTN_START, false);
    returned.set_value();
  });
  // The window's thread is not taking events, and the worker gets through.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  worker.join();
  EXPECT_EQ(status->text(), QString());
  EXPECT_EQ(status->ColorState(), 0);
  EXPECT_EQ(checksum->text(), QString());
  EXPECT_EQ(progress->value(), progressBefore);
  EXPECT_EQ(ports->count(), 0);
  EXPECT_TRUE(form.Control(IDC_BTN_START)->isEnabled());

  // The window's thread takes its events: the calls run, in order.
  test::Settle();
  EXPECT_EQ(status->text(), QStringLiteral("TMR_FW_BURN Time out!"));
  EXPECT_EQ(status->ColorState(), 1);
  EXPECT_EQ(checksum->text(), QStringLiteral("0xBEEF"));
  EXPECT_EQ(progress->value(), 40);
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/ttyS1"));
  EXPECT_FALSE(form.Control(IDC_BTN_START)->isEnabled());
}

// A call on the window's thread runs what the workers queued before it, so
// an older worker update never lands on a newer change of the window's.
TEST_F(SurfaceTest, WindowThreadCallRunsAfterTheWorkerCallsQueuedBeforeIt) {
  auto* status = form.Status();
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread worker([&] {
    surface.SetStatusColor(1);
    surface.SetStatusText("Hardward disconnected.");
    surface.SetProgressPos(70);
    returned.set_value();
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  worker.join();
  ASSERT_EQ(status->text(), QString());  // still queued

  surface.SetStatusColor(2);
  EXPECT_EQ(form.ControlAs<QProgressBar>(IDC_PROGRESS)->value(), 70);
  EXPECT_EQ(status->text(), QStringLiteral("Hardward disconnected."));
  EXPECT_EQ(status->ColorState(), 2);
  surface.SetStatusText("COM Port has opened.");
  EXPECT_EQ(status->text(), QStringLiteral("COM Port has opened."));

  // The drain posted for the worker's calls finds nothing left to run.
  test::Settle();
  EXPECT_EQ(status->text(), QStringLiteral("COM Port has opened."));
  EXPECT_EQ(status->ColorState(), 2);
}

// A call that returns a value still waits for the window's thread, and
// comes after the worker's own queued calls.
TEST_F(SurfaceTest, WorkerReadWaitsForTheWindowAndSeesItsOwnEarlierWrite) {
  auto* checksum = form.ControlAs<QLineEdit>(IDC_EDIT_CHECKSUM);
  test::ServeLoop serve;
  std::promise<std::string> seen;
  std::future<std::string> result = seen.get_future();
  std::thread worker([&] {
    surface.SetControlText(IDC_EDIT_CHECKSUM, "0xBEEF");
    seen.set_value(surface.GetControlText(IDC_EDIT_CHECKSUM));
    serve.Finish();
  });

  // The window's thread is not taking events: the read is held.
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(checksum->text(), QString());

  EXPECT_TRUE(serve.Exec());
  worker.join();
  EXPECT_EQ(result.get(), "0xBEEF");
  EXPECT_EQ(checksum->text(), QStringLiteral("0xBEEF"));
}

// The error box a worker asks for does not hold the worker; the calls it
// queued after the box run in the box's own event loop.
TEST_F(SurfaceTest, WorkerErrorBoxDoesNotHoldTheWorker) {
  test::ServeLoop serve;
  QString title, text, statusWhileShown;
  test::WhenShown<QMessageBox> watcher([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    statusWhileShown = form.Status()->text();
    box->button(QMessageBox::Ok)->click();
    serve.Finish();
  });
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread worker([&] {
    surface.ShowError("No APROM file!");
    surface.SetStatusText("Please select COM Port then Open port.");
    returned.set_value();
  });
  // Back before the window's thread has even shown the box.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  worker.join();
  EXPECT_EQ(watcher.Count(), 0);

  EXPECT_TRUE(serve.Exec());
  EXPECT_EQ(watcher.Count(), 1);
  EXPECT_EQ(title, QStringLiteral("Error"));
  EXPECT_EQ(text, QStringLiteral("No APROM file!"));
  EXPECT_EQ(statusWhileShown, QStringLiteral("Please select COM Port then Open port."));
}

TEST_F(SurfaceTest, ShutdownDropsQueuedCallsReleasesAWaitingWorkerAndLaterCallsReturnAtOnce) {
  auto* file = form.ControlAs<QLineEdit>(IDC_EDIT_FILE);
  std::promise<std::string> released;
  std::future<std::string> done = released.get_future();
  std::thread worker([&] {
    surface.SetControlText(IDC_EDIT_FILE, "/never/shown.bin");
    released.set_value(surface.GetControlText(IDC_EDIT_FILE));
  });
  ASSERT_EQ(done.wait_for(200ms), std::future_status::timeout);

  // The window's thread shuts the surface down without taking events, as
  // it does before it joins the workers.
  surface.Shutdown();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  worker.join();
  EXPECT_EQ(done.get(), "");

  // The queued calls were dropped: the posted drain changes nothing.
  test::Settle();
  EXPECT_EQ(file->text(), QString());

  // Later calls from a worker need no window thread at all.
  auto later = std::async(std::launch::async, [&] {
    surface.SetStatusText("Hardward disconnected.");
    surface.ShowError("Failed to open /dev/ttyS0");
    surface.AddPort("/dev/ttyS0");
    return std::make_tuple(surface.GetControlText(IDC_TEXT_ID), surface.ChooseFirmwareFile("/tmp"),
                           surface.PortCount(), surface.SelectedPort(), surface.PortText(0));
  });
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  const auto [text, chosen, count, selected, port] = later.get();
  EXPECT_EQ(text, "");
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(selected, -1);
  EXPECT_EQ(port, "");
  test::Settle();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(form.ControlAs<QLabel>(IDC_STATUS)->text(), QString());
  EXPECT_EQ(form.ControlAs<QComboBox>(IDC_COMBO_PORT)->count(), 0);
}

// The window closes while two workers keep reporting, as during an update:
// the window's thread shuts the surface down and joins them without serving
// their calls, then the window goes away with calls still queued.
TEST(SurfaceCloseTest, ClosingWhileWorkersReportNeitherDeadlocksNorTouchesTheGoneWindow) {
  auto form = std::make_unique<MainForm>();
  auto surface = std::make_unique<QtControlSurface>(*form);
  form->show();

  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  test::ServeLoop serve;
  auto report = [&](int worker) {
    for (int i = 0; !stop.load(); ++i) {
      surface->SetStatusColor(1 + (i % 2));
      surface->SetStatusText(worker == 0 ? "F/W updating." : "TMR_FW_BURN Time out!");
      surface->SetProgressPos(i % 101);
      surface->EnableControl(IDC_BTN_START, (i % 2) == 0);
      (void)surface->GetControlText(IDC_BTN_SW_CONNECT);
      if (calls.fetch_add(1) == 200) serve.Finish();
    }
  };
  std::vector<std::future<void>> workers;
  workers.push_back(std::async(std::launch::async, report, 0));
  workers.push_back(std::async(std::launch::async, report, 1));

  ASSERT_TRUE(serve.Exec());  // both workers are well into their reports

  surface->Shutdown();
  stop = true;
  for (auto& w : workers) EXPECT_EQ(w.wait_for(10s), std::future_status::ready);
  for (auto& w : workers) w.get();

  surface.reset();
  form.reset();
  test::Settle();  // whatever was still queued is dropped with the window
}

}  // namespace
}  // namespace brevant
