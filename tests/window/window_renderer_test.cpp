#include "window/window_renderer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/soft_timers.h"
#include "support/recording_surface.h"

namespace brevant {
namespace {

using test::RecordingSurface;

// Builds the expected entry for enabling a control: On(5) gives "enable:5". The wording must match
// what the recording surface writes, because entries are compared as whole strings.
std::string On(int id) {
  return "enable:" + std::to_string(id);
}
std::string Off(int id) {
  return "disable:" + std::to_string(id);
}
// An empty text still makes an entry: Text(7, "") is "text:7=". Clearing a field is therefore told
// apart from leaving it alone, which the "first show" row relies on for the size and checksum
// fields.
std::string Text(int id, const std::string& text) {
  return "text:" + std::to_string(id) + "=" + text;
}

// The surface calls of the events, in order.
std::vector<std::string> Render(const std::vector<WindowEvent>& events) {
  // Both objects are new for each call, so nothing a renderer remembers can pass from one table
  // row to the next. The surface is declared first and so outlives the renderer built on it. The
  // rows that expect no calls also need construction itself to record nothing.
  RecordingSurface surface;
  WindowRenderer renderer(surface);
  // The whole run goes through one renderer, so a later event meets whatever state the earlier
  // ones left.
  for (const WindowEvent& e : events) renderer.OnWindowEvent(e);
  return surface.TakeCalls();
}

// Sets the name because the expected error text repeats it: "/dev/ttyUSB0" must come back as
// "error:Failed to open /dev/ttyUSB0".
ev::PortOpenFailed OpenFailed(const std::string& name) {
  ev::PortOpenFailed e;
  e.name = name;
  return e;
}

// Sets the reason alone, so a row's outcome, a box or silence, rests on that value and on no other
// detail of the error.
ImageError Problem(ImageProblem problem) {
  ImageError e;
  e.problem = problem;
  return e;
}

// Every window text in answer to every event: the surface calls of one event
// (or a short run of them), in the order the window makes them.
TEST(WindowRenderer, EachEventShowsItsTexts) {
  const std::string failed[] = {On(IDC_BTN_OPEN_FW), "colour:red",
                                "status:Error. Please try to Re-Start.",
                                Text(IDC_BTN_START, "Re-Start")};
  const std::vector<std::string> failedCalls(std::begin(failed), std::end(failed));
  struct Case {
    const char* name;
    std::vector<WindowEvent> events;
    std::vector<std::string> calls;
  } cases[] = {
      // The window's own events.
      {"first show",
       {ev::WindowShown{"/fw/app.bin"}},
       {"colour:red", "status:Please select COM Port then Open port.",
        Text(IDC_EDIT_FILE, "/fw/app.bin"), Text(IDC_EDIT_FILE_SIZE, ""),
        Text(IDC_EDIT_CHECKSUM, "")}},
      {"ports listed", {ev::PortsListed{2}}, {On(IDC_COMBO_PORT)}},
      {"no port listed", {ev::PortsListed{0}}, {}},
      {"controls reset",
       {ev::ControlsReset{}},
       {Text(IDC_EDIT_CB1, "----------------"), Text(IDC_EDIT_CB2, "----------------"),
        Off(IDC_BTN_OPEN_FW), Off(IDC_EDIT_FILE), Off(IDC_BTN_START), Off(IDC_PROGRESS),
        Off(IDC_EDIT_FILE_SIZE), Off(IDC_EDIT_CHECKSUM), Off(IDC_BTN_SW_CONNECT)}},
      {"remembered file missing",
       {ev::RememberedFileMissing{}},
       {"error:No such code file! Please check your project setting."}},
      {"no port to open", {ev::NoPortToOpen{}}, {"colour:red", "status:No COM port to open."}},
      // The port.
      {"port opening",
       {ev::PortOpening{"/dev/ttyUSB0"}},
       {Off(IDC_BTN_OPEN_PORT), Off(IDC_COMBO_PORT)}},
      {"port opened",
       {ev::PortOpened{"/dev/ttyUSB0"}},
       {"colour:red", Text(IDC_BTN_OPEN_PORT, "Close port"), "status:COM Port has opened.",
        On(IDC_BTN_OPEN_PORT), On(IDC_BTN_SW_CONNECT)}},
      {"port open failed",
       {OpenFailed("/dev/ttyUSB0")},
       {On(IDC_BTN_OPEN_PORT), On(IDC_COMBO_PORT), "error:Failed to open /dev/ttyUSB0"}},
      {"port closed",
       {ev::PortClosed{}},
       {Off(IDC_BTN_OPEN_FW), Off(IDC_EDIT_FILE), Off(IDC_EDIT_FILE_SIZE), Off(IDC_EDIT_CHECKSUM),
        Off(IDC_BTN_START), Off(IDC_PROGRESS), Text(IDC_BTN_OPEN_PORT, "Open port"),
        On(IDC_BTN_OPEN_PORT), Off(IDC_BTN_SW_CONNECT), On(IDC_COMBO_PORT), "progress:0",
        "colour:red", "status:Hardward disconnected."}},
      // The image: only a size and a HEX checksum get an error box.
      {"path shown", {ev::FirmwarePathShown{"/fw/b.hex"}}, {Text(IDC_EDIT_FILE, "/fw/b.hex")}},
      {"too big",
       {ev::ImageLoadFailed{Problem(ImageProblem::kTooBig)}},
       {"error:File size is too big"}},
      {"HEX checksum",
       {ev::ImageLoadFailed{Problem(ImageProblem::kHexChecksum)}},
       {"error:Check sum error!"}},
      {"no box for the other reasons",
       {ev::ImageLoadFailed{Problem(ImageProblem::kNotFound)},
        ev::ImageLoadFailed{Problem(ImageProblem::kNotAFile)},
        ev::ImageLoadFailed{Problem(ImageProblem::kUnreadable)},
        ev::ImageLoadFailed{Problem(ImageProblem::kHexSyntax)},
        ev::ImageLoadFailed{Problem(ImageProblem::kHexOutOfRange)},
        ev::ImageLoadFailed{Problem(ImageProblem::kHexNoEnd)}},
       {}},
      {"image shown",
       {ev::ImageShown{true, false, 4096, 0x00A5, false}},
       {Text(IDC_EDIT_CHECKSUM, "0x00A5"), Text(IDC_EDIT_FILE_SIZE, "4096 Bytes")}},
      {"reload skipped", {ev::ImageReloadSkipped{}}, {}},
      {"update ready",
       {ev::UpdateReady{}},
       {On(IDC_BTN_OPEN_FW), On(IDC_EDIT_FILE), On(IDC_BTN_START), On(IDC_EDIT_FILE_SIZE),
        On(IDC_EDIT_CHECKSUM), On(IDC_PROGRESS)}},
      // The device.
      {"DFU on",
       {ev::DfuOn{}},
       {"colour:green", "status:DFU is Activated.", Text(IDC_BTN_SW_CONNECT, "SW Disconnect"),
        On(IDC_BTN_SW_CONNECT)}},
      {"DFU off",
       {ev::DfuOff{}},
       {"colour:red", On(IDC_BTN_OPEN_PORT), Off(IDC_BTN_OPEN_FW), Off(IDC_EDIT_FILE),
        Off(IDC_BTN_START), Off(IDC_EDIT_FILE_SIZE), Off(IDC_EDIT_CHECKSUM), Off(IDC_PROGRESS),
        "status:DFU is Deactivated.", Off(IDC_BTN_SW_CONNECT),
        Text(IDC_BTN_SW_CONNECT, "SW Connect")}},
      {"execute information",
       {ev::ExecuteInformation{"V1.0", 1}},
       {"colour:green", "progress:0", "status:Press [Start] to update F/W.",
        Text(IDC_TEXT_EXECUTE, "V1.0")}},
      {"reply rejected",
       {ev::ReplyRejected{}},
       {"colour:red", "status:System reject / Unknow command."}},
      // The update.
      {"no image",
       {ev::StartRefused{ev::StartProblem::kNoImage, 0, 0x10000}},
       {"error:No APROM file!"}},
      {"image too big",
       {ev::StartRefused{ev::StartProblem::kTooBig, 0x10001, 0x10000}},
       {"error:APROM size is too big!"}},
      {"image outside APROM",
       {ev::StartRefused{ev::StartProblem::kOutsideAprom, 2, 0x10000, 0x08000000}},
       {"error:F/W data at 0x08000000 lie outside APROM (0x0 to 0xFFFF)!"}},
      {"erase refused",
       {ev::EraseRefused{2}},
       {"colour:red", "status:Device in system mode 2. Start refused."}},
      {"start accepted", {ev::StartAccepted{}}, {Off(IDC_BTN_OPEN_PORT), Off(IDC_BTN_OPEN_FW)}},
      {"erase started", {ev::EraseStarted{}}, {"colour:red", "status:Waiting for device respond."}},
      {"erased", {ev::Erased{0, 512}}, {"colour:red", "status:Flash memory has cleaned."}},
      {"erase failed, mode 0",
       {ev::EraseFailed{0}},
       {"colour:red", "status:Error. Please try to re-Start.", On(IDC_BTN_OPEN_FW)}},
      {"erase failed, mode 1",
       {ev::EraseFailed{1}},
       {"colour:red", "status:Error. Please try to re-Start."}},
      {"last block acknowledged",
       {ev::BlockAcknowledged{1, 512, 512, 512, false}},
       {"progress:100"}},
      {"block refused", {ev::BlockRefused{0}}, failedCalls},
      {"reply answering nothing sent", {ev::ProtocolError{}}, failedCalls},
      {"device restarted", {ev::DeviceRestarted{"SIM"}}, failedCalls},
      {"restarted before the erase", {ev::RestartedBeforeErase{2}}, {}},
      // The link re-opens a network port by name: nothing to show yet.
      {"a network connection ended", {ev::ConnectionClosed{"127.0.0.1:4000", 104, ""}}, {}},
      {"system mode in the transfer", {ev::SystemModeInTransfer{1, 3}}, {}},
      // A frame that did not go out, and a transfer's end: the window says the
      // end by its own event (the guard time-out for a frame not sent).
      {"a block not sent", {ev::WriteFailed{platform::WriteStatus::kFailed, false, 2, 2}}, {}},
      {"a transfer's end", {ev::TransferEnded{1, ev::BlockRefused{2}}}, {}},
      // The window publishes no frames: a frame changes nothing it shows.
      {"a frame sent", {ev::FrameSent{{0xAA, 0x55}, {}}}, {}},
      {"a frame received", {ev::FrameReceived{{0xAA, 0x55}, {}}}, {}},
      {"finished",
       {ev::Finished{512, 2}},
       {On(IDC_BTN_OPEN_FW), "colour:green",
        "status:Finish. Press SW Disconnect button to execute.", Text(IDC_BTN_START, "Re-Start")}},
      {"burn timer", {ev::TimedOut{TMR_FW_BURN}}, {"colour:red", "status:TMR_FW_BURN Time out!"}},
      {"date command timer",
       {ev::TimedOut{TMR_UART_DATE_CMD}},
       {"colour:red", "status:TMR_UART_DATE_CMD Time out!"}},
      {"communication timer",
       {ev::TimedOut{TMR_ProtocolCommunication}},
       {"colour:red", "status:TMR_ProtocolCommunication Time out!"}},
  };
  std::set<std::size_t> kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.events), c.calls);
    for (const WindowEvent& e : c.events) kinds.insert(e.index());
  }
  // Every kind of event is in the table.
  EXPECT_EQ(kinds.size(), std::variant_size_v<WindowEvent>);
}

