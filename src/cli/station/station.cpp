#include "cli/station/station.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "cli/interrupts.h"
#include "cli/output/log_record_sink.h"
#include "cli/records/board_records.h"
#include "cli/station/station_events.h"
#include "cli/station/station_words.h"
#include "cli/terminal/board_display.h"
#include "cli/terminal/key_reader.h"
#include "cli/terminal/progress_line.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/terminal_output.h"
#include "platform/network_port_name.h"
#include "platform/port_identity.h"
#include "platform/serial_ports.h"
#include "update/board_attempt.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"
#include "update/image_check.h"

namespace brevant::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRedrawPause{100};

bool IsNetworkPort(const std::string& port) {
  return platform::IsNetworkPortName(port);
}

}  // namespace

class Station::Impl {
 public:
  struct Port;

  // A board's session steps, lines and progress, into the port's view.
  class PortOutput final : public TerminalOutput {
   public:
    PortOutput(Impl& s, Port& p)
        : TerminalOutput(nullptr, ProgressShown::kNone, true), s_(s), p_(p) {
      SetDetail(s.detail_);
    }
    void Event(const UpdateEvent& event) override {
      if (const auto line = Detail().For(event)) {
        std::fprintf(stderr, "%s: %s\n", TerminalSafe(p_.job.port).c_str(),
                     TerminalSafe(*line).c_str());
      }
    }
    void Step(const BoardStep& step) override { s_.Said(p_, StepText(step)); }
    void Line(const std::string& text) override { s_.Said(p_, text); }
    void Progress(std::uint32_t bytes, std::uint32_t total, double seconds) override {
      s_.Progressed(p_, bytes, total, seconds);
    }
    bool ShowsProgress() const override { return true; }
    void Error(const std::string&) override {}  // the result line says it
    void Warning(const std::string& text) override { s_.Said(p_, WarningText(text)); }

   private:
    Impl& s_;
    Port& p_;
  };

  struct Port final : UpdateObserver {
    Port(Impl& s, BoardJob j, int k) : station(s), job(std::move(j)) {
      job.observer = this;
      view.port = job.port;
      view.key = k;
    }
    void OnUpdateEvent(const UpdateEvent& e) override {
      std::lock_guard lock(station.mutex_);
      if (const auto* exec = std::get_if<ev::ExecuteInformation>(&e)) {
        view.executeText = exec->text;
      } else if (const auto* erased = std::get_if<ev::Erased>(&e)) {
        view.total = erased->imageSize;
        view.writing = erased->systemMode == 0;
      } else {
        return;
      }
      station.MarkChangedLocked();
    }

    Impl& station;
    BoardJob job;
    StationPortView view;  // under station.mutex_
    int lastTenth = 0;
    unsigned attempt = 1;  // under station.mutex_: of the board under way
    // Attempts at the board under way that found the store lost before
    // its number (they do not count against --retries).
    unsigned storeWaits = 0;
    // Under station.mutex_: the board's last record said another attempt
    // follows, and none did (board_figures.h: it counts once the port's
    // next board begins).
    bool undecided = false;
    // The board's port as it was when the board came: another identity is
    // another board. Empty for a network port.
    std::optional<platform::PortIdentity> identity;
    bool keyArmed = false;  // under station.mutex_: waiting for its key
    bool keyPressed = false;
    BoardAttempt* session = nullptr;  // under station.mutex_, while an attempt runs
    // The last attempt found the records store lost when it was to take its
    // number: nothing was erased, and the board waits for the store.
    std::atomic<bool> numberLost{false};
  };

  Impl(std::vector<BoardJob> jobs, StationOptions o)
      : options_(std::move(o)), detail_(options_.detail, std::chrono::steady_clock::now()) {
    if (options_.quiet) options_.out = nullptr;
    live_ = options_.out != nullptr && options_.outIsTerminal;
    const bool numbered = jobs.size() > 1;
    int key = 0;
    for (BoardJob& j : jobs) {
      ports_.push_back(std::make_unique<Port>(*this, std::move(j), numbered ? ++key : 0));
      Port& p = *ports_.back();
      if (options_.records && p.job.takeSerial) {
        p.job.takeSerial = [&p, keeper = options_.records,
                            take = std::move(p.job.takeSerial)](const SerialTakeOptions& o) {
          SerialTake got = take(o);
          p.numberLost.store(!got.number && keeper->Lost());
          return got;
        };
      }
    }
  }

