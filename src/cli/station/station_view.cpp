/*
 * Shows the station's state as a redrawn terminal display or as plain lines, and writes its JSON
 * events. The methods ending in Locked need the shared mutex held; they update the per-port views
 * and queue lines and events, but print nothing themselves. Print loops until EndLocked, takes the
 * queues under the lock and writes them with the lock released. Counts and stop reasons are read
 * from StationPolicy, so the policy must be updated before the matching method here is called.
 */
#include "cli/station/station_view.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "cli/terminal/board_display.h"
#include "cli/terminal/progress_line.h"
#include "cli/terminal/safe_text.h"
#include "update/board_wording.h"

namespace brevant::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawPause{100};

}  // namespace

StationView::StationView(const StationOptions& options, const std::vector<std::string>& ports,
                         std::string station, const StationPolicy& policy, std::mutex& mutex,
                         std::condition_variable& changed)
    : options_(options),
      policy_(policy),
      mutex_(mutex),
      changed_(changed),
      live_(options.out != nullptr && options.outIsTerminal),
      station_(std::move(station)) {
  const bool numbered = ports.size() > 1;
  int key = 0;
  for (const std::string& name : ports) {
    Port p;
    p.name = name;
    p.view.port = name;
    // Keys start at 1 to match PortOfKey, which turns '1' into index 0; 0 marks a lone port, which
    // has no number.
    p.view.key = numbered ? ++key : 0;
    ports_.push_back(std::move(p));
  }
}

// Does not notify: Print learns of the line from the ChangedLocked call its callers here make
// under the same lock.
void StationView::EventLineLocked(std::size_t port, const std::string& text) {
  if (!live_ && options_.out) lines_.push_back(ports_[port].name + ": " + text);
}

void StationView::StepLocked(std::size_t port, const std::string& text) {
  ports_[port].view.step = text;
  EventLineLocked(port, text);
  ChangedLocked();
}

void StationView::StationLineLocked(const std::string& text) {
  if (!live_ && options_.out) lines_.push_back(text);
}

void StationView::WaitingLocked(std::size_t port) {
  StationPortView& view = ports_[port].view;
  // A finished board's result stays up, marked gone, until the next board begins.
  if (view.state == StationState::kOk || view.state == StationState::kFailed) {
    view.gone = true;
  } else {
    view.state = StationState::kWaiting;
  }
  ChangedLocked();
  EventLineLocked(port, "waiting for a board");
}

void StationView::BoardBeganLocked(std::size_t port, unsigned board) {
  StationPortView& view = ports_[port].view;
  // Starting from a fresh view drops the last board's serial, cause and hook words; only the
  // port's name and key carry over.
  StationPortView fresh;
  fresh.port = view.port;
  fresh.key = view.key;
  view = fresh;
  view.board = board;
  ChangedLocked();
  EventLineLocked(port, "board #" + std::to_string(board) + " connecting");
  if (options_.events) events_.push_back(ArrivedEventJson(HeadLocked(port), board));
}

void StationView::AttemptBeganLocked(std::size_t port) {
  StationPortView& view = ports_[port].view;
  view.state = StationState::kWorking;
  view.step = StepText(step::Connecting{});
  view.executeText.clear();
  view.bytes = 0;
  view.writing = false;
  // Without this a retry would report no 10 % step until it had passed the previous attempt's last
  // one.
  ports_[port].lastTenth = 0;
  ChangedLocked();
}

void StationView::ProgressLocked(std::size_t port, unsigned attempt, std::uint32_t bytes,
                                 std::uint32_t total, double seconds) {
  Port& p = ports_[port];
  p.view.bytes = bytes;
  p.view.total = total;
  p.view.seconds = seconds;
  // Every 10 %: a line off a terminal, and an event.
  if (total > 0) {
    // 64-bit because bytes * 10 overflows 32 bits above 429,496,729. 2,500 of 10,000 bytes gives
    // 2; a jump from 10 % to 35 % gives one report, at step 3, not one for each step passed.
    const int tenth = static_cast<int>(std::uint64_t{bytes} * 10 / total);
    if (tenth > p.lastTenth) {
      p.lastTenth = tenth;
      EventLineLocked(port, ProgressText(bytes, total, seconds));
      if (options_.events) {
        events_.push_back(ProgressEventJson(HeadLocked(port), p.view.board, attempt, bytes, total));
      }
    }
  }
  ChangedLocked();
}

void StationView::AttemptEndedLocked(std::size_t port, const BoardJob& job,
                                     const BoardOutcome& outcome) {
  if (!options_.events) return;
  events_.push_back(ResultEventJson(HeadLocked(port), ports_[port].view.board, job, outcome));
  ChangedLocked();
}

void StationView::BoardEndedLocked(std::size_t port, const BoardOutcome& outcome,
                                   unsigned attempt) {
  StationPortView& view = ports_[port].view;
  view.serial = outcome.serial;
  view.writing = false;
  view.attempt = attempt;
  if (outcome.exitCode == 0) {
    view.state = StationState::kOk;
  } else {
    view.state = StationState::kFailed;
    view.cause = outcome.FailureWords();
    ++bells_;
  }
  // The recipe's hook after the board's last attempt: below its result, in
  // red when it failed; the board's result stays as it was.
  if (outcome.hook) {
    view.hook = outcome.hook->words;
    view.hookFailed = outcome.hook->failed;
    EventLineLocked(port, outcome.hook->words);
  }
  // Built from the view, so its state, serial, attempt and cause must be set by now.
  EventLineLocked(port, StationResultText(view));
  TotalsEventLocked(port, false);
  ChangedLocked();
}

