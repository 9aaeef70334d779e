#include "window/window_renderer.h"

#include <cstdio>

#include "protocol/soft_timers.h"

namespace brevant {
namespace {

// The number of texts must agree with the modulo in the BlockAcknowledged handler, which indexes
// this table without a bounds check.
const char* const kDotTexts[6] = {"F/W updating.",    "F/W updating..",    "F/W updating...",
                                  "F/W updating....", "F/W updating.....", "F/W updating......"};

constexpr StatusColor kRed = StatusColor::kRed;
constexpr StatusColor kGreen = StatusColor::kGreen;

void EnableAll(ControlSurface& s, std::initializer_list<int> ids, bool enable) {
  for (int id : ids) s.EnableControl(id, enable);
}

// Share of the image sent, coarsely quantised by truncating divisions.
// Nothing sent yet shows 0; an image too small for the divisor shows 100.
int ProgressPosition(std::uint32_t sent, std::uint32_t total) {
  if (sent == 0) return 0;
  // For 1000 bytes with 512 sent, q is 100000 / 512 = 195 and the result 10000 / 195 = 51. The
  // result can pass 100 when sent counts whole blocks: 1024 sent gives q = 97 and 103. The product
  // is 32 bits wide, so it wraps for totals above 42949672.
  const std::uint32_t q = (total * 100u) / sent;
  // With total 2 and sent 256, q is 200 / 256 = 0, and the test for zero keeps the second division
  // from dividing by it.
  return q == 0 ? 100 : static_cast<int>(10000u / q);
}

}  // namespace

// Any value other than the two named bits gets the TMR_FW_BURN text. The results are string
// literals, so callers may keep the pointer.
const char* TimeoutMessage(std::uint32_t timerBit) {
  switch (timerBit) {
    case TMR_UART_DATE_CMD:
      return "TMR_UART_DATE_CMD Time out!";
    case TMR_ProtocolCommunication:
      return "TMR_ProtocolCommunication Time out!";
    default:
      return "TMR_FW_BURN Time out!";
  }
}

std::optional<std::string> ImageErrorBoxText(const ImageError& error) {
  switch (error.problem) {
    case ImageProblem::kTooBig:
      return "File size is too big";
    case ImageProblem::kHexChecksum:
    case ImageProblem::kSrecChecksum:
      return "Check sum error!";
    default:
      return std::nullopt;
  }
}

std::string ChecksumFieldText(const ev::ImageShown& image) {
  // An empty result blanks the field. The size field has no such case, so an image that is too big
  // still shows its size.
  if (image.tooBig || image.checksum == 0) return {};
  char text[16];
  // Pads to at least four digits, so 0xAB becomes "0x00AB". Sixteen characters also hold a full
  // 32-bit value with its prefix and terminator.
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(image.checksum));
  return text;
}

std::string SizeFieldText(const ev::ImageShown& image) {
  return std::to_string(image.size) + " Bytes";
}

struct WindowRenderer::Visitor {
  WindowRenderer& r;
  // Initialised from r, so r must stay declared before it.
  ControlSurface& s = r.surface_;

  void Color(StatusColor color) {
    r.color_ = color;
    s.SetStatusColor(color);
  }
  // Every change of the status line sets the colour first, then the text.
  void Status(StatusColor color, const std::string& text) {
    Color(color);
    s.SetStatusText(text);
  }