  ~Impl() { StopThreads(); }

  std::atomic<bool> fileChangeSaid{false};

  StationOutcome Run() {
    started_ = Clock::now();
    if (!options_.logPath.empty() || options_.records) listed_ = platform::EnumComPorts();
    printer_ = std::thread([this] { PrintLoop(); });
    if (options_.keysFd >= 0) {
      keys_ = std::make_unique<KeyReader>(options_.keysFd);
      if (keys_->Usable()) keyThread_ = std::thread([this] { KeyLoop(); });
    }
    if (!live_ && options_.keysOffered) {
      const std::string hint = ports_.size() == 1
                                   ? "a port that stays: Enter starts its next board"
                                   : "a port that stays: its number key starts its next board";
      for (auto& p : ports_) {
        Event(*p, (p->view.key ? "key " + std::to_string(p->view.key) + "; " : "") + hint);
      }
    }
    std::vector<std::thread> loops;
    for (auto& p : ports_) loops.emplace_back([this, &p] { PortLoop(*p); });
    for (std::thread& t : loops) t.join();
    {
      // Stopped for its records: the station stays, saying so, until the
      // operator ends it.
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return interrupts_ > 0; });
      if (options_.events) {
        events_.push_back(TotalsEventJson(HeadLocked(nullptr), TotalsLocked(true)));
        MarkChangedLocked();
      }
    }
    StopThreads();
    std::lock_guard lock(mutex_);
    return outcome_;
  }

  void Interrupt(int exitCode) {
    std::lock_guard lock(mutex_);
    ++interrupts_;
    if (interrupts_ == 1) {
      stopping_ = true;
      interruptCode_ = exitCode;
      bool underWay = false;
      for (auto& p : ports_) {
        if (!p->session) ShowStoppedLocked(*p);
        underWay = underWay || p->session != nullptr;
      }
      // With no board under way nothing is left to store but what waits in
      // the spool: a wait for the store (a port waiting for it to come
      // back) ends now rather than at its bound.
      if (!underWay && options_.records) options_.records->Interrupt();
      if (!live_ && options_.out) {
        queue_.push_back(
            "stopping: no new boards; the boards under way finish (Ctrl-C again "
            "interrupts them)");
      }
    } else {
      interruptCode_ = exitCode;
      // The boards under way stop, and so does any wait for the store.
      if (options_.records) options_.records->Interrupt();
      for (auto& p : ports_) {
        if (p->session) p->session->Interrupt(exitCode);
      }
    }
    MarkChangedLocked();
  }

 private:
  // --- one port ---
  void PortLoop(Port& p) {
    for (;;) {
      // No new board while the records store is lost: before the wait for
      // the board (its line keeps its last result), and again once it came.
      if (!WaitForRecords()) break;
      if (!WaitForBoard(p)) break;
      if (!WaitForRecords()) break;
      RunBoard(p);
      if (!WaitForBoardToGo(p)) break;
    }
    std::lock_guard lock(mutex_);
    ShowStoppedLocked(p);
    MarkChangedLocked();
  }

  // The port's identity now; a network port counts as there (its server
  // answers whether or not a board is behind it) and has none.
  struct Look {
    bool present = false;
    std::optional<platform::PortIdentity> identity;
  };
  static Look LookAt(const Port& p) {
    if (IsNetworkPort(p.job.port)) return {true, std::nullopt};
    const auto identity = platform::IdentifyPort(p.job.port);
    return {identity.has_value(), identity};
  }

  // Whether the board that came on `p` is still there: the same device node.
  static bool StillThere(const Port& p, const Look& now) {
    return now.present && now.identity == p.identity;
  }

  // A port that takes no more boards: its last result stays on screen.
  static void ShowStoppedLocked(Port& p) {
    if (p.view.state != StationState::kOk && p.view.state != StationState::kFailed) {
      p.view.state = StationState::kStopped;
    }
  }

  bool WaitForBoard(Port& p) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    // A result stays until the next board on the port comes.
    if (p.view.state == StationState::kOk || p.view.state == StationState::kFailed) {
      p.view.gone = true;
    } else {
      p.view.state = StationState::kWaiting;
    }
    MarkChangedLocked();
    QueueEventLocked(p, "waiting for a board");
    for (;;) {
      lock.unlock();
      const Look now = LookAt(p);
      lock.lock();
      if (stopping_) return false;
      if (now.present) {
        p.identity = now.identity;
        return true;
      }
      cv_.wait_for(lock, options_.pollInterval, [this] { return stopping_; });
    }
  }

  // After a board: its port disappears (then true: wait for the next), or
  // the operator presses its key (true: the next board is there).
  bool WaitForBoardToGo(Port& p) {
    std::unique_lock lock(mutex_);  // the key was armed with the result
    const bool network = IsNetworkPort(p.job.port);
    for (;;) {
      if (stopping_) break;
      if (p.keyPressed) {
        QueueEventLocked(p, "next board (key)");
        break;
      }
      lock.unlock();
      // Gone, or replaced by another board (another device node) since.
      const bool gone = !network && !StillThere(p, LookAt(p));
      lock.lock();
      if (gone) {
        QueueEventLocked(p, "board gone");
        break;
      }
      const auto woken = [&] { return stopping_ || p.keyPressed; };
      if (network) {
        cv_.wait(lock, woken);
      } else {
        cv_.wait_for(lock, options_.pollInterval, woken);
      }
    }
    p.keyArmed = false;
    return !stopping_;
  }

  // One board: its attempts, each one record, until one succeeds or may not
  // be tried again; then its result.
  void RunBoard(Port& p) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // stopped between the board's coming and its start
      StationPortView fresh;
      fresh.port = p.view.port;
      fresh.key = p.view.key;
      p.view = fresh;
      p.view.board = ++boardsStarted_;
      p.attempt = 1;
      p.job.tags.boardKey = records::NewRecordId();
      CloseUndecidedLocked(p);
      MarkChangedLocked();
      QueueEventLocked(p, "board #" + std::to_string(p.view.board) + " connecting");
      if (options_.events) {
        events_.push_back(ArrivedEventJson(HeadLocked(&p), p.view.board));
      }
    }
    SayOnceIfTheFileChanged(p);
    PortOutput output(*this, p);
    std::optional<StoreRecordSink> store;
    if (options_.records) store.emplace(*options_.records, options_.recordsUrl, listed_);
    std::optional<LogRecordSink> log;
    if (!options_.logPath.empty()) log.emplace(options_.logPath, listed_);
    BoardJob job = p.job;
    job.mayRetry = options_.retries > 0;
    // A record that reached only the spool is a warning here: the line goes
    // on, and the record is sent once the store is back.
    // Whether no other attempt follows, as the attempt's record says: asked
    // once, before the record is kept, and counted the same way.
    job.isLastAttempt = [this, &p](const BoardOutcome& o) { return LastAttempt(p, o, p.attempt); };
    BoardAttempt attempt(job, output,
                         {store ? &*store : nullptr, log ? &*log : nullptr, SpooledRecord::kWarns});
    p.storeWaits = 0;  // attempts that found the store lost before the erase
    for (unsigned n = 1;; ++n) {
      const BoardOutcome outcome = RunAttempt(p, attempt, n);
      if (p.numberLost.load() && AgainOnceTheStoreIsBack(p)) {
        ++p.storeWaits;
        continue;
      }
      if (!RetryAfter(p, outcome, n - p.storeWaits)) {
        attempt.End();
        Finish(p, outcome);
        return;
      }
    }
  }

  // --- the records store ---
  // Waits while the records store is lost, trying it again as its backoff
  // allows; false when the station stops meanwhile.
  bool WaitForRecords() {
    if (!options_.records) return true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return false;
      lock.unlock();
      const records::Readiness r = options_.records->Ready(records::KeeperClock::now());
      lock.lock();
      if (r.ready) {
        if (!recordsWaiting_.empty()) RecordsBackLocked();
        return true;
      }
      if (stopping_) return false;
      if (recordsWaiting_ != r.status.message) RecordsLostLocked(r.status.message);
      // Until the next try, or until another port found the store back.
      cv_.wait_until(lock, r.nextTry, [this] { return stopping_ || recordsWaiting_.empty(); });
    }
  }

  void RecordsLostLocked(const std::string& why) {
    const bool first = recordsWaiting_.empty();
    recordsWaiting_ = why;
    if (first && !live_ && options_.out) queue_.push_back(RecordsWaitingAlertText(why));
    if (options_.events) {
      events_.push_back(TotalsEventJson(HeadLocked(nullptr), TotalsLocked(false)));
    }
    MarkChangedLocked();
  }

  void RecordsBackLocked() {
    recordsWaiting_.clear();
    if (!live_ && options_.out) queue_.push_back("records store back: boards start again");
    if (options_.events) {
      events_.push_back(TotalsEventJson(HeadLocked(nullptr), TotalsLocked(false)));
    }
    MarkChangedLocked();
  }

  // After an attempt that found the store lost when it was to take its
  // number: true once the store is back and the same board still there.
  bool AgainOnceTheStoreIsBack(Port& p) {
    p.numberLost.store(false);
    Said(p, "the records store is lost: the board waits for it (nothing was erased)");
    if (!WaitForRecords()) return false;
    return IsNetworkPort(p.job.port) || StillThere(p, LookAt(p));
  }

  StationTotalsEvent TotalsLocked(bool final) const {
    StationTotalsEvent t;
    t.counts = counts_;
    t.recordsFailure = outcome_.recordsFailure;
    t.final = final;
    t.recordsWaiting = recordsWaiting_;
    t.hooksFailed = hooksFailed_;
    return t;
  }

  // The `n`th attempt at the board on `p` (its record written by the
  // attempt), and its result event.
  BoardOutcome RunAttempt(Port& p, BoardAttempt& attempt, unsigned n) {
    p.numberLost.store(false);
    {
      std::lock_guard lock(mutex_);
      p.attempt = n;
      p.view.state = StationState::kWorking;
      p.view.step = StepText(step::Connecting{});
      p.view.executeText.clear();
      p.view.bytes = 0;
      p.view.writing = false;
      p.lastTenth = 0;
      p.session = &attempt;
      if (interrupts_ > 1) attempt.Interrupt(interruptCode_);
      MarkChangedLocked();
    }
    const BoardOutcome outcome = n == 1 ? attempt.Run() : attempt.Again();
    std::lock_guard lock(mutex_);
    p.session = nullptr;
    // A board that found the store lost before its number holds the station
    // only until the store is back; any other records failure stops it.
    CountAttemptLocked(p, outcome, n, outcome.lastAttempt);
    if (outcome.exitCode == EXIT_RECORDS && !p.numberLost.load()) {
      StopForRecordsLocked(outcome.message);
    }
    if (options_.events) {
      events_.push_back(ResultEventJson(HeadLocked(&p), p.view.board, attempt.Job(), outcome));
      MarkChangedLocked();
    }
    return outcome;
  }

  // Whether the board gets another attempt: a cause a retry can help (Retryable), attempts
  // left, the station still taking boards, and the same board still there
  // after the pause.
  bool RetryAfter(Port& p, const BoardOutcome& outcome, unsigned attempt) {
    if (!RetryAllowed(outcome, attempt)) return false;
    const bool network = IsNetworkPort(p.job.port);
    if (!network && !StillThere(p, LookAt(p))) return false;
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    p.view.step = "attempt " + std::to_string(attempt) + " failed (" +
                  ResultAndExit(outcome.result, outcome.exitCode) + "); again in " +
                  std::to_string(options_.retryPause.count()) + " ms, attempt " +
                  std::to_string(attempt + 1) + " of " + std::to_string(options_.retries + 1);
    QueueEventLocked(p, p.view.step + ": " + outcome.message);
    MarkChangedLocked();
    if (cv_.wait_for(lock, options_.retryPause, [this] { return stopping_; })) return false;
    lock.unlock();
    return network || StillThere(p, LookAt(p));
  }

  // --- the totals: boards and attempts, counted as board_figures.h counts
  // the records ---
  static bool RetryAllowed(const BoardOutcome& outcome, unsigned attempt, int retries) {
    return Retryable(outcome.exitCode) && attempt <= static_cast<unsigned>(retries);
  }
  bool RetryAllowed(const BoardOutcome& outcome, unsigned attempt) const {
    return RetryAllowed(outcome, attempt, options_.retries);
  }

  // Whether no other attempt at the board follows this one, as its record
  // says (`final`): none follows an ok, a cause never retried, the last of
  // --retries, or a station that is stopping. An attempt that found the
  // store lost before its number is followed by another once it is back.
  bool LastAttempt(Port& p, const BoardOutcome& outcome, unsigned attempt) {
    if (p.numberLost.load()) return false;
    std::lock_guard lock(mutex_);
    return stopping_ || !RetryAllowed(outcome, attempt - p.storeWaits);
  }

  void CountAttemptLocked(Port& p, const BoardOutcome& outcome, unsigned attempt, bool final) {
    ++counts_.attempts;
    if (outcome.exitCode != 0) ++counts_.failedAttempts;
    if (attempt == 1) {
      ++counts_.boards;
      ++counts_.retrying;
    }
    p.undecided = !final;
    if (!final) return;
    --counts_.retrying;
    if (outcome.exitCode == 0) {
      ++counts_.ok;
      if (attempt == 1) ++counts_.firstPassOk;
    } else {
      ++counts_.failed;
    }
    outcome_.ok = counts_.ok;
    outcome_.failed = counts_.failed;
  }

  // A board whose retry did not come (taken away, or the station stopped,
  // during the pause) counts as failed once the port's next board begins.
  void CloseUndecidedLocked(Port& p) {
    if (!p.undecided) return;
    p.undecided = false;
    --counts_.retrying;
    ++counts_.failed;
    outcome_.failed = counts_.failed;
  }

  // The board's result: shown, counted, and its key armed for the next.
  void Finish(Port& p, const BoardOutcome& outcome) {
    std::lock_guard lock(mutex_);
    p.view.serial = outcome.serial;
    p.view.writing = false;
    p.view.attempt = p.attempt;
    if (outcome.exitCode == 0) {
      p.view.state = StationState::kOk;
    } else {
      p.view.state = StationState::kFailed;
      p.view.cause = outcome.FailureWords();
      if (outcome_.exitCode == 0) outcome_.exitCode = outcome.exitCode;
      ++bells_;
    }
    if (!outcome_.recordsFailure.empty()) outcome_.exitCode = EXIT_RECORDS;
    ShowHookLocked(p, outcome);
    // From the moment the result shows, the board's key starts the next.
    p.keyArmed = true;
    p.keyPressed = false;
    QueueEventLocked(p, StationResultText(p.view));
    if (options_.events) events_.push_back(TotalsEventJson(HeadLocked(&p), TotalsLocked(false)));
    MarkChangedLocked();
  }

  // The recipe's hook after the board's last attempt: below its result, in
  // red and counted when it failed; the board's result stays as it was.
  void ShowHookLocked(Port& p, const BoardOutcome& outcome) {
    if (!outcome.hook) return;
    p.view.hook = outcome.hook->words;
    p.view.hookFailed = outcome.hook->failed;
    if (outcome.hook->failed) outcome_.hooksFailed = ++hooksFailed_;
    QueueEventLocked(p, outcome.hook->words);
  }

  // A record could not be written: no new board from now on, for good.
  void StopForRecordsLocked(const std::string& why) {
    if (!outcome_.recordsFailure.empty()) return;
    outcome_.recordsFailure = why;
    outcome_.exitCode = EXIT_RECORDS;
    stopping_ = true;
    alert_ = RecordsAlertText(why);
    for (auto& p : ports_) {
      if (!p->session) ShowStoppedLocked(*p);
    }
    if (!live_ && options_.out) {
      queue_.push_back(RecordsStopText());
    }
    MarkChangedLocked();
  }

  std::string RecordsStopText() const {
    return RecordsAlertText(outcome_.recordsFailure) + " (Ctrl-C)";
  }

  // The head of an event line: its port (none: the station), the station's
  // name and the time now.
  StationEventHead HeadLocked(const Port* p) const {
    StationEventHead head;
    if (p) head.port = p->job.port;
    head.station = ports_.empty() ? std::string() : ports_.front()->job.tags.station;
    head.time = std::chrono::system_clock::now();
    return head;
  }

  // --- what is shown ---
  // A step, line or warning of the board's session: the port's live line
  // shows the last, and off a terminal each is a line.
  // Every board gets the image pinned at start; a file changed on disk is
  // said once, and never reaches a board.
  void SayOnceIfTheFileChanged(Port& p) {
    if (!p.job.image || fileChangeSaid.load()) return;
    const CheckedImage now = LoadCheckedImage(p.job.file, p.job.raw, p.job.base);
    if (now.image && now.image->Sha256() == p.job.image->Sha256()) return;
    if (fileChangeSaid.exchange(true)) return;
    Said(p, WarningText(PinnedImageKeptText(p.job.file, p.job.image->Sha256())));
  }

  void Said(Port& p, const std::string& text) {
    std::lock_guard lock(mutex_);
    p.view.step = text;
    QueueEventLocked(p, text);
    MarkChangedLocked();
  }

  void Progressed(Port& p, std::uint32_t bytes, std::uint32_t total, double seconds) {
    std::lock_guard lock(mutex_);
    p.view.bytes = bytes;
    p.view.total = total;
    p.view.seconds = seconds;
    // Every 10 %: a line off a terminal, and an event.
    if (total > 0) {
      const int tenth = static_cast<int>(std::uint64_t{bytes} * 10 / total);
      if (tenth > p.lastTenth) {
        p.lastTenth = tenth;
        QueueEventLocked(p, ProgressText(bytes, total, seconds));
        if (options_.events) {
          events_.push_back(
              ProgressEventJson(HeadLocked(&p), p.view.board, p.attempt, bytes, total));
        }
      }
    }
    MarkChangedLocked();
  }

  void Event(Port& p, const std::string& text) {
    std::lock_guard lock(mutex_);
    QueueEventLocked(p, text);
    MarkChangedLocked();
  }

  // Off a terminal: one line per event, naming its port.
  void QueueEventLocked(Port& p, const std::string& text) {
    if (!live_ && options_.out) queue_.push_back(p.job.port + ": " + text);
  }

  void MarkChangedLocked() {
    changed_ = true;
    cv_.notify_all();
    if (options_.liveState) {
      // The writer only notes the latest state: nothing here waits for the store.
      for (auto& p : ports_) {
        if (auto row = LiveStateOf(p->view, p->job.tags.station)) options_.liveState->Set(*row);
      }
    }
  }

  std::size_t Fit() const {
    const std::size_t columns = options_.columns ? options_.columns() : 0;
    return columns > 1 ? columns - 1 : 0;
  }

  // The printer: event lines as they come; on a terminal the totals and one
  // line per port, redrawn at most every kRedrawPause and once a second for
  // the clock.
  void PrintLoop() {
    std::size_t shown = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (live_) {
        cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_ || changed_; });
      } else {
        cv_.wait(lock, [this] { return stop_ || !queue_.empty() || !events_.empty(); });
      }
      const bool stopping = stop_;
      std::deque<std::string> lines;
      lines.swap(queue_);
      std::deque<std::string> events;
      events.swap(events_);
      changed_ = false;
      std::vector<std::string> live;
      const bool bell = live_ && bells_ > 0;
      bells_ = 0;
      if (live_) {
        const double since = std::chrono::duration<double>(Clock::now() - started_).count();
        BoardDisplay display;
        display.alert = alert_;
        if (alert_.empty() && !recordsWaiting_.empty()) {
          display.alert = RecordsWaitingAlertText(recordsWaiting_);
          display.alertTone = Tone::kPlain;
        }
        StationHints hints;
        hints.ports = ports_.size();
        hints.keys = options_.keysOffered && outcome_.recordsFailure.empty();
        hints.stopping = stopping_;
        hints.hooksFailed = hooksFailed_;
        display.totals = StationTotals(counts_, since, hints);
        for (auto& p : ports_) display.ports.push_back(StationDisplayPort(p->view));
        live = DisplayLines(display, Fit(), options_.colour);
      }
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
          std::fputs(RedrawLines(live, shown).c_str(), options_.out);
          shown = live.size();
          if (stopping) std::fputs("\n", options_.out);
        }
        std::fflush(options_.out);
      }
      lock.lock();
      if (stopping && queue_.empty() && events_.empty()) return;
      if (live_) cv_.wait_for(lock, kRedrawPause, [this] { return stop_; });
    }
  }

  // The operator's keys: Enter for one port, a port's number for several.
  void KeyLoop() {
    while (const std::optional<char> c = keys_->Next()) {
      std::size_t index = ports_.size();
      if (ports_.size() == 1 && (*c == '\n' || *c == '1')) index = 0;
      if (ports_.size() > 1 && *c >= '1' && *c <= '9') index = static_cast<std::size_t>(*c - '1');
      if (index >= ports_.size()) continue;
      std::lock_guard lock(mutex_);
      if (ports_[index]->keyArmed) {
        ports_[index]->keyPressed = true;
        cv_.notify_all();
      }
    }
  }

  void StopThreads() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (keys_) keys_->Stop();
    if (keyThread_.joinable()) keyThread_.join();
    keys_.reset();  // the terminal's mode as it was
    if (printer_.joinable()) printer_.join();
  }

  StationOptions options_;
  DetailLines detail_;  // -v, -vv
  bool live_ = false;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<platform::PortInfo> listed_;
  Clock::time_point started_ = Clock::now();

  std::mutex mutex_;  // the views, the queue, the counts and the flags below
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::deque<std::string> events_;  // the event stream's lines (options_.events)
  StationOutcome outcome_;
  unsigned boardsStarted_ = 0;
  records::BoardCounts counts_;  // the totals (board_figures.h)
  unsigned hooksFailed_ = 0;     // boards whose recipe hook failed
  unsigned bells_ = 0;           // failures since the last redraw: the live display rings
  // Above everything in red while set: the station stopped taking boards
  // because a record could not be kept (RecordsAlertText).
  std::string alert_;
  // While set: the records store is lost (why), and no new board starts.
  std::string recordsWaiting_;
  bool changed_ = false;
  bool stopping_ = false;  // the first interrupt: no new boards
  int interruptCode_ = 0;
  int interrupts_ = 0;
  bool stop_ = false;  // the printer and the key reader end
  std::thread printer_;
  std::unique_ptr<KeyReader> keys_;  // the operator's keys (options_.keysFd)
  std::thread keyThread_;
};

Station::Station(std::vector<BoardJob> jobs, StationOptions options)
    : impl_(std::make_unique<Impl>(std::move(jobs), std::move(options))) {}

Station::~Station() = default;

StationOutcome Station::Run() {
  return impl_->Run();
}

void Station::Interrupt(int exitCode) {
  impl_->Interrupt(exitCode);
}

}  // namespace brevant::cli