// A port with a result keeps it. Nothing is notified here; the display picks the change up at its
// next wake.
void StationView::StoppedLocked(std::size_t port) {
  StationPortView& view = ports_[port].view;
  if (view.state != StationState::kOk && view.state != StationState::kFailed) {
    view.state = StationState::kStopped;
  }
}

void StationView::StoreLostLocked(bool first) {
  // Without `first` no line is queued, and a changed reason shows in the totals event and the live
  // alert.
  if (first) StationLineLocked(RecordsWaitingAlertText(policy_.StoreLost()));
  TotalsEventLocked(std::nullopt, false);
  ChangedLocked();
}

void StationView::StoreBackLocked() {
  StationLineLocked("records store back: boards start again");
  TotalsEventLocked(std::nullopt, false);
  ChangedLocked();
}

void StationView::RecordsStoppedLocked() {
  alert_ = RecordsAlertText(policy_.Outcome().recordsFailure);
  StationLineLocked(alert_ + " (Ctrl-C)");
  ChangedLocked();
}

void StationView::StationTotalsLocked(bool final) {
  if (!options_.events) return;
  TotalsEventLocked(std::nullopt, final);
  ChangedLocked();
}

void StationView::TotalsEventLocked(std::optional<std::size_t> port, bool final) {
  if (!options_.events) return;
  StationTotalsEvent t;
  t.counts = policy_.Counts();
  t.recordsFailure = policy_.Outcome().recordsFailure;
  t.final = final;
  t.recordsWaiting = policy_.StoreLost();
  t.hooksFailed = policy_.Outcome().hooksFailed;
  events_.push_back(TotalsEventJson(HeadLocked(port), t));
}

StationEventHead StationView::HeadLocked(std::optional<std::size_t> port) const {
  StationEventHead head;
  if (port) head.port = ports_[*port].name;
  head.station = station_;
  head.time = std::chrono::system_clock::now();
  return head;
}

void StationView::ChangedLocked() {
  redraw_ = true;
  changed_.notify_all();
  if (options_.liveState) {
    for (const Port& p : ports_) {
      if (auto row = LiveStateOf(p.view, station_)) options_.liveState->Set(*row);
    }
  }
}

std::vector<std::string> StationView::DisplayLocked() const {
  BoardDisplay display;
  display.alert = alert_;
  if (alert_.empty() && !policy_.StoreLost().empty()) {
    display.alert = RecordsWaitingAlertText(policy_.StoreLost());
    display.alertTone = Tone::kPlain;
  }
  StationHints hints;
  hints.ports = ports_.size();
  // Once the records have failed no key can start a board, so the keys are no longer offered.
  hints.keys = options_.keysOffered && policy_.Outcome().recordsFailure.empty();
  hints.stopping = policy_.Stopping();
  hints.hooksFailed = policy_.Outcome().hooksFailed;
  display.totals = StationTotals(policy_.Counts(),
                                 policy_.SecondsSinceStart(StationPolicy::Clock::now()), hints);
  for (const Port& p : ports_) display.ports.push_back(StationDisplayPort(p.view));
  const std::size_t columns = options_.columns ? options_.columns() : 0;
  // One column is kept free so that a full line does not wrap and upset the redraw: 80 columns
  // give 79. An unknown width is passed as 0.
  return DisplayLines(display, columns > 1 ? columns - 1 : 0, options_.colour);
}

void StationView::EndLocked() {
  ended_ = true;
  changed_.notify_all();
}

void StationView::Print() {
  std::size_t shown = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (live_) {
      // Wakes after a second even without a change, so that the running time behind the totals
      // moves on.
      changed_.wait_for(lock, std::chrono::seconds(1), [this] { return ended_ || redraw_; });
    } else {
      changed_.wait(lock, [this] { return ended_ || !lines_.empty() || !events_.empty(); });
    }
    // Read once under the lock: if EndLocked comes while this pass writes, another pass follows,
    // so the last state is still shown.
    const bool ending = ended_;
    std::deque<std::string> lines;
    // Swapping takes the queue whole, so the lock can be released before writing and a slow
    // terminal or pipe does not hold up the ports.
    lines.swap(lines_);
    std::deque<std::string> events;
    events.swap(events_);
    redraw_ = false;
    const bool bell = live_ && bells_ > 0;
    bells_ = 0;
    const std::vector<std::string> live = live_ ? DisplayLocked() : std::vector<std::string>();
    lock.unlock();
    if (options_.events && !events.empty()) {
      for (const std::string& line : events) std::fprintf(options_.events, "%s\n", line.c_str());
      std::fflush(options_.events);
    }
    if (options_.out) {
      for (const std::string& text : lines) {
        std::fprintf(options_.out, "%s\n", TerminalSafe(text).c_str());
      }
      if (live_) {
        // A failure rings the terminal's bell once, however many came at once.
        if (bell) std::fputc('\a', options_.out);
        // `shown` is the number of lines drawn last time, which the redraw needs to replace them;
        // it is 0 on the first pass.
        std::fputs(RedrawLines(live, shown).c_str(), options_.out);
        shown = live.size();
        if (ending) std::fputs("\n", options_.out);
      }
      std::fflush(options_.out);
    }
    lock.lock();
    // Lines or events queued during the writing get another pass before the return.
    if (ending && lines_.empty() && events_.empty()) return;
    // Limits redraws to about ten a second: changes that come during the pause are drawn together,
    // and EndLocked cuts it short.
    if (live_) changed_.wait_for(lock, kRedrawPause, [this] { return ended_; });
  }
}

}  // namespace brevant::cli
