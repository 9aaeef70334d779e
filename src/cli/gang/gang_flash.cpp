#include "cli/gang/gang_flash.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "cli/flash/flash_json.h"
#include "cli/gang/gang_summary.h"
#include "cli/output/json_text.h"
#include "cli/output/log_record_sink.h"
#include "cli/records/board_records.h"
#include "cli/terminal/board_display.h"
#include "cli/terminal/progress_line.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/terminal_output.h"
#include "platform/port_presence.h"
#include "platform/serial_ports.h"
#include "update/board_attempt.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"

namespace brevant::cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRedrawPause{100};

}  // namespace

class GangFlash::Impl {
 public:
  // What a line of a board's session is, besides a step.
  enum class LineKind { kLine, kError, kWarning };

  // One board: its job, what is shown of it, and its run's session.
  struct Board final : UpdateObserver {
    Board(Impl& g, BoardJob j) : gang(g), job(std::move(j)) {
      job.observer = this;
      view.port = job.port;
      view.step = StepText(step::WaitingToStart{});
    }

    // On the session's threads: only what the live line shows.
    void OnUpdateEvent(const UpdateEvent& e) override {
      std::lock_guard lock(gang.mutex_);
      if (const auto* exec = std::get_if<ev::ExecuteInformation>(&e)) {
        view.executeText = exec->text;  // escaped where it is drawn
      } else if (const auto* erased = std::get_if<ev::Erased>(&e)) {
        view.total = erased->imageSize;
        view.writing = erased->systemMode == 0;
        writeStart = Clock::now();
      } else if (const auto* ack = std::get_if<ev::BlockAcknowledged>(&e)) {
        view.bytes = ack->bytes;
        view.total = ack->total;
        view.seconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
      } else if (std::holds_alternative<ev::Finished>(e) ||
                 std::holds_alternative<ev::TimedOut>(e) ||
                 std::holds_alternative<ev::BlockRefused>(e) ||
                 std::holds_alternative<ev::ProtocolError>(e) ||
                 std::holds_alternative<ev::DeviceRestarted>(e)) {
        view.writing = false;
      } else {
        return;
      }
      gang.MarkChangedLocked();
    }

    Impl& gang;
    BoardJob job;
    BoardView view;  // under gang.mutex_
    Clock::time_point writeStart = Clock::now();
    int lastTenth = 0;  // lines: the last 10 % step shown

    std::mutex attemptMutex;
    BoardAttempt* attempt = nullptr;  // while its attempt is under way
    GangBoardOutcome result;
  };

  // The session's steps and lines for one board, gathered into the display.
  class BoardOutput final : public TerminalOutput {
   public:
    explicit BoardOutput(Board& b)
        : TerminalOutput(nullptr, ProgressShown::kNone, true), board_(b) {
      SetDetail(b.gang.Detail());
    }
    void Event(const UpdateEvent& event) override {
      if (const auto line = Detail().For(event)) {
        std::fprintf(stderr, "%s: %s\n", TerminalSafe(board_.job.port).c_str(),
                     TerminalSafe(*line).c_str());
      }
    }
    void Step(const BoardStep& step) override { board_.gang.Stepped(board_, step); }
    void Line(const std::string& text) override { board_.gang.Said(board_, text, LineKind::kLine); }
    void Progress(std::uint32_t bytes, std::uint32_t total, double seconds) override {
      board_.gang.Progressed(board_, bytes, total, seconds);
    }
    bool ShowsProgress() const override { return true; }
    void Error(const std::string& text) override {
      board_.gang.Said(board_, text, LineKind::kError);
    }
    void Warning(const std::string& text) override {
      board_.gang.Said(board_, WarningText(text), LineKind::kWarning);
    }

   private:
    Board& board_;
  };

  Impl(std::vector<BoardJob> jobs, GangOptions options)
      : options_(std::move(options)), detail_(options_.detail, std::chrono::steady_clock::now()) {
    if (options_.quiet) options_.out = nullptr;
    live_ = options_.out != nullptr && options_.progress == ProgressShown::kBar;
    for (BoardJob& j : jobs) boards_.push_back(std::make_unique<Board>(*this, std::move(j)));
  }

