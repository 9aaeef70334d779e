// The board update's driver (board_update.h): the one place that calls the
// update service. It runs the steps in order and decides from the typed facts of
// board_stages.h; what a person reads is worded in board_wording.h.

#include "update/board_update.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <variant>

#include "platform/network_port_name.h"
#include "platform/serial_device.h"
#include "protocol/command_frame.h"
#include "update/board_stages.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"
#include "update/expect_pattern.h"
#include "update/failure_text.h"
#include "update/image_check.h"
#include "update/serial_counter.h"
#include "update/update_service.h"

namespace brevant {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After DFU on, how long the execute information may take before the device
// counts as already in DFU mode.
constexpr milliseconds kExecGrace{1000};
constexpr milliseconds kDfuOffWait{2000};
// No event at all for this long means the update is stuck, even if the guard
// timer could not say so.
constexpr milliseconds kWatchdog{30000};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

class BoardUpdate::Impl {
 public:
  Impl(BoardJob job, BoardReport& out)
      : job_(std::move(job)),
        out_(out),
        events_(out.ShowsProgress() ? EventQueue::kProgressInterval
                                    : EventQueue::kUnshownProgressInterval),
        service_(Options()) {
    service_.AddObserver(events_);
    if (job_.observer) service_.AddObserver(*job_.observer);
  }
  ~Impl() { Close(); }

  void Interrupt(int exitCode) { events_.Interrupt(exitCode); }

  BoardOutcome Run() {
    stage_ = BoardStage::kImage;
    // A number the board took on an earlier attempt stays on every record
    // of it, whatever stage this attempt ends at.
    outcome_.serial = job_.serial;
    if (!TakeImage()) return outcome_;
    out_.Step(step::ImageChecked{job_.file, image_.Size(), image_.Checksum(), image_.Sha256()});
    // Every check that needs no board comes before the device is touched.
    if (job_.stamp && !job_.serial && !job_.serialFile.empty()) {
      if (std::string why = CheckSerialFile(job_.serialFile); !why.empty()) {
        return Fail(BoardFailure::kRecords, why);
      }
    }

    if (!OpenPort()) return PortFailure();
    const bool ready = Connect();
    if (events_.Interrupted()) return Interrupted();
    if (seen_.connectionClosed) return ConnectionEnded();
    if (!ready) return Finish();

    // What was checked is this announcement of the device: another one before
    // the erase means it restarted, and the Start below is refused.
    const std::uint32_t announcement = seen_.announcement;
    if (!job_.expect.empty() && !MatchesAnyPattern(job_.expect, outcome_.executeText)) {
      return RefuseDevice();
    }
    if (seen_.systemMode != 0) return RefuseSystemMode();
    sent_ = image_;
    if (job_.stamp && !StampSerial(sent_)) return outcome_;
    while (auto e = events_.Next(Clock::now())) Take(*e);
    if (events_.Interrupted()) return Interrupted();
    if (seen_.announcement != announcement) return RefuseRestartedDevice();
    return Transfer(announcement);
  }

