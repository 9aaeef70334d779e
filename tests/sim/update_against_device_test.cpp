// The update machine against the simulated device, in virtual time, over a
// line that misbehaves: random combinations of faults of the device (a block
// answered twice, a reply dropped or corrupted, a restart at a block or right
// after one, a refusal) and of the line (a reply lost, cut short, late,
// repeated, or behind noise), on a UART, a pseudo-terminal and a line with no
// rate. The invariant: a run that ends as a success ends with the image on
// the device, for every two faults; for three or four, but where no host can
// tell.
//
// The host side follows the board update's rule of success: every block
// acknowledged, then nothing but the DFU off reply (or nothing at all) within
// the wait for it. Each run prints its seed; BREVANT_PROPERTY_SEED and
// BREVANT_PROPERTY_CASES choose others.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_decoder.h"
#include "device.h"
#include "protocol/command_frame.h"
#include "protocol/soft_timers.h"
#include "protocol/update_machine.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Micros = std::int64_t;

// How the host's bytes leave it and reach the device.
enum class Line {
  kSerial,   // a UART: a block leaves the host over its wire time
  kPty,      // a pseudo-terminal: written at once, the device reads at the line rate
  kUnpaced,  // no line rate at all (1 µs a byte)
};

// Faults of the line, each striking the reply of that index (replies counted
// from the device's first).
struct LineFaults {
  std::optional<std::uint32_t> dropAt;
  std::optional<std::uint32_t> truncateAt;
  std::uint32_t keep = 1;  // bytes of the truncated reply that arrive
  std::optional<std::uint32_t> lateAt;
  std::uint32_t lateMs = 0;
  std::optional<std::uint32_t> repeatAt;
  std::optional<std::uint32_t> noiseAt;
};

struct Case {
  std::uint32_t imageSize = 0;
  Line line = Line::kSerial;
  sim::DeviceConfig device;
  LineFaults faults;
  std::string what;  // the faults, for a failure's message
  // What no host can tell from a whole run, since an acknowledgement names
  // no block: an acknowledgement sent twice, and a block the device did not
  // store whose answer never arrived whole (or came too late to be its own).
  bool answeredTwice = false;
  bool unstored = false;
  bool answerLost = false;
};

enum class Ending { kSuccess, kFailure };

struct Outcome {
  Ending ending = Ending::kFailure;
  std::string why;
  bool imageOnDevice = false;
};

constexpr Micros kMs = 1000;
constexpr Micros kDfuOffWait = 2000 * kMs;
constexpr Micros kConnectWait = 5000 * kMs;

class Bench {
 public:
  explicit Bench(const Case& c)
      : case_(c), device_(c.device), machine_([] { return true; }), byteUs_(ByteTime(c.line)) {
    machine_.ResetParser();
    image_.resize(c.imageSize);
    std::mt19937 fill(c.imageSize);
    for (auto& b : image_) b = static_cast<std::uint8_t>(fill());
  }

