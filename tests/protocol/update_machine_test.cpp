#include "protocol/update_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "protocol/soft_timers.h"
#include "support/machine_event_text.h"
#include "support/reply_frames.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Reply(std::uint8_t op, std::uint8_t x) {
  return test::ReplyFrame(op, x);
}

Bytes ExecInfo(const std::string& text) {
  return test::ExecInfoFrame(text);
}

// One action as a word: "erase", "block 256", "arm 1000", "stop 4",
// "reload", or the event's name with its figures (support/machine_event_text.h).
struct Describe {
  std::string operator()(const act::SendErase&) const { return "erase"; }
  std::string operator()(const act::SendBlock& b) const {
    // A block of any other size is marked, so the plain "block 256" expected for a 300-byte image
    // also says that its last 44 bytes go out as a full-sized block.
    return "block " + std::to_string(b.offset) + (b.data.size() == BLOCK_SIZE ? "" : " short");
  }
  std::string operator()(const act::ArmGuard& g) const { return "arm " + std::to_string(g.ms); }
  std::string operator()(const act::StopTimer& t) const {
    return "stop " + std::to_string(t.timer);
  }
  std::string operator()(const act::ReloadImage&) const { return "reload"; }
  std::string operator()(const act::Publish& p) const { return test::Describe(p.event); }
};

// The machine fed named inputs; each input's actions are joined with ", ".
// "start" sends the first imageSize bytes of `image` as they are then;
// "start on N" names the device's announcement N as the one checked; "lost"
// is the port's write of the frame just sent failing, "lost timed out" its
// time-out.
struct Machine {
  // Twice the 64 KiB that block addresses reach, so that a test can ask for an image that is too
  // long. imageSize must not exceed it.
  std::array<std::uint8_t, 0x20000> image{};
  std::uint32_t imageSize = 0;
  // The machine asks for this through the lambda below each time, so a test can close the port in
  // the middle of a session. The lambda holds this object's address, so a Machine must stay where
  // it was made.
  bool portOpen = true;
  UpdateMachine machine{[this] { return portOpen; }};

  // Without the reset the parser would ignore the replies fed to it.
  explicit Machine(std::uint32_t size) : imageSize(size) { machine.ResetParser(); }

  // Copies the bytes, so later changes to image or imageSize do not reach a transfer already
  // started.
  ImageSnapshot Snapshot() const {
    return ImageSnapshot(std::vector<std::uint8_t>(image.begin(), image.begin() + imageSize));
  }

  std::string Input(const std::string& in) {
    MachineActions out;
    if (in == "start") {
      machine.RequestErase(Snapshot(), std::nullopt, out);
    } else if (in.starts_with("start on ")) {
      machine.RequestErase(Snapshot(), std::stoul(in.substr(9)), out);
    } else if (in == "step") {
      // The block is written and gone before anything more arrives.
      if (machine.SendNextBlock(out)) machine.BlockLeftHost(0);
    } else if (in == "step held") {
      machine.SendNextBlock(out);  // still on its way out
    } else if (in.starts_with("step early ")) {
      // Gone, with this many bytes received before still to be fed.
      if (machine.SendNextBlock(out)) {
        machine.BlockLeftHost(static_cast<std::uint32_t>(std::stoul(in.substr(11))));
      }
    } else if (in == "left") {
      machine.BlockLeftHost(0);
    } else if (in == "abandon") {
      machine.Abandon(out);
    } else if (in == "lost") {
      machine.WriteFailed(platform::WriteStatus::kFailed, out);
    } else if (in == "lost timed out") {
      machine.WriteFailed(platform::WriteStatus::kTimedOut, out);
    } else if (in == "forget") {
      machine.ForgetRequests();
    } else {
      for (std::uint8_t b : Frame(in)) machine.Feed(b, out);
    }
    std::string joined;
    for (const MachineAction& a : out) {
      if (!joined.empty()) joined += ", ";
      joined += std::visit(Describe{}, a);
    }
    return joined;
  }

  static Bytes Frame(const std::string& in) {
    if (in == "exec") return ExecInfo("APP-1");
    if (in == "dfu on") return Reply(0x01, 1);
    if (in == "dfu off") return Reply(0x01, 0);
    if (in == "erase ok") return Reply(0x07, 1);
    if (in == "erase fail") return Reply(0x07, 0);
    if (in == "write ok") return Reply(0x08, 1);
    if (in == "write fail") return Reply(0x08, 0);
    if (in == "mode 1") return Reply(0xF0, 1);
    // An erase reply cut after its op code: its checksum byte stands where
    // the result would be.
    if (in == "short erase") return {0xAA, 0x55, 0x03, 0x07, 0x0A};
    ADD_FAILURE() << "unknown input " << in;
    return {};
  }
};

// One input and the exact text of its actions, in order. An empty text is a check too: the machine
// must do nothing.
struct Step {
  std::string input;
  std::string actions;
};