// The Checksum and File size fields for an image's figures: a too-big image
// or a zero checksum shows no checksum.
TEST(WindowRenderer, ImageMeasurementFillsTheChecksumAndSizeFields) {
  struct Case {
    std::uint32_t size;
    std::uint16_t checksum;
    bool tooBig;
    const char* checksumText;
    const char* sizeText;
  } cases[] = {
      {1, 0x0001, true, "", "1 Bytes"},
      {0, 0, false, "", "0 Bytes"},
      {4096, 0x00A5, false, "0x00A5", "4096 Bytes"},
      {0x10000, 0xBEEF, false, "0xBEEF", "65536 Bytes"},
      {0x10000, 0, false, "", "65536 Bytes"},
      {0x10001, 0x1234, true, "", "65537 Bytes"},
      {0xFF01, 0x1234, true, "", "65281 Bytes"},
      {0xFF00, 0x1234, false, "0x1234", "65280 Bytes"},
      {131073, 0, true, "", "131073 Bytes"},
      {0x80000001u, 0, true, "", "2147483649 Bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizeText);
    EXPECT_EQ(Render({ev::ImageShown{true, false, c.size, c.checksum, c.tooBig}}),
              (std::vector<std::string>{Text(IDC_EDIT_CHECKSUM, c.checksumText),
                                        Text(IDC_EDIT_FILE_SIZE, c.sizeText)}));
  }
}

// The progress bar's position for the bytes sent since the erase (whole
// blocks) against the image's size: coarsely quantised by truncating
// divisions.
TEST(WindowRenderer, ProgressFollowsTheBytesSent) {
  struct Case {
    std::uint32_t sent, total;
    // Not limited to 100, since whole blocks can overshoot the image. It is not a plain sent * 100
    // / total either: that gives 170 for 512 of 300 and 102 for 1024 of 1000, where the table
    // holds 172 and 103. Keep the order of the divisions when changing the formula.
    int position;
  } cases[] = {
      {256, 512, 50},
      {512, 512, 100},
      {256, 300, 85},
      {512, 300, 172},
      {256, 1000, 25},
      {512, 1000, 51},
      {768, 1000, 76},
      {1024, 1000, 103},
      {256, 256, 100},
      {256, 2, 100},  // (2 * 100) / 256 is 0: an image smaller than the divisor
                      // shows full
      {0, 512, 0},    // nothing sent yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + "/" + std::to_string(c.total));
    // The block number stays 0 in every row, so the position has to come from the byte counts. The
    // last flag is false, as for a final block, and the one-entry list then also rules out an
    // updating text beside the progress call.
    EXPECT_EQ(Render({ev::BlockAcknowledged{0, c.sent, c.sent, c.total, false}}),
              std::vector<std::string>{"progress:" + std::to_string(c.position)});
  }
}

// While blocks remain, each acknowledgement advances a cycle of six texts;
// the execute information starts it again.
TEST(WindowRenderer, UpdatingTextsCycleOverTheBlocks) {
  RecordingSurface surface;
  WindowRenderer renderer(surface);
  auto ack = [&](std::uint32_t block) {
    renderer.OnWindowEvent(
        ev::BlockAcknowledged{block, (block + 1) * 256, (block + 1) * 256, 8 * 256, true});
  };
  for (std::uint32_t block = 0; block < 7; ++block) ack(block);
  renderer.OnWindowEvent(ev::ExecuteInformation{"SIM", 2});
  ack(0);
  std::vector<std::string> texts;
  for (const auto& [text, colour] : surface.statusHistory) {
    texts.push_back(text);
    if (text.starts_with("F/W")) {
      EXPECT_EQ(colour, StatusColor::kRed);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"F/W updating.", "F/W updating..", "F/W updating...",
                                             "F/W updating....", "F/W updating.....",
                                             "F/W updating......", "F/W updating.",
                                             "Press [Start] to update F/W.", "F/W updating."}));
}

}  // namespace
}  // namespace brevant
