// The Qt window takes the events that worker threads publish: through the
// controller's queue and the window's wake, rendered on the window's thread
// when it reaches its event loop, in the order they were published.
#include "gui/controller_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "gui/status_label.h"
#include "gui_test_support.h"
#include "protocol/soft_timers.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;

ControllerOptions NoSettings() {
  ControllerOptions options;
  options.useSettings = false;
  options.extraPorts = "";
  return options;
}

ev::ImageShown Image(std::uint32_t size, std::uint16_t checksum) {
  ev::ImageShown e;
  e.loaded = true;
  e.size = size;
  e.checksum = checksum;
  return e;
}

ev::PortOpenFailed OpenFailed(const std::string& name) {
  ev::PortOpenFailed e;
  e.name = name;
  return e;
}

class WorkerEventsTest : public ::testing::Test {
 protected:
  // Publishes `events` on a worker thread; whether the worker got through
  // them within 10 s while this thread took no event.
  bool PublishFromAWorker(std::vector<WindowEvent> events) {
    auto worker = std::async(std::launch::async, [&, events] {
      for (const WindowEvent& e : events) window->GetController().Publish(e);
    });
    return worker.wait_for(10s) == std::future_status::ready;
  }

  std::unique_ptr<ControllerWindow> window = std::make_unique<ControllerWindow>(NoSettings());
};

TEST_F(WorkerEventsTest, AWorkerGoesOnBeforeTheWindowRendersItsEvents) {
  StatusLabel* status = window->Status();
  auto* checksum = window->ControlAs<QLineEdit>(IDC_EDIT_CHECKSUM);
  auto* progress = window->ControlAs<QProgressBar>(IDC_PROGRESS);
  ASSERT_TRUE(window->Control(IDC_BTN_OPEN_PORT)->isEnabled());

  ASSERT_TRUE(
      PublishFromAWorker({ev::TimedOut{TMR_FW_BURN}, Image(512, 0xBEEF),
                          ev::BlockAcknowledged{0, 256, 256, 512, false}, ev::StartAccepted{}}));
  // The window's thread has not reached its event loop: nothing shows yet.
  EXPECT_EQ(status->text(), QString());
  EXPECT_EQ(status->Color(), StatusColor::kDefault);
  EXPECT_EQ(checksum->text(), QString());
  EXPECT_EQ(progress->value(), 0);
  EXPECT_TRUE(window->Control(IDC_BTN_OPEN_PORT)->isEnabled());

  test::Settle();
  EXPECT_EQ(status->text(), QStringLiteral("TMR_FW_BURN Time out!"));
  EXPECT_EQ(status->Color(), StatusColor::kRed);
  EXPECT_EQ(checksum->text(), QStringLiteral("0xBEEF"));
  EXPECT_EQ(progress->value(), 50);
  EXPECT_FALSE(window->Control(IDC_BTN_OPEN_PORT)->isEnabled());
}

// An event of the window's thread is rendered after the workers' events
// queued before it, so an older worker update never lands on top of it.
TEST_F(WorkerEventsTest, TheWindowsOwnEventComesAfterTheWorkersQueuedBeforeIt) {
  StatusLabel* status = window->Status();
  ASSERT_TRUE(PublishFromAWorker(
      {ev::TimedOut{TMR_FW_BURN}, ev::BlockAcknowledged{0, 256, 256, 512, false}}));
  ASSERT_EQ(status->text(), QString());  // still queued

  window->GetController().Publish(ev::DfuOn{});
  EXPECT_EQ(window->ControlAs<QProgressBar>(IDC_PROGRESS)->value(), 50);
  EXPECT_EQ(status->text(), QStringLiteral("DFU is Activated."));
  EXPECT_EQ(status->Color(), StatusColor::kGreen);

  // The wakes posted for the worker's events find nothing left.
  test::Settle();
  EXPECT_EQ(status->text(), QStringLiteral("DFU is Activated."));
  EXPECT_EQ(status->Color(), StatusColor::kGreen);
}

// The error box of a worker's event does not hold the worker; the events it
// published after it are rendered in the box's own event loop.
TEST_F(WorkerEventsTest, AWorkersErrorBoxDoesNotHoldTheWorker) {
  test::ServeLoop serve;
  QString title, text, statusWhileShown;
  test::WhenShown<QMessageBox> watcher([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    statusWhileShown = window->Status()->text();
    box->button(QMessageBox::Ok)->click();
    serve.Finish();
  });
  ASSERT_TRUE(PublishFromAWorker({OpenFailed("/dev/ttyS9"), ev::EraseStarted{}}));
  EXPECT_EQ(watcher.Count(), 0);

  EXPECT_TRUE(serve.Exec());
  EXPECT_EQ(watcher.Count(), 1);
  EXPECT_EQ(title, QStringLiteral("Error"));
  EXPECT_EQ(text, QStringLiteral("Failed to open /dev/ttyS9"));
  EXPECT_EQ(statusWhileShown, QStringLiteral("Waiting for device respond."));
}

// The window closes while two workers keep publishing, as during an update:
// the window's thread shuts the controller down and the workers end without
// being served; the window then goes with wakes still posted.
TEST_F(WorkerEventsTest, ClosingWhileWorkersPublishNeitherWaitsNorTouchesTheGoneWindow) {
  window->show();
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  test::ServeLoop serve;
  auto publish = [&](int worker) {
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      window->GetController().Publish(ev::TimedOut{worker == 0 ? TMR_FW_BURN : TMR_UART_DATE_CMD});
      window->GetController().Publish(ev::BlockAcknowledged{i, 256 * (i % 8 + 1), 0, 2048, true});
      if (published.fetch_add(1) == 200) serve.Finish();
    }
  };
  auto first = std::async(std::launch::async, publish, 0);
  auto second = std::async(std::launch::async, publish, 1);
  ASSERT_TRUE(serve.Exec());  // both workers are well into their events

  window->GetController().Shutdown();
  const QString shown = window->Status()->text();
  stop = true;
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  first.get();
  second.get();
  // Nothing queued is rendered after the shutdown.
  test::Settle();
  EXPECT_EQ(window->Status()->text(), shown);

  window.reset();
  test::Settle();  // the wakes still posted are dropped with the window
}

}  // namespace
}  // namespace brevant