  // The next attempt after a transient failure, in the same DFU session: the
  // erase again, as the operator's Start would, with the same image and
  // number. A device that stopped answering is asked for DFU on first (never
  // DFU off: what it holds is part of an image); one that answers neither is
  // given up.
  BoardOutcome Again() {
    // Whether the device answered is how the last attempt ended: a guard
    // that ran out after it had failed otherwise (a refused block leaves the
    // guard running) says nothing of the device.
    const bool answered = !(stoppedAnswering_ || EndedUnanswered());
    // What came after the last attempt ended belongs to it.
    while (auto e = events_.Next(Clock::now())) Take(*e);
    ForgetTransfer();
    job_.attempt += 1;
    if (!answered) {
      stage_ = BoardStage::kConnect;
      seen_.dfuOn = false;
      const std::uint32_t before = seen_.announcement;
      service_.SwitchDfu(true);
      WaitUntil([&] { return seen_.dfuOn || seen_.announcement != before; },
                Clock::now() + milliseconds(job_.connectTimeoutMs));
      if (events_.Interrupted()) return Interrupted();
      if (!seen_.dfuOn && seen_.announcement == before) {
        return FailClosed(BoardFailure::kConnect, NoDfuAnswerText(job_.connectTimeoutMs));
      }
      if (seen_.announcement != before) {
        // It restarted into its loader: the text it sends now is checked
        // again, but DFU mode stays on whatever it says.
        WaitUntil([&] { return seen_.dfuOn; }, Clock::now() + kExecGrace);
        if (events_.Interrupted()) return Interrupted();
        if (!job_.expect.empty() && !MatchesAnyPattern(job_.expect, lastExecuteText_)) {
          return FailClosed(BoardFailure::kDevice,
                            ExpectMismatchText(lastExecuteText_, job_.expect, false));
        }
      }
    }
    while (auto e = events_.Next(Clock::now())) Take(*e);
    if (events_.Interrupted()) return Interrupted();
    return Transfer(seen_.announcement);
  }

  // Whether the last transfer ended with no word from the device: its guard
  // ran out, or its frame never went out.
  bool EndedUnanswered() const {
    return seen_.ended && (std::holds_alternative<ev::TimedOut>(seen_.ended->cause) ||
                           std::holds_alternative<ev::WriteFailed>(seen_.ended->cause));
  }

  // Whether Again can go on from here: the port is open, and the last
  // attempt ended with a cause worth another (Retryable).
  bool Resumable() const { return !closed_ && Retryable(outcome_.exitCode); }

  void End() { Close(); }

  // The erase, the blocks and DFU off, with `sent_` on the device's
  // announcement `announcement`.
  BoardOutcome Transfer(std::uint32_t announcement) {
    // The erase and the blocks.
    stage_ = BoardStage::kErase;
    started_ = Clock::now();
    startRequested_ = true;
    if (service_.StartUpdate(sent_, announcement) != StartOutcome::kStarted) {
      return FailClosed(BoardFailure::kImage, ImageNotTakenText(job_.file));
    }
    seen_.transfer = ++transfers_;
    for (;;) {
      // Each step of the transfer, until its one end (ev::TransferEnded).
      const bool stepped = WaitUntil(
          [&] {
            return seen_.ended || (stage_ == BoardStage::kErase ? seen_.erased : seen_.anyAck);
          },
          Clock::now() + kWatchdog);
      outcome_.blocksSent = service_.BlocksSent();
      outcome_.bytesAcknowledged = seen_.bytes;
      if (events_.Interrupted()) return Interrupted();
      if (seen_.connectionClosed) return ConnectionEnded();
      if (!stepped) {
        stoppedAnswering_ = true;
        return FailClosed(BoardFailure::kTimeout, StoppedAnsweringText(kWatchdog));
      }
      if (seen_.ended) break;
      if (stage_ == BoardStage::kErase) {
        out_.Step(step::Erased{});
        erasedOnce_ = true;
        stage_ = BoardStage::kWrite;
        continue;
      }
      seen_.anyAck = false;
    }
    const auto* finished = std::get_if<ev::Finished>(&seen_.ended->cause);
    if (!finished) return TransferFailed(seen_.ended->cause);
    outcome_.seconds = Elapsed();
    outcome_.bytesAcknowledged = seen_.bytes;
    // Success is every block of the image acknowledged once: the bytes
    // acknowledged are the image's size rounded up to the block.
    const auto wantBlocks =
        static_cast<std::uint32_t>((outcome_.size + BLOCK_SIZE - 1) / BLOCK_SIZE);
    if (finished->blocks != wantBlocks || seen_.bytes != outcome_.size) {
      return FailClosed(BoardFailure::kTimeout,
                        IncompleteTransferText(finished->blocks, wantBlocks));
    }
    // The device answered the last frame: from here the result is reported
    // whatever signal arrives.
    events_.HoldInterrupts();
    if (job_.onLastAnswer) job_.onLastAnswer();
    out_.Progress(seen_.bytes, outcome_.size, outcome_.seconds);
    out_.Step(step::Written{seen_.bytes, outcome_.seconds});

    stage_ = BoardStage::kLeave;
    // Replies still count after the last acknowledgement: a second one, a
    // refusal or a restart means the device's count ran ahead of what it
    // stored. DFU off's reply closes the watch; a board left in DFU mode is
    // watched for one block's guard time, within which such a device answers
    // the block it still held.
    if (!job_.stayInDfu) service_.SwitchDfu(false);
    WaitUntil([&] { return seen_.dfuOff || seen_.answeredAfterEnd; },
              Clock::now() + (job_.stayInDfu ? milliseconds(job_.guards.blockMs) : kDfuOffWait));
    if (seen_.answeredAfterEnd) {
      // What the device holds is part of an image.
      stage_ = BoardStage::kWrite;
      if (const auto* error = std::get_if<ev::ProtocolError>(&*seen_.answeredAfterEnd)) {
        return FailClosed(BoardFailure::kTimeout, ProtocolErrorText(*error));
      }
      return FailClosed(BoardFailure::kTimeout, RestartText(seen_.bytes, outcome_.size));
    }
    if (job_.stayInDfu) {
      out_.Step(step::StayingInDfu{});
    } else {
      outcome_.dfuExitConfirmed = seen_.dfuOff;
      if (outcome_.dfuExitConfirmed) {
        out_.Step(step::NewFirmwareRuns{});
      } else {
        out_.Warning(DfuExitUnconfirmedWarning());
      }
    }
    stage_ = BoardStage::kDone;
    return Finish();
  }