TEST(UpdateMachine, EachInputGivesItsActionsInOrder) {
  const std::string stop2 = "stop " + std::to_string(TMR_ProtocolCommunication);
  const std::string stopBurn = "stop " + std::to_string(TMR_FW_BURN);
  struct Case {
    const char* name;
    std::uint32_t imageSize;
    std::vector<Step> steps;
  } cases[] = {
      {"a 300-byte image: erase, two blocks, finished",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"step", ""},  // nothing is sent before the erase is acknowledged
        {"erase ok", stop2 + ", Erased 0 300, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"step", ""},  // one block outstanding at a time
        {"write ok", stop2 + ", Ack 0 256/300 more"},
        {"step", "block 256, arm 1000"},
        {"write ok",
         stop2 + ", Ack 1 300/300, " + stopBurn + ", Finished 300 2, Ended 1: Finished 300 2"},
        {"write ok", stop2 + ", " + stopBurn + ", ProtocolError 2 after last"}}},
      {"an acknowledgement before the block left the host answers an earlier one twice",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"write ok", stop2 + ", Ack 0 256/600 more"},
        {"step held", "block 256, arm 1000"},
        {"write ok",
         stop2 + ", " + stopBurn + ", ProtocolError 1 early, Ended 1: ProtocolError 1 early"},
        {"left", ""},
        {"write ok", stop2 + ", " + stopBurn + ", ProtocolError 1"},
        {"step", ""}}},
      {"bytes that came before the block left cannot answer it; those after can",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step early 6", "block 0, arm 1000"},
        {"dfu on", stop2 + ", DfuOn"},  // the six early bytes
        {"write ok", stop2 + ", Ack 0 256/600 more"},
        {"step early 12", "block 256, arm 1000"},
        {"dfu on", stop2 + ", DfuOn"},
        {"write ok",
         stop2 + ", " + stopBurn + ", ProtocolError 1 early, Ended 1: ProtocolError 1 early"}}},
      {"after the last block, an announcement is a restart until DFU off is answered",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 300, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"write ok", stop2 + ", Ack 0 256/300 more"},
        {"step", "block 256, arm 1000"},
        {"write ok",
         stop2 + ", Ack 1 300/300, " + stopBurn + ", Finished 300 2, Ended 1: Finished 300 2"},
        {"exec", stop2 + ", Restarted APP-1"},
        {"exec", stop2 + ", Exec APP-1, reload"}}},
      {"after the last block, a system mode fails; after DFU off's reply nothing does",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 300, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"write ok", stop2 + ", Ack 0 256/300 more"},
        {"step", "block 256, arm 1000"},
        {"write ok",
         stop2 + ", Ack 1 300/300, " + stopBurn + ", Finished 300 2, Ended 1: Finished 300 2"},
        {"mode 1", stop2 + ", " + stopBurn + ", ProtocolError 2 after last"}}},
      {"DFU off's reply ends the watch over the finished transfer",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 300, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"write ok", stop2 + ", Ack 0 256/300 more"},
        {"step", "block 256, arm 1000"},
        {"write ok",
         stop2 + ", Ack 1 300/300, " + stopBurn + ", Finished 300 2, Ended 1: Finished 300 2"},
        {"dfu off", stop2 + ", DfuOff"},
        {"exec", stop2 + ", Exec APP-1, reload"}}},
      {"no erase before the device said it may be updated (mode 2)",
       300,
       {{"start", "EraseRefused 2, Ended 1: EraseRefused 2"}, {"erase ok", stop2}}},
      {"no erase in a nonzero system mode, and no block after an erase in one",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"mode 1", stop2 + ", Rejected mode 1"},
        {"start", "EraseRefused 1, Ended 1: EraseRefused 1"},
        {"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"mode 1", stop2 + ", Rejected mode 1"},
        {"erase ok", stop2 + ", Erased 1 0, arm 1000, Ended 2: Erased 1 0"},
        {"step", ""}}},
      {"replies before this session's erase are stale",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"write ok", stop2},
        {"erase ok", stop2},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"forget", ""},
        {"erase ok", stop2},
        {"step", ""},
        {"abandon", ""}}},  // the last session's transfer ends unreported
      {"a refused block ends the transfer",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"write ok", stop2 + ", Ack 0 256/600 more"},
        {"step", "block 256, arm 1000"},
        {"write fail", stop2 + ", Refused 1, Ended 1: Refused 1"},
        {"step", ""}}},
      {"the execute information mid-transfer is a restart, nothing reloaded",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"exec", stop2 + ", " + stopBurn + ", Restarted APP-1, Ended 1: Restarted APP-1"},
        {"write ok", stop2 + ", " + stopBurn + ", ProtocolError 0"}}},
      {"after the guard ran out a late answer ends nothing more",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"abandon", "Ended 1: TimedOut " + std::to_string(TMR_FW_BURN)},
        {"erase ok", stop2 + ", " + stopBurn + ", ProtocolError 0"},
        {"step", ""}}},
      {"an image past the 64 KiB a block address reaches stops there",
       0x10001,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 65536, arm 1000"}}},
      {"a Start during a transfer ends it: no block until the new erase is acknowledged",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"step", ""},
        {"write ok", stop2 + ", " + stopBurn + ", ProtocolError 0, Ended 2: ProtocolError 0"}}},
      {"a Start made on an announcement is refused after another one, and nothing is sent",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"exec", stop2 + ", Exec APP-1, reload"},
        {"start on 1", "RestartedBeforeErase 2, Ended 1: RestartedBeforeErase 2"},
        {"step", ""},
        {"erase ok", stop2},  // no erase of this session went out: stale
        {"start on 2", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 300, arm 1000"}}},
      {"a reply shorter than its kind needs answers nothing",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"short erase", ""},
        {"step", ""},
        {"erase ok", stop2 + ", Erased 0 300, arm 1000"}}},
      {"a nonzero system mode during the transfer is reported as such",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"write ok", stop2 + ", Ack 0 256/600 more"},
        {"step", "block 256, arm 1000"},
        {"mode 1", stop2 + ", Rejected mode 1, ModeInTransfer 1 1, Ended 1: ModeInTransfer 1 1"}}},
      {"a block that did not go out ends the transfer at once; a late answer ends nothing more",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"lost", "WriteFailed 0 failed, Ended 1: WriteFailed 0 failed"},
        {"step", ""},
        {"abandon", ""},
        {"write ok", stop2 + ", " + stopBurn + ", ProtocolError 0"}}},
      {"an erase that did not go out ends the transfer; nothing outstanding fails nothing",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"lost", ""},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"lost timed out", "WriteFailed erase timed out, Ended 1: WriteFailed erase timed out"},
        {"lost", ""},
        {"erase ok", stop2 + ", " + stopBurn + ", ProtocolError 0"}}},
      {"DFU off with a block outstanding ends the transfer",
       600,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase ok", stop2 + ", Erased 0 600, arm 1000"},
        {"step", "block 0, arm 1000"},
        {"dfu off", stop2 + ", DfuOff, Ended 1: DfuOff"},
        {"dfu off", stop2 + ", DfuOff"}}},
      {"an erase refusal",
       300,
       {{"exec", stop2 + ", Exec APP-1, reload"},
        {"start", "StartAccepted, erase, EraseStarted, arm 5000"},
        {"erase fail", stop2 + ", EraseFailed, Ended 1: EraseFailed"},
        {"erase ok", stop2 + ", " + stopBurn + ", ProtocolError 0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.imageSize);
    for (const Step& s : c.steps) {
      EXPECT_EQ(m.Input(s.input), s.actions) << "input " << s.input;
    }
  }
}

TEST(UpdateMachine, BlocksCarryTheSnapshotOfTheStartAtTheirAddress) {
  Machine m(700);
  for (std::size_t i = 0; i < m.image.size(); ++i) m.image[i] = static_cast<std::uint8_t>(i * 13);
  const std::array<std::uint8_t, 0x20000> started = m.image;
  m.Input("exec");
  m.Input("start");
  // What changes after the Start (a reload, a stamp) is not sent.
  m.image.fill(0x5A);
  m.imageSize = 300;
  m.Input("erase ok");
  for (std::uint32_t offset = 0; offset < 700; offset += BLOCK_SIZE) {
    MachineActions out;
    ASSERT_TRUE(m.machine.SendNextBlock(out));
    m.machine.BlockLeftHost(0);
    const auto& block = std::get<act::SendBlock>(out.at(0));
    EXPECT_EQ(block.offset, offset);
    const std::size_t inImage = std::min<std::size_t>(BLOCK_SIZE, 700 - offset);
    EXPECT_TRUE(
        std::equal(block.data.begin(), block.data.begin() + inImage, started.begin() + offset));
    // The last block's tail past the image goes out as zeros.
    EXPECT_TRUE(std::all_of(block.data.begin() + inImage, block.data.end(),
                            [](std::uint8_t b) { return b == 0; }));
    m.Input("write ok");
  }
  EXPECT_FALSE(m.machine.BlockRequested());
}

TEST(UpdateMachine, ALostPortKeepsTheBlockRequest) {
  Machine m(600);
  m.Input("exec");
  m.Input("start");
  m.portOpen = false;
  // The erase is reported and the guard armed just as with an open port; only the request for the
  // first block is missing, as the next check shows.
  EXPECT_EQ(m.Input("erase ok"), "stop 2, Erased 0 600, arm 1000");
  EXPECT_FALSE(m.machine.BlockRequested());  // "Invalid device!": not stored
  m.portOpen = true;
  // A second Start is accepted without another announcement, and the new erase now leaves its
  // block request in place because the port is open.
  m.Input("start");
  m.Input("erase ok");
  ASSERT_TRUE(m.machine.BlockRequested());
  m.portOpen = false;
  // The block and its guard are still handed out with the port closed. What differs is that the
  // request stays set afterwards.
  EXPECT_EQ(m.Input("step"), "block 0, arm 1000");
  EXPECT_TRUE(m.machine.BlockRequested());  // the request could not be cleared
}

}  // namespace
}  // namespace brevant