  Outcome Go() {
    Outcome run;
    HostSends(DfuFrame(true));
    if (!RunUntil([&] { return exec_ && dfuOn_; }, kConnectWait)) return Fail(run, "no connect");
    MachineActions out;
    machine_.RequestErase(ImageSnapshot(image_), announcement_, out);
    CarryOut(out);
    if (!RunUntil([&] { return finished_ || failure_; }, 120'000 * kMs)) {
      return Fail(run, "no end");
    }
    if (failure_) return Fail(run, *failure_);
    HostSends(DfuFrame(false));
    RunUntil([&] { return dfuOff_ || failure_; }, kDfuOffWait);
    if (failure_) return Fail(run, *failure_);
    run.ending = Ending::kSuccess;
    run.imageOnDevice = ImageOnDevice();
    return run;
  }

 private:
  struct Due {
    Micros at = 0;
    std::uint64_t order = 0;
    enum Kind { kDeviceGets, kHostGets, kBlockLeft } kind = kHostGets;
    Bytes bytes;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  static Micros ByteTime(Line line) { return line == Line::kUnpaced ? 1 : 87; }

  static Bytes DfuFrame(bool on) {
    std::array<std::uint8_t, TX_BUFFER_SIZE> frame{};
    const std::size_t n = ComposeDfuSwitchFrame(frame, on);
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
  }

  Outcome& Fail(Outcome& run, std::string why) {
    run.ending = Ending::kFailure;
    run.why = std::move(why);
    return run;
  }

  void Schedule(Due due) {
    due.order = order_++;
    queue_.push_back(std::move(due));
    std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
  }

  // A frame from the host: the device has it once its last byte is through.
  // Returns when it has left the host.
  Micros HostSends(const Bytes& frame) {
    const Micros start = std::max(now_, hostTxFree_);
    const Micros through = start + static_cast<Micros>(frame.size()) * byteUs_;
    hostTxFree_ = through;
    Schedule({through, 0, Due::kDeviceGets, frame});
    return case_.line == Line::kPty ? start : through;
  }

  void DeviceSends(const sim::DeviceResponse& response) {
    for (const sim::Reply& reply : response.replies) {
      const std::uint32_t index = replyIndex_++;
      const LineFaults& f = case_.faults;
      if (f.dropAt == index) continue;
      Bytes bytes = reply.bytes;
      if (f.truncateAt == index) bytes.resize(std::min<std::size_t>(f.keep, bytes.size() - 1));
      if (f.noiseAt == index) bytes.insert(bytes.begin(), {0x13, 0x00, 0x55});
      Micros due = now_ + reply.delayMs * kMs;
      if (f.lateAt == index) due += f.lateMs * kMs;
      const int copies = f.repeatAt == index ? 2 : 1;
      for (int k = 0; k < copies; ++k) {
        Micros at = std::max(due, deviceTxFree_);
        for (std::uint8_t b : bytes) {
          at += byteUs_;
          Schedule({at, 0, Due::kHostGets, {b}});
        }
        deviceTxFree_ = at;
      }
    }
  }

  void CarryOut(MachineActions& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const MachineAction action = out[i];
      if (std::holds_alternative<act::SendErase>(action)) {
        std::array<std::uint8_t, TX_BUFFER_SIZE> frame{};
        const std::size_t n = ComposeEraseFrame(frame);
        HostSends(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)));
      } else if (const auto* b = std::get_if<act::SendBlock>(&action)) {
        std::array<std::uint8_t, TX_BUFFER_SIZE> frame{};
        const std::size_t n =
            ComposeCommandFrame(frame, 0x08, 0x00, static_cast<std::uint8_t>(b->offset >> 8),
                                static_cast<std::uint8_t>(b->offset), b->data);
        const Micros left =
            HostSends(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)));
        // What had arrived unfed when the write began cannot answer it; until
        // it has left, what arrives waits unread: the turn that wrote it
        // holds the machine.
        earlyAtWrite_ = static_cast<std::uint32_t>(unfed_.size());
        leaving_ = true;
        Schedule({left, 0, Due::kBlockLeft, {}});
      } else if (const auto* g = std::get_if<act::ArmGuard>(&action)) {
        guard_ = now_ + g->ms * kMs;
      } else if (const auto* t = std::get_if<act::StopTimer>(&action)) {
        if (t->timer == TMR_FW_BURN) guard_.reset();
      } else if (const auto* p = std::get_if<act::Publish>(&action)) {
        Note(p->event);
      }
    }
    out.clear();
  }

  void Note(const MachineEvent& e) {
    if (const auto* x = std::get_if<ev::ExecuteInformation>(&e)) {
      exec_ = true;
      announcement_ = x->announcement;
    } else if (std::holds_alternative<ev::DfuOn>(e)) {
      dfuOn_ = true;
    } else if (std::holds_alternative<ev::DfuOff>(e)) {
      dfuOff_ = true;
      if (!finished_) failure_ = "left DFU mode during the update";
    } else if (std::holds_alternative<ev::Finished>(e)) {
      finished_ = true;
    } else if (const auto* pe = std::get_if<ev::ProtocolError>(&e)) {
      failure_ = "protocol error " + std::to_string(static_cast<int>(pe->why));
    } else if (std::holds_alternative<ev::DeviceRestarted>(e)) {
      failure_ = "restarted";
    } else if (std::holds_alternative<ev::BlockRefused>(e)) {
      failure_ = "block refused";
    } else if (std::holds_alternative<ev::EraseFailed>(e)) {
      failure_ = "erase failed";
    } else if (std::holds_alternative<ev::EraseRefused>(e) ||
               std::holds_alternative<ev::RestartedBeforeErase>(e) ||
               std::holds_alternative<ev::SystemModeInTransfer>(e)) {
      failure_ = "refused";
    } else if (const auto* er = std::get_if<ev::Erased>(&e)) {
      if (er->systemMode != 0) failure_ = "system mode at the erase";
    }
  }

  // One turn of the host on one received byte: the byte, then the block step.
  void HostFeeds(std::uint8_t byte) {
    MachineActions out;
    machine_.Feed(byte, out);
    CarryOut(out);
    Step();
  }

  void Step() {
    if (!machine_.BlockRequested()) return;
    MachineActions out;
    machine_.SendNextBlock(out);
    CarryOut(out);
  }

  void Handle(Due& due) {
    switch (due.kind) {
      case Due::kDeviceGets:
        for (const sim::DecodedCommand& command : decoder_.Feed(due.bytes)) {
          if (command.status == sim::CommandStatus::kFrameOk)
            DeviceSends(device_.OnCommand(command));
        }
        break;
      case Due::kHostGets:
        if (leaving_) {
          held_.push_back(due.bytes.front());
        } else {
          HostFeeds(due.bytes.front());
        }
        break;
      case Due::kBlockLeft: {
        leaving_ = false;
        machine_.BlockLeftHost(earlyAtWrite_);
        unfed_.insert(unfed_.end(), held_.begin(), held_.end());
        held_.clear();
        FeedUnfed();
        break;
      }
    }
  }

  // What arrived while a block was leaving, fed now, until another block
  // goes out: the rest waits again.
  void FeedUnfed() {
    while (!unfed_.empty() && !leaving_) {
      const std::uint8_t b = unfed_.front();
      unfed_.erase(unfed_.begin());
      HostFeeds(b);
    }
  }

  // Moves time on until `done` holds or `within` has passed.
  template <class Done>
  bool RunUntil(Done done, Micros within) {
    const Micros end = now_ + within;
    while (!done()) {
      Micros next = end;
      if (!queue_.empty()) next = std::min(next, queue_.front().at);
      if (guard_ && *guard_ <= next) {
        now_ = *guard_;
        guard_.reset();
        {
          MachineActions ignored;
          machine_.Abandon(ignored);
        }
        failure_ = "guard time-out";
        continue;
      }
      if (queue_.empty() || queue_.front().at > end) {
        now_ = end;
        return done();
      }
      std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
      Due due = std::move(queue_.back());
      queue_.pop_back();
      now_ = due.at;
      Handle(due);
    }
    return true;
  }

  bool ImageOnDevice() const {
    Bytes padded = image_;
    padded.resize((image_.size() + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE, 0);
    const auto flash = device_.Flash();
    return std::equal(padded.begin(), padded.end(), flash.begin());
  }

  Case case_;
  sim::Device device_;
  sim::CommandDecoder decoder_;
  UpdateMachine machine_;
  Bytes image_;
  Micros byteUs_;
  Micros now_ = 0;
  Micros hostTxFree_ = 0;
  Micros deviceTxFree_ = 0;
  std::vector<Due> queue_;
  std::uint64_t order_ = 0;
  std::uint32_t replyIndex_ = 0;
  std::optional<Micros> guard_;
  bool leaving_ = false;
  Bytes held_;   // arrived while a block was leaving
  Bytes unfed_;  // received, not yet fed
  std::uint32_t earlyAtWrite_ = 0;
  bool exec_ = false;
  bool dfuOn_ = false;
  bool dfuOff_ = false;
  bool finished_ = false;
  std::optional<std::uint32_t> announcement_;
  std::optional<std::string> failure_;
};