  // The failure a transfer's end names: the one place that words each cause.
  BoardOutcome& TransferFailed(const ev::TransferCause& cause) {
    return std::visit(
        Overloaded{
            [&](const ev::Finished&) -> BoardOutcome& { return outcome_; },
            [&](const ev::RestartedBeforeErase&) -> BoardOutcome& {
              return RefuseRestartedDevice();
            },
            [&](const ev::EraseRefused& e) -> BoardOutcome& {
              seen_.systemMode = e.systemMode;
              return RefuseSystemMode();
            },
            [&](const ev::SystemModeInTransfer& e) -> BoardOutcome& {
              seen_.systemMode = e.systemMode;
              return FailClosed(BoardFailure::kSystemMode, SystemModeInTransferText(e));
            },
            [&](const ev::ProtocolError& e) -> BoardOutcome& {
              return FailClosed(BoardFailure::kTimeout, ProtocolErrorText(e));
            },
            [&](const ev::DeviceRestarted&) -> BoardOutcome& {
              return FailClosed(BoardFailure::kTimeout, RestartText(seen_.bytes, outcome_.size));
            },
            [&](const ev::EraseFailed&) -> BoardOutcome& {
              return FailClosed(BoardFailure::kErase, EraseRefusedText());
            },
            [&](const ev::BlockRefused& e) -> BoardOutcome& {
              return FailClosed(BoardFailure::kWrite, BlockRefusedText(e.block));
            },
            [&](const ev::TimedOut&) -> BoardOutcome& {
              return FailClosed(BoardFailure::kTimeout,
                                GuardTimeOutText(stage_, seen_.bytes, outcome_.size));
            },
            [&](const ev::DfuOff&) -> BoardOutcome& {
              return FailClosed(BoardFailure::kTimeout, LeftDfuDuringUpdateText());
            },
            [&](const ev::Erased& e) -> BoardOutcome& {
              seen_.systemMode = e.systemMode;
              return FailClosed(BoardFailure::kSystemMode, SystemModeDuringEraseText(e.systemMode));
            },
            [&](const ev::WriteFailed& e) -> BoardOutcome& {
              return FailClosed(BoardFailure::kTimeout,
                                WriteFailedText(e, seen_.bytes, outcome_.size));
            },
        },
        cause);
  }