  void operator()(const ev::WindowShown& e) {
    Status(kRed, "Please select COM Port then Open port.");
    s.SetControlText(IDC_EDIT_FILE, e.firmwarePath);
    s.SetControlText(IDC_EDIT_FILE_SIZE, "");
    s.SetControlText(IDC_EDIT_CHECKSUM, "");
  }
  void operator()(const ev::PortsListed& e) {
    if (e.count > 0) s.EnableControl(IDC_COMBO_PORT, true);
  }
  void operator()(const ev::ControlsReset&) {
    s.SetControlText(IDC_EDIT_CB1, "----------------");
    s.SetControlText(IDC_EDIT_CB2, "----------------");
    EnableAll(s,
              {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_PROGRESS, IDC_EDIT_FILE_SIZE,
               IDC_EDIT_CHECKSUM, IDC_BTN_SW_CONNECT},
              false);
  }
  void operator()(const ev::RememberedFileMissing&) {
    s.ShowError("No such code file! Please check your project setting.");
  }
  void operator()(const ev::NoPortToOpen&) { Status(kRed, "No COM port to open."); }
  void operator()(const ev::PortOpening&) {
    s.EnableControl(IDC_BTN_OPEN_PORT, false);
    s.EnableControl(IDC_COMBO_PORT, false);
  }
  void operator()(const ev::PortOpened&) {
    Color(kRed);
    s.SetControlText(IDC_BTN_OPEN_PORT, "Close port");
    s.SetStatusText("COM Port has opened.");
    s.EnableControl(IDC_BTN_OPEN_PORT, true);
    s.EnableControl(IDC_BTN_SW_CONNECT, true);
  }
  void operator()(const ev::PortOpenFailed& e) {
    s.EnableControl(IDC_BTN_OPEN_PORT, true);
    s.EnableControl(IDC_COMBO_PORT, true);
    s.ShowError("Failed to open " + e.name);
  }
  void operator()(const ev::PortClosed&) {
    EnableAll(s,
              {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_EDIT_FILE_SIZE, IDC_EDIT_CHECKSUM, IDC_BTN_START,
               IDC_PROGRESS},
              false);
    s.SetControlText(IDC_BTN_OPEN_PORT, "Open port");
    s.EnableControl(IDC_BTN_OPEN_PORT, true);
    s.EnableControl(IDC_BTN_SW_CONNECT, false);
    s.EnableControl(IDC_COMBO_PORT, true);
    s.SetProgressPos(0);
    Status(kRed, "Hardward disconnected.");
  }
  void operator()(const ev::FirmwarePathShown& e) { s.SetControlText(IDC_EDIT_FILE, e.path); }
  void operator()(const ev::ImageLoadFailed& e) {
    if (auto text = ImageErrorBoxText(e.error)) s.ShowError(*text);
  }
  void operator()(const ev::ImageShown& e) {
    s.SetControlText(IDC_EDIT_CHECKSUM, ChecksumFieldText(e));
    s.SetControlText(IDC_EDIT_FILE_SIZE, SizeFieldText(e));
  }
  void operator()(const ev::ImageReloadSkipped&) {}
  void operator()(const ev::DfuOn&) {
    Status(kGreen, "DFU is Activated.");
    s.SetControlText(IDC_BTN_SW_CONNECT, "SW Disconnect");
    s.EnableControl(IDC_BTN_SW_CONNECT, true);
  }
  void operator()(const ev::DfuOff&) {
    Color(kRed);
    DisableFileControls(s);
    s.SetStatusText("DFU is Deactivated.");
    s.EnableControl(IDC_BTN_SW_CONNECT, false);
    s.SetControlText(IDC_BTN_SW_CONNECT, "SW Connect");
  }
  void operator()(const ev::ExecuteInformation& e) {
    r.dotPhase_ = 0;
    Color(kGreen);
    s.SetProgressPos(0);
    s.SetStatusText("Press [Start] to update F/W.");
    s.SetControlText(IDC_TEXT_EXECUTE, e.text);
  }
  void operator()(const ev::UpdateReady&) {
    EnableAll(s,
              {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_EDIT_FILE_SIZE, IDC_EDIT_CHECKSUM,
               IDC_PROGRESS},
              true);
  }
  void operator()(const ev::ReplyRejected&) { Status(kRed, "System reject / Unknow command."); }
  void operator()(const ev::StartRefused& e) {
    if (e.problem == ev::StartProblem::kOutsideAprom) {
      char text[96];
      std::snprintf(text, sizeof text, "F/W data at 0x%08llX lie outside APROM (0x0 to 0xFFFF)!",
                    static_cast<unsigned long long>(e.address));
      s.ShowError(text);
      return;
    }
    s.ShowError(e.problem == ev::StartProblem::kNoImage ? "No APROM file!"
                                                        : "APROM size is too big!");
  }
  void operator()(const ev::EraseRefused& e) {
    Status(kRed, "Device in system mode " + std::to_string(e.systemMode) + ". Start refused.");
  }
  void operator()(const ev::StartAccepted&) {
    s.EnableControl(IDC_BTN_OPEN_PORT, false);
    s.EnableControl(IDC_BTN_OPEN_FW, false);
  }
  void operator()(const ev::EraseStarted&) { Status(kRed, "Waiting for device respond."); }
  void operator()(const ev::Erased&) { Status(kRed, "Flash memory has cleaned."); }
  void operator()(const ev::EraseFailed& e) {
    Status(kRed, "Error. Please try to re-Start.");
    if (e.systemMode == 0) s.EnableControl(IDC_BTN_OPEN_FW, true);
  }
  void operator()(const ev::BlockAcknowledged& e) {
    s.SetProgressPos(ProgressPosition(e.sent, e.total));
    if (e.more) {
      Status(kRed, kDotTexts[r.dotPhase_]);
      r.dotPhase_ = (r.dotPhase_ + 1) % 6;
    }
  }
  void operator()(const ev::BlockRefused&) { Failed(); }
  // The link re-opens a network port by name; a transfer under way then ends
  // in its guard time-out, shown as such.
  void operator()(const ev::ConnectionClosed&) {}
  // A reply that answers nothing sent, or a device that restarted: the
  // transfer failed, shown as a refused block is.
  void operator()(const ev::ProtocolError&) { Failed(); }
  void operator()(const ev::DeviceRestarted&) { Failed(); }
  // The window's Start names no announcement, so it is never refused this way.
  void operator()(const ev::RestartedBeforeErase&) {}
  // The window shows the system-mode report itself (ReplyRejected), and the
  // held-back block then ends in the guard time-out.
  void operator()(const ev::SystemModeInTransfer&) {}
  // A frame that did not go out ends the transfer; the window shows it as
  // before, when the guard the block armed runs out.
  void operator()(const ev::WriteFailed&) {}
  // The window shows each end by its own event above.
  void operator()(const ev::TransferEnded&) {}
  // The window publishes no frames.
  void operator()(const ev::FrameSent&) {}
  void operator()(const ev::FrameReceived&) {}
  void Failed() {
    s.EnableControl(IDC_BTN_OPEN_FW, true);
    Status(kRed, "Error. Please try to Re-Start.");
    s.SetControlText(IDC_BTN_START, "Re-Start");
  }
  void operator()(const ev::Finished&) {
    s.EnableControl(IDC_BTN_OPEN_FW, true);
    Status(kGreen, "Finish. Press SW Disconnect button to execute.");
    s.SetControlText(IDC_BTN_START, "Re-Start");
  }
  void operator()(const ev::TimedOut& e) { Status(kRed, TimeoutMessage(e.timer)); }
};

void WindowRenderer::OnWindowEvent(const WindowEvent& event) {
  std::visit(Visitor{*this}, event);
}

}  // namespace brevant