// `count` faults at random places, the last block often among them.
Case RandomCase(std::mt19937_64& rng, std::uint32_t count) {
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Case c;
  c.imageSize = 1 + pick(12 * BLOCK_SIZE);
  const std::uint32_t blocks = (c.imageSize + BLOCK_SIZE - 1) / BLOCK_SIZE;
  c.line = static_cast<Line>(pick(3));
  c.device.eraseMs = pick(30);
  c.device.writeMs = pick(3);
  // Replies: a few for DFU on, one for the erase, one or two a block.
  const std::uint32_t replies = 4 + blocks * 2;
  auto block = [&] { return pick(3) == 0 ? blocks - 1 : pick(blocks); };
  std::ostringstream what;
  what << c.imageSize << " bytes, line " << static_cast<int>(c.line);
  for (std::uint32_t k = 0; k < count; ++k) {
    switch (pick(11)) {
      case 0:
        c.device.dupAckAt = block();
        c.answeredTwice = true;
        what << ", dup-ack-at " << *c.device.dupAckAt;
        break;
      case 1:
        c.device.dropReplyAt = block();
        c.answerLost = true;
        what << ", drop-reply-at " << *c.device.dropReplyAt;
        break;
      case 2:
        c.device.corruptReplyAt = block();
        c.answerLost = true;
        what << ", corrupt-reply-at " << *c.device.corruptReplyAt;
        break;
      case 3:
        c.device.execAgainAt = block();
        c.unstored = true;
        what << ", exec-again-at " << *c.device.execAgainAt;
        break;
      case 4:
        c.device.execAfterAckAt = block();
        c.unstored = true;
        what << ", exec-after-ack-at " << *c.device.execAfterAckAt;
        break;
      case 5:
        c.device.failWriteAt = block();
        c.unstored = true;
        what << ", fail-write-at " << *c.device.failWriteAt;
        break;
      case 6:
        c.faults.dropAt = pick(replies);
        c.answerLost = true;
        what << ", line drops reply " << *c.faults.dropAt;
        break;
      case 7:
        c.faults.truncateAt = pick(replies);
        c.faults.keep = 1 + pick(5);
        c.answerLost = true;
        what << ", line cuts reply " << *c.faults.truncateAt << " to " << c.faults.keep;
        break;
      case 8:
        c.faults.lateAt = pick(replies);
        c.faults.lateMs = 1 + pick(1500);
        c.answerLost = true;
        what << ", line delays reply " << *c.faults.lateAt << " by " << c.faults.lateMs << " ms";
        break;
      case 9:
        c.faults.repeatAt = pick(replies);
        c.answeredTwice = true;
        what << ", line repeats reply " << *c.faults.repeatAt;
        break;
      default:
        c.faults.noiseAt = pick(replies);
        what << ", noise before reply " << *c.faults.noiseAt;
        break;
    }
  }
  c.what = what.str();
  return c;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

struct Tally {
  int successes = 0;
  int failures = 0;
  int falseSuccesses = 0;
};

// Runs `cases` random cases of `faults` faults; `allowed` says whether a
// success without the image is one no host can avoid.
template <class Allowed>
Tally RunCases(std::uint64_t seed, std::uint64_t cases, std::uint32_t faults, Allowed allowed) {
  std::printf("seed %llu, %llu cases of %u faults\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(cases), faults);
  std::mt19937_64 rng(seed);
  Tally tally;
  for (std::uint64_t i = 0; i < cases; ++i) {
    const Case c = RandomCase(rng, faults);
    const Outcome run = Bench(c).Go();
    if (run.ending == Ending::kFailure) {
      ++tally.failures;
      continue;
    }
    ++tally.successes;
    if (run.imageOnDevice) continue;
    ++tally.falseSuccesses;
    EXPECT_TRUE(allowed(c)) << "a success without the image: case " << i << " of seed " << seed
                            << ", " << faults << " faults: " << c.what;
  }
  std::printf("%d successes (%d without the image), %d failures\n", tally.successes,
              tally.falseSuccesses, tally.failures);
  // Some runs survive their faults (a repeated DFU on reply, noise): both
  // endings are reached, or the invariant was tested on nothing.
  EXPECT_GT(tally.successes, 0);
  EXPECT_GT(tally.failures, 0);
  return tally;
}

TEST(UpdateAgainstDevice, NoTwoFaultsEndInASuccessWithoutTheImage) {
  RunCases(EnvNumber("BREVANT_PROPERTY_SEED", 20270105), EnvNumber("BREVANT_PROPERTY_CASES", 20000),
           2, [](const Case&) { return false; });
}

// Three or four faults can hide a lost block from any host: a block answered
// twice, and another that was not stored and whose refusal was lost, give
// the host the replies of a whole run. Every other combination is caught.
TEST(UpdateAgainstDevice, MoreFaultsEndInASuccessWithoutTheImageOnlyWhereNoHostCanTell) {
  for (const std::uint32_t faults : {3u, 4u}) {
    RunCases(EnvNumber("BREVANT_PROPERTY_SEED", 20270105) + faults,
             EnvNumber("BREVANT_PROPERTY_CASES", 20000), faults,
             [](const Case& c) { return c.answeredTwice && c.unstored && c.answerLost; });
  }
}

// Combinations that once ended as a success without the image.
TEST(UpdateAgainstDevice, KnownFalseSuccessesFail) {
  struct Fixed {
    const char* name;
    Line line;
    std::uint32_t imageSize;
    void (*set)(Case&);
  } fixed[] = {
      {"a block answered twice, then a restart at the last block", Line::kPty, 3000,
       [](Case& c) {
         c.device.dupAckAt = 0;
         c.device.execAgainAt = 11;
       }},
      {"the same on a line without a rate", Line::kUnpaced, 3000,
       [](Case& c) {
         c.device.dupAckAt = 0;
         c.device.execAgainAt = 11;
       }},
      {"a block answered twice, then a restart right after the last block", Line::kPty, 3000,
       [](Case& c) {
         c.device.dupAckAt = 3;
         c.device.execAfterAckAt = 11;
       }},
  };
  for (const Fixed& f : fixed) {
    SCOPED_TRACE(f.name);
    Case c;
    c.line = f.line;
    c.imageSize = f.imageSize;
    f.set(c);
    const Outcome run = Bench(c).Go();
    EXPECT_EQ(run.ending, Ending::kFailure);
    EXPECT_FALSE(run.why.empty());
  }
}

}  // namespace
}  // namespace brevant