  BoardOutcome LeaveDfu() {
    if (!OpenPort()) return PortFailure();
    stage_ = BoardStage::kLeave;
    service_.SwitchDfu(false);
    outcome_.dfuExitConfirmed =
        WaitUntil([&] { return seen_.dfuOff; }, Clock::now() + milliseconds(job_.connectTimeoutMs));
    if (events_.Interrupted()) return Interrupted();
    if (!outcome_.dfuExitConfirmed) {
      return FailClosed(BoardFailure::kConnect, DfuOffUnconfirmedText(job_.connectTimeoutMs));
    }
    // The device's answer to DFU off says nothing of what its flash holds,
    // and this run sent no block: it cannot know.
    out_.Step(step::HeldFirmwareRuns{});
    out_.Line(HeldFirmwareHintText(job_.port));
    stage_ = BoardStage::kDone;
    return Finish();
  }

 private:
  ServiceOptions Options() const {
    ServiceOptions co;
    co.readIntervalMs = job_.readIntervalMs;
    co.imageAsRaw = job_.raw;
    co.reloadOnAnnouncement = false;
    co.guards = job_.guards;
    co.publishFrames = job_.frames;
    co.reopenEndedConnection = false;  // an ended connection ends the board
    return co;
  }

  // The image this run sends: the job's snapshot, or the file loaded and
  // checked now. False with the failure recorded.
  bool TakeImage() {
    if (job_.image) {
      image_ = *job_.image;
    } else {
      CheckedImage checked = LoadCheckedImage(job_.file, job_.raw, job_.base);
      if (!checked.image) {
        outcome_.size = checked.size;
        outcome_.fileSha256 = checked.sha256;
        Fail(BoardFailure::kImage, checked.problem);
        return false;
      }
      image_ = std::move(*checked.image);
    }
    outcome_.size = image_.Size();
    outcome_.checksum = image_.Checksum();
    outcome_.fileSha256 = image_.Sha256();
    outcome_.imageSha256 = outcome_.fileSha256;
    if (!job_.pinnedSha256.empty() && image_.Sha256() != job_.pinnedSha256) {
      Fail(BoardFailure::kImage, PinMismatchText(job_.file, image_.Sha256(), job_.pinnedSha256));
      return false;
    }
    return true;
  }

  // One event: into what the run saw, and what it shows a person.
  void Take(const UpdateEvent& e) {
    out_.Event(e);
    ApplyEvent(seen_, e);
    if (const auto* exec = std::get_if<ev::ExecuteInformation>(&e)) {
      // The text the run checked stays its text once the update began; a
      // later announcement is said, and before the erase it fails the board.
      if (!startRequested_) outcome_.executeText = exec->text;
      lastExecuteText_ = exec->text;
      out_.Step(step::DeviceAnswered{exec->text});
    } else if (const auto* rejected = std::get_if<ev::ReplyRejected>(&e)) {
      // A system mode before the erase is refused as a whole; later, say so.
      if (stage_ == BoardStage::kWrite ||
          (stage_ == BoardStage::kErase && rejected->reply != REPLY_SYS_MODE)) {
        out_.Warning(UnexpectedReplyWarning(*rejected));
      }
    } else if (std::holds_alternative<ev::EraseStarted>(e)) {
      out_.Step(step::Erasing{});
    } else if (const auto* ack = std::get_if<ev::BlockAcknowledged>(&e)) {
      out_.Progress(ack->bytes, outcome_.size, Elapsed());
    }
  }