  GangOutcome Run() {
    std::vector<platform::PortInfo> listed;
    if (!options_.logPath.empty() || options_.records) listed = platform::EnumComPorts();
    printer_ = std::thread([this] { PrintLoop(); });
    std::vector<std::thread> workers;
    for (auto& b : boards_) {
      workers.emplace_back([this, &b, &listed] { RunBoard(*b, listed); });
    }
    for (std::thread& t : workers) t.join();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_ = true;
    }
    cv_.notify_all();
    printer_.join();

    GangOutcome outcome;
    std::vector<BoardView> views;
    for (auto& b : boards_) {
      outcome.boards.push_back(b->result);
      views.push_back(b->view);
      if (outcome.exitCode == 0) outcome.exitCode = b->result.outcome.exitCode;
    }
    if (options_.out) {
      std::fputs("\n", options_.out);
      std::fputs(SummaryTable(views, live_ ? Fit() : 0).c_str(), options_.out);
      std::fflush(options_.out);
    }
    return outcome;
  }

  void Interrupt(int exitCode) {
    interrupted_.store(exitCode);
    // A board waiting for its port, its number, or its record, stops waiting too.
    if (options_.records) options_.records->Interrupt();
    for (auto& b : boards_) {
      std::lock_guard lock(b->attemptMutex);
      if (b->attempt) b->attempt->Interrupt(exitCode);
    }
  }

  ~Impl() {
    if (printer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      cv_.notify_all();
      printer_.join();
    }
  }

 private:
  void RunBoard(Board& b, const std::vector<platform::PortInfo>& listed) {
    BoardOutput output(b);
    std::optional<StoreRecordSink> store;
    if (options_.records) store.emplace(*options_.records, options_.recordsUrl, listed);
    std::optional<LogRecordSink> log;
    if (!options_.logPath.empty()) log.emplace(options_.logPath, listed);
    BoardAttempt attempt(
        b.job, output,
        {store ? &*store : nullptr, log ? &*log : nullptr, SpooledRecord::kFailsTheBoard},
        options_.waitSeconds);
    {
      std::lock_guard lock(b.attemptMutex);
      b.attempt = &attempt;
      if (const int code = interrupted_.load()) attempt.Interrupt(code);
    }
    if (options_.waitSeconds <= 0 || platform::SerialPortPresent(b.job.port)) {
      SetStep(b, step::Starting{});
    }
    const BoardOutcome outcome = attempt.Run();
    {
      std::lock_guard lock(b.attemptMutex);
      b.attempt = nullptr;
    }
    b.result.job = b.job;
    b.result.job.observer = nullptr;
    b.result.seconds = outcome.attemptSeconds;  // the JSON and the log say the same
    b.result.outcome = outcome;
    std::lock_guard lock(mutex_);
    b.view.finished = true;
    b.view.exitCode = outcome.exitCode;
    b.view.result = outcome.result;
    b.view.message = outcome.message;
    b.view.serial = outcome.serial;
    b.view.executeText = outcome.executeText;
    b.view.bytes = outcome.bytesAcknowledged;
    if (outcome.size != 0) b.view.total = outcome.size;
    if (outcome.seconds > 0) b.view.seconds = outcome.seconds;  // else the time until it failed
    MarkChangedLocked();
  }

  // The columns a line may take: one less than the terminal has, so that no
  // terminal moves the cursor to the next line before the line end does.
  std::size_t Fit() const {
    const std::size_t columns = options_.columns ? options_.columns() : 0;
    return columns > 1 ? columns - 1 : 0;
  }

  // The step a board's live line shows, without a line of its own.
  void SetStep(Board& b, const BoardStep& step) {
    const std::string text = StepText(step);
    std::lock_guard lock(mutex_);
    b.view.step = text;
    MarkChangedLocked();
  }

  // A step of a board's run: its live line shows it, otherwise a line says it.
  void Stepped(Board& b, const BoardStep& step) {
    const std::string text = StepText(step);
    std::lock_guard lock(mutex_);
    b.view.step = text;
    if (options_.out && !live_) queue_.push_back({false, b.job.port + ": " + text});
    MarkChangedLocked();
  }

  void MarkChangedLocked() {
    changed_ = true;
    cv_.notify_all();
  }

  // A line of a board's session that is no step: off a terminal a line;
  // errors and warnings on standard error, unless the live display on the
  // terminal shows them (an error in the summary, a warning after it).
  const DetailLines& Detail() const { return detail_; }

  void Said(Board& b, const std::string& text, LineKind kind) {
    std::lock_guard lock(mutex_);
    if (kind == LineKind::kLine) {
      if (options_.out && !live_) queue_.push_back({false, b.job.port + ": " + text});
    } else if (!live_) {
      queue_.push_back({true, "brevant-cli: " + b.job.port + ": " + text});
    } else if (kind == LineKind::kWarning) {
      warnings_.push_back(b.job.port + ": " + text);
    }
    MarkChangedLocked();
  }

  void Progressed(Board& b, std::uint32_t bytes, std::uint32_t total, double seconds) {
    std::lock_guard lock(mutex_);
    b.view.bytes = bytes;
    b.view.total = total;
    b.view.seconds = seconds;
    if (options_.out && options_.progress == ProgressShown::kLines && total > 0) {
      const int tenth = static_cast<int>(std::uint64_t{bytes} * 10 / total);
      if (tenth > b.lastTenth) {
        b.lastTenth = tenth;
        queue_.push_back({false, b.job.port + ": " + ProgressText(bytes, total, seconds)});
      }
    }
    MarkChangedLocked();
  }

  // The printer thread: writes queued lines, redraws the live lines at most
  // every kRedrawPause, and ends once stopped with nothing left.
  void PrintLoop() {
    std::size_t shown = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || changed_ || !queue_.empty(); });
      const bool stopping = stop_;
      std::deque<std::pair<bool, std::string>> lines;
      lines.swap(queue_);
      const bool redraw = live_ && changed_;
      changed_ = false;
      std::vector<std::string> live;
      if (redraw) {
        BoardDisplay display;
        std::vector<BoardView> views;
        for (auto& b : boards_) {
          views.push_back(b->view);
          display.ports.push_back(GangDisplayPort(b->view));
        }
        display.totals = GangTotals(views);
        live = DisplayLines(display, Fit(), options_.colour);
      }
      std::vector<std::string> warnings;
      if (stopping) warnings.swap(warnings_);
      lock.unlock();
      for (const auto& [toError, text] : lines) {
        std::FILE* f = toError ? stderr : options_.out;
        if (f) std::fprintf(f, "%s\n", TerminalSafe(text).c_str());
      }
      if (redraw) {
        std::fputs(RedrawLines(live, shown).c_str(), options_.out);
        shown = live.size();
      }
      if (options_.out) std::fflush(options_.out);
      std::fflush(stderr);
      for (const std::string& w : warnings) {
        std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(w).c_str());
      }
      lock.lock();
      if (stopping && queue_.empty()) return;
      if (redraw) cv_.wait_for(lock, kRedrawPause, [this] { return stop_; });
    }
  }

  GangOptions options_;
  DetailLines detail_;  // -v, -vv
  bool live_ = false;   // one live line per board on a terminal
  std::vector<std::unique_ptr<Board>> boards_;
  std::atomic<int> interrupted_{0};

  std::mutex mutex_;  // the views, the queue and the flags below
  std::condition_variable cv_;
  std::deque<std::pair<bool, std::string>> queue_;  // (to standard error, line)
  std::vector<std::string> warnings_;               // live display: shown after the summary
  bool changed_ = false;
  bool stop_ = false;
  std::thread printer_;
};

GangFlash::GangFlash(std::vector<BoardJob> jobs, GangOptions options)
    : impl_(std::make_unique<Impl>(std::move(jobs), std::move(options))) {}

GangFlash::~GangFlash() = default;

GangOutcome GangFlash::Run() {
  return impl_->Run();
}

void GangFlash::Interrupt(int exitCode) {
  impl_->Interrupt(exitCode);
}

std::string GangJson(const GangOutcome& outcome) {
  std::string result = "ok";
  for (const GangBoardOutcome& b : outcome.boards) {
    if (b.outcome.exitCode != 0) {
      result = b.outcome.result;
      break;
    }
  }
  std::string j = "{\"result\":" + JsonString(result);
  j += ",\"exit_code\":" + std::to_string(outcome.exitCode);
  j += ",\"retryable\":" + std::string(Retryable(outcome.exitCode) ? "true" : "false");
  j += ",\"boards\":[";
  for (std::size_t i = 0; i < outcome.boards.size(); ++i) {
    if (i) j += ",";
    j += FlashJson(outcome.boards[i].job, outcome.boards[i].outcome);
  }
  return j + "]}";
}

}  // namespace brevant::cli