  // Takes events until `done` holds, the deadline passes or the run is
  // interrupted; returns whether `done` holds.
  bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
      // A network port's connection that ended ends every wait: nothing more
      // can come.
      if (events_.Interrupted() || seen_.connectionClosed) return false;
      auto e = events_.Next(deadline);
      if (!e) return done();
      Take(*e);
    }
    return true;
  }

  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  BoardOutcome& Fail(BoardFailure failure, std::string why) {
    outcome_.Fail(failure, std::move(why));
    out_.Error(outcome_.message);
    return outcome_;
  }

  BoardOutcome& Interrupted(bool dfuSwitchedOff = false) {
    InterruptedRun run;
    run.exitCode = events_.Interrupted();
    run.stage = stage_;
    run.deviceAnswered = seen_.dfuOn || seen_.exec;
    run.dfuSwitchedOff = dfuSwitchedOff;
    run.bytesWritten = seen_.bytes;
    run.imageSize = outcome_.size;
    run.port = job_.port;
    return Fail(InterruptionOf(run.exitCode), InterruptionText(run));
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    if (service_.PortOpen()) service_.ClosePort();
    service_.Shutdown();
  }

  bool OpenPort() {
    stage_ = BoardStage::kPort;
    service_.OpenPort(job_.port);
    // A network port may take up to its connect time-out.
    WaitUntil([&] { return seen_.portOpened || seen_.portFailure.has_value(); },
              Clock::now() + platform::kNetworkConnectTimeout + milliseconds(1000));
    if (!seen_.portOpened) return false;
    out_.Step(step::PortOpened{job_.port});
    return true;
  }

  // The port did not open: interrupted, refused, or no answer.
  BoardOutcome& PortFailure() {
    if (events_.Interrupted()) return Interrupted();
    // A serial server that refuses the connection may close it before the
    // open is reported: its words say why.
    if (seen_.connectionClosed) return ConnectionEnded();
    if (seen_.portFailure) return Fail(BoardFailure::kPort, PortFailureText(*seen_.portFailure));
    return Fail(BoardFailure::kPort, PortNotOpenedText(job_.port));
  }

  // DFU on, and the execute information with the image reloaded. Returns
  // true when ready, else false with the failure recorded (or interrupted).
  bool Connect() {
    stage_ = BoardStage::kConnect;
    const auto stopped = [&] { return events_.Interrupted() != 0 || seen_.connectionClosed; };
    const auto timeout = milliseconds(job_.connectTimeoutMs);
    bool recovered = false;
    // A frame that did not go out gets no answer: no wait for one. A network
    // port's write fails because its connection ended, which the read
    // reports with the server's words (a refusal makes the port busy).
    if (const platform::WriteStatus sent = service_.SwitchDfu(true);
        sent != platform::WriteStatus::kComplete) {
      if (platform::IsNetworkPortName(job_.port)) {
        WaitUntil([&] { return seen_.connectionClosed.has_value(); }, Clock::now() + timeout);
      }
      if (stopped()) return false;
      Fail(BoardFailure::kConnect, DfuOnNotSentText(sent));
      return false;
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
      auto ready = [&] { return seen_.exec && seen_.dfuOn && seen_.ready; };
      WaitUntil([&] { return ready() || seen_.dfuOn; }, deadline);
      if (stopped()) return false;
      if (seen_.dfuOn && !seen_.exec) {
        // A device that answers DFU on first sends its execute information
        // right after; one already in DFU mode never does.
        WaitUntil([&] { return seen_.exec; }, std::min(deadline, Clock::now() + kExecGrace));
        if (stopped()) return false;
      }
      if (seen_.exec) {
        WaitUntil(ready, deadline);
        if (stopped()) return false;
        if (ready()) return true;
        Fail(BoardFailure::kConnect,
             seen_.dfuOn ? DeviceNotReadyText() : DfuUnconfirmedText(job_.connectTimeoutMs));
        return false;
      }
      if (!seen_.dfuOn) {
        Fail(BoardFailure::kConnect, NoDfuAnswerText(job_.connectTimeoutMs));
        return false;
      }
      if (recovered) {
        Fail(BoardFailure::kConnect, NoExecuteInformationText());
        return false;
      }
      // Already in DFU mode (left so by an earlier run): off and on once, as
      // an operator would with SW Disconnect and SW Connect.
      out_.Step(step::LeavingStaleDfu{});
      recovered = true;
      outcome_.recoveredFromDfu = true;
      seen_.dfuOn = false;
      seen_.dfuOff = false;
      service_.SwitchDfu(false);
      WaitUntil([&] { return seen_.dfuOff; }, Clock::now() + kDfuOffWait);
      if (stopped()) return false;
      seen_.dfuOn = false;
      service_.SwitchDfu(true);
      deadline = Clock::now() + timeout;
    }
  }

  // --expect and --stamp (see expect_pattern.h, image_stamp.h).

  // Before the erase: DFU mode off again, so that the device runs what it ran.
  bool LeaveDfuUnerased() {
    seen_.dfuOff = false;
    service_.SwitchDfu(false);
    outcome_.dfuExitConfirmed = WaitUntil([&] { return seen_.dfuOff; }, Clock::now() + kDfuOffWait);
    return outcome_.dfuExitConfirmed;
  }

  BoardOutcome& RefuseDevice() {
    const bool off = LeaveDfuUnerased();
    if (events_.Interrupted()) return Interrupted();
    return FailClosed(BoardFailure::kDevice,
                      ExpectMismatchText(outcome_.executeText, job_.expect, off));
  }

  // The device announced itself again after it was checked: it restarted
  // before the erase. Nothing was erased; DFU mode goes off so that it runs
  // what it ran. A number already taken stays this board's, spent.
  BoardOutcome& RefuseRestartedDevice() {
    // After an earlier attempt's erase the device holds part of an image:
    // it stays in DFU mode.
    if (!erasedOnce_) LeaveDfuUnerased();
    if (events_.Interrupted()) return Interrupted();
    return FailClosed(BoardFailure::kTimeout, RestartBeforeEraseText());
  }

  // Takes a new number from the serial file; none with the failure
  // recorded. The lock is waited for within its bound, and an interruption
  // ends the wait: nothing is erased then, and DFU mode goes off again.
  SerialTake TakeNumber() {
    SerialTakeOptions options;
    options.cancelled = [this] { return events_.Interrupted() != 0; };
    // A number the stamp cannot hold is refused before the file moves on.
    options.refuse = [this](std::uint64_t n) { return StampBytes(*job_.stamp, n).error; };
    const SerialTake take =
        job_.takeSerial ? job_.takeSerial(options) : TakeSerialNumber(job_.serialFile, options);
    if (!take.number) {
      switch (take.problem) {
        case SerialProblem::kCancelled:
          // DFU mode goes off again: nothing was erased.
          service_.SwitchDfu(false);
          Close();
          Interrupted(true);
          break;
        case SerialProblem::kTooLarge:
          LeaveDfuUnerased();
          FailClosed(BoardFailure::kImage, StampFailedText(*job_.stamp, take.error));
          break;
        default:
          LeaveDfuUnerased();
          FailClosed(BoardFailure::kRecords, SerialNotTakenText(take.error));
          break;
      }
    }
    return take;
  }

  // Takes this board's serial number and writes it into a copy of the image,
  // `image`; false with the failure recorded.
  bool StampSerial(ImageSnapshot& image) {
    const SerialTake take =
        job_.serial ? SerialTake{job_.serial, SerialProblem::kNone, {}} : TakeNumber();
    if (!take.number) return false;
    outcome_.serial = take.number;
    const StampBytesResult bytes = StampBytes(*job_.stamp, *take.number);
    std::optional<ImageSnapshot> stamped;
    if (bytes.error.empty()) stamped = image.WithBytesAt(job_.stamp->address, bytes.bytes);
    if (!stamped) {
      LeaveDfuUnerased();
      FailClosed(BoardFailure::kImage, StampFailedText(*job_.stamp, bytes.error));
      return false;
    }
    image = std::move(*stamped);
    outcome_.checksum = image.Checksum();
    outcome_.imageSha256 = image.Sha256();
    out_.Step(step::SerialStamped{*take.number, *job_.stamp, image.Checksum()});
    return true;
  }

  // A network port's connection ended. A server that refused it (another
  // client has its port) makes the port busy, as a local port held by
  // another program is; otherwise the board ends at once, saying how far it
  // got.
  BoardOutcome& ConnectionEnded() {
    const ev::ConnectionClosed& closed = *seen_.connectionClosed;
    if (!closed.serverRefusal.empty() && stage_ <= BoardStage::kConnect) {
      ev::PortOpenFailed busy;
      busy.name = job_.port;
      busy.problem = platform::OpenErrorKind::kBusy;
      busy.systemError = closed.systemError;
      busy.reason = "the serial server says: " + closed.serverRefusal;
      Close();
      return Fail(BoardFailure::kPort, PortFailureText(busy));
    }
    return FailClosed(BoardFailure::kTimeout,
                      ConnectionClosedText(closed, seen_.bytes, outcome_.size));
  }

  BoardOutcome& RefuseSystemMode() {
    return FailClosed(BoardFailure::kSystemMode, SystemModeRefusalText(seen_.systemMode));
  }

  BoardOutcome& FailClosed(BoardFailure failure, std::string why) {
    // The device acknowledged the erase: what it holds now is part of an image.
    if (stage_ == BoardStage::kWrite) why += IncompleteFirmwareText();
    // A board that may be tried again keeps its port and its DFU session.
    if (!(job_.mayRetry && RowOf(failure).retryable)) Close();
    return Fail(failure, std::move(why));
  }

  // What one attempt's transfer told, forgotten before the next: the
  // device's announcement, execute text, number and image stay.
  void ForgetTransfer() {
    seen_.erased = false;
    seen_.anyAck = false;
    seen_.bytes = 0;
    seen_.ended.reset();
    seen_.answeredAfterEnd.reset();
    seen_.dfuOff = false;
    stoppedAnswering_ = false;
    const BoardOutcome kept = outcome_;
    outcome_ = BoardOutcome{};
    outcome_.size = kept.size;
    outcome_.checksum = kept.checksum;
    outcome_.fileSha256 = kept.fileSha256;
    outcome_.executeText = kept.executeText;
    outcome_.serial = kept.serial;
  }

  BoardOutcome& Finish() {
    Close();
    return outcome_;
  }

  BoardJob job_;
  BoardReport& out_;
  EventQueue events_;
  UpdateService service_;
  BoardSeen seen_;
  BoardOutcome outcome_;
  ImageSnapshot image_;  // checked at the start; sent as it is, or with the board's number
  BoardStage stage_ = BoardStage::kImage;
  Clock::time_point started_ = Clock::now();
  bool closed_ = false;
  bool startRequested_ = false;    // the erase was asked for: the execute text is final
  ImageSnapshot sent_;             // what the erase's transfer sends: image_ with the number
  std::string lastExecuteText_;    // the latest announcement's text
  bool stoppedAnswering_ = false;  // the last attempt ended on the watchdog
  bool erasedOnce_ = false;        // an erase of this session was acknowledged
  std::uint32_t transfers_ = 0;    // Starts that reached the machine: the latest transfer's number
};

BoardUpdate::BoardUpdate(BoardJob job, BoardReport& out)
    : impl_(std::make_unique<Impl>(std::move(job), out)) {}

BoardUpdate::~BoardUpdate() = default;

BoardOutcome BoardUpdate::Run() {
  return impl_->Run();
}

BoardOutcome BoardUpdate::Again() {
  return impl_->Again();
}

bool BoardUpdate::Resumable() const {
  return impl_->Resumable();
}

void BoardUpdate::End() {
  impl_->End();
}

BoardOutcome BoardUpdate::LeaveDfu() {
  return impl_->LeaveDfu();
}

void BoardUpdate::Interrupt(int exitCode) {
  impl_->Interrupt(exitCode);
}

}  // namespace brevant
