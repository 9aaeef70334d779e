/*
 * Runs one firmware update through the controller's button handlers and condenses the result into
 * a FlashOutcome, which FlashJson renders as JSON. RunFlash goes in a fixed order: image, port,
 * DFU mode, update, and leaving DFU mode unless the options say to stay. It learns what happened
 * by comparing the surface's status texts word for word, so rewording one of them in the
 * controller breaks a step here. Once the controller exists, each return goes through the finish
 * lambda, which closes the port and shuts the controller down. Progress goes to the given stream
 * through Printer, failures and warnings to stderr.
 */
#include "cli/flash_command.h"

#include <chrono>
#include <cinttypes>

#include "app/controller.h"
#include "cli/cli_surface.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/progress_line.h"
#include "image/firmware_image.h"

namespace brevant::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Settling ends after this much silence, and each event restarts the count: with events at 100 ms
// and 200 ms it ends at 350 ms. kSettleLimit caps the total for a device that keeps talking.
constexpr milliseconds kSettleQuiet{150};
constexpr milliseconds kSettleLimit{1500};
// Running out of this wait costs only a warning; the flash still counts as successful.
constexpr milliseconds kDfuOffWait{2000};
// No status change at all for this long means the update is stuck, even if
// the guard timer could not say so.
constexpr milliseconds kWatchdog{30000};

// Compared in full in the update loop, where it is the one text that leads to success.
const std::string kFinish = "Finish. Press SW Disconnect button to execute.";

// Keeps whole lines and a redrawn progress bar from mixing: Line ends an open bar first, and code
// that writes to stderr directly calls EndBar before it.
class Printer {
 public:
  Printer(std::FILE* out, bool terminal, bool quiet) : out_(out), terminal_(terminal && out) {
    if (quiet) out_ = nullptr;
  }
  void Line(const std::string& text) {
    if (!out_) return;
    EndBar();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
  void Bar(const std::string& text) {
    if (!out_ || !terminal_) return;
    // The carriage return goes back to the line start and the escape sequence clears what follows
    // the new text, so a shorter bar leaves no remains of a longer one.
    std::fprintf(out_, "\r%s\x1b[K", text.c_str());
    std::fflush(out_);
    barShown_ = true;
  }
  void EndBar() {
    // Needs no null check: barShown_ becomes true only in Bar, after out_ was tested.
    if (barShown_) std::fprintf(out_, "\n");
    barShown_ = false;
  }

 private:
  std::FILE* out_;
  bool terminal_;
  bool barShown_ = false;
};

bool IsDotText(const std::string& t) {
  // With position 0, rfind tests the prefix only, so the text matches whatever number of dots
  // follows the first.
  return t.rfind("F/W updating.", 0) == 0;
}

}  // namespace

FlashOutcome RunFlash(const CliOptions& options, std::FILE* out, bool outIsTerminal) {
  FlashOutcome r;
  Printer print(out, outIsTerminal, options.quiet);
  CliSurface surface([&](const std::string& text) {
    print.EndBar();
    std::fprintf(stderr, "brevant-cli: %s\n", text.c_str());
  });
  ControllerOptions co;
  co.useSettings = false;
  co.readIntervalMs = options.readIntervalMs;
  Controller c(surface, co);
  auto fail = [&](int code, std::string why) {
    r.exitCode = code;
    r.message = std::move(why);
    print.EndBar();
    std::fprintf(stderr, "brevant-cli: %s\n", r.message.c_str());
    return r;
  };
  // For EXIT_OK the reason is ignored and r is returned as filled so far. Otherwise the port is
  // closed before fail prints the error.
  auto finish = [&](int code, std::string why) {
    c.ClosePort();
    c.Shutdown();
    return code == EXIT_OK ? r : fail(code, std::move(why));
  };

  c.OnInitDialog();
  c.OnShowWindow();
  // A deadline of now takes what is already queued without waiting, so start-up texts are not read
  // later as replies to the connect.
  while (surface.NextEvent(Clock::now())) {
  }

  // The image, checked as Start will check it once the device has answered.
  const bool loaded = c.OpenFirmwareChosen(options.file);
  const auto img = c.Image();
  // Filled in before the load result is tested, so that a failed run reports them too.
  r.size = img.size;
  r.checksum = img.checksum;
  if (!loaded) return finish(EXIT_IMAGE, "cannot load " + options.file);
  if (img.size == 0) return finish(EXIT_IMAGE, "No APROM file! (the image is empty)");
  if (img.size > FirmwareImage::APROM_SIZE) return finish(EXIT_IMAGE, "APROM size is too big!");
  print.Line("Image " + options.file + ": " + std::to_string(img.size) + " Bytes, checksum " + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", img.checksum);
    return std::string(b);
  }());

  // Open port.
  surface.SelectPort(surface.EnsurePort(options.port));
  c.OnOpenPort();
  if (!c.PortOpen()) return finish(EXIT_PORT, "cannot open port " + options.port);
  print.Line("Port " + options.port + " opened.");
  while (surface.NextEvent(Clock::now())) {
  }

  // SW Connect: wait for the execute information and DFU on.
  c.OnSwConnect();
  // One deadline for the whole connect; events that arrive do not extend it.
  const auto connectDeadline = Clock::now() + milliseconds(options.connectTimeoutMs);
  bool execSeen = false;
  bool dfuOn = false;
  bool dfuLeft = false;
  while (!(execSeen && dfuOn)) {
    auto e = surface.NextEvent(connectDeadline);
    if (!e) {
      return finish(EXIT_CONNECT, execSeen ? "the device did not report DFU mode in time"
                                           : "the device did not answer SW Connect in time");
    }
    if (e->kind != SurfaceEvent::Status) continue;
    print.Line(e->text);
    if (e->text == "Press [Start] to update F/W.") execSeen = true;
    if (e->text == "DFU is Activated.") dfuOn = true;
    if (e->text == "DFU is Deactivated.") dfuLeft = true;
  }
  // Let the device's remaining replies to the connect settle.
  const auto settleEnd = Clock::now() + kSettleLimit;
  for (;;) {
    const auto quietEnd = std::min(settleEnd, Clock::now() + kSettleQuiet);
    auto e = surface.NextEvent(quietEnd);
    if (!e) break;
    if (e->kind != SurfaceEvent::Status) continue;
    print.Line(e->text);
    if (e->text == "DFU is Deactivated.") dfuLeft = true;
    // While settling, the later of the two DFU reports wins.
    if (e->text == "DFU is Activated.") dfuLeft = false;
  }
  r.executeText = c.ExecuteText();
  // The button label must agree as well, because the final SW Disconnect uses the same OnSwConnect
  // handler and depends on which way the button is set.
  if (dfuLeft || surface.GetControlText(IDC_BTN_SW_CONNECT) != "SW Disconnect") {
    return finish(EXIT_CONNECT,
                  "the device left DFU mode after its execute information "
                  "(it reported DFU on before the execute information)");
  }

  // Start, then follow the erase and the blocks.
  c.OnStart();
  const auto started = Clock::now();
  auto lastEvent = started;
  bool dotShown = false;
  for (;;) {
    // The short wait lets the bar and the watchdog run even when the device sends nothing.
    auto e = surface.NextEvent(Clock::now() + milliseconds(100));
    const double secs = std::chrono::duration<double>(Clock::now() - started).count();
    r.blocksSent = c.BlocksSent();
    print.Bar(ProgressLine(c.BytesSent(), img.size, secs));
    if (!e) {
      if (Clock::now() - lastEvent > kWatchdog) {
        return finish(EXIT_TIMEOUT, "the device stopped answering (no reply for 30 s)");
      }
      continue;
    }
    lastEvent = Clock::now();
    if (e->kind == SurfaceEvent::Error) {
      return finish(EXIT_IMAGE, e->text);
    }
    const std::string& t = e->text;
    if (t == kFinish) {
      r.seconds = secs;
      r.blocksSent = c.BlocksSent();
      print.Bar(ProgressLine(img.size, img.size, secs));
      print.Line(t);
      break;
    }
    if (t == "Error. Please try to re-Start.") return finish(EXIT_ERASE, "erase failed: " + t);
    // Differs from the erase failure above only in the capital R. BlocksSent includes the refused
    // block and blocks count from 0, so 5 sent means block 4 failed.
    if (t == "Error. Please try to Re-Start.") {
      return finish(EXIT_WRITE, "block " + std::to_string(c.BlocksSent() - 1) + " failed: " + t);
    }
    if (t == "TMR_FW_BURN Time out!")
      return finish(EXIT_TIMEOUT, "the device stopped answering: " + t);
    if (t == "DFU is Deactivated.")
      return finish(EXIT_TIMEOUT, "the device left DFU mode during the update");
    // Start refused a device that reported a nonzero system mode; nothing
    // was erased.
    if (t.starts_with("Device in system mode")) return finish(EXIT_CONNECT, t);
    if (t == "System reject / Unknow command.") {
      print.EndBar();
      std::fprintf(stderr, "brevant-cli: warning: %s\n", t.c_str());
      continue;
    }
    if (IsDotText(t)) {
      // The controller repeats this text with changing dots; one line stands for them all.
      if (!dotShown) print.Line("F/W updating...");
      dotShown = true;
      continue;
    }
    print.Line(t);
  }

  // SW Disconnect: leave DFU mode so the new firmware runs.
  if (!options.stayInDfu) {
    c.OnSwConnect();
    const auto deadline = Clock::now() + kDfuOffWait;
    // One deadline covers the whole wait, and events other than the DFU off status are dropped.
    while (auto e = surface.NextEvent(deadline)) {
      if (e->kind == SurfaceEvent::Status && e->text == "DFU is Deactivated.") {
        r.dfuExitConfirmed = true;
        print.Line(e->text);
        break;
      }
    }
    if (!r.dfuExitConfirmed) {
      std::fprintf(stderr, "brevant-cli: warning: the device did not confirm leaving DFU mode\n");
    }
  }
  return finish(EXIT_OK, "");
}

std::string FlashJson(const CliOptions& options, const FlashOutcome& o) {
  char num[64];
  std::string j = "{";
  j += "\"result\":" + JsonString(ResultName(o.exitCode));
  j += ",\"exit_code\":" + std::to_string(o.exitCode);
  j += ",\"port\":" + JsonString(options.port);
  j += ",\"file\":" + JsonString(options.file);
  j += ",\"size\":" + std::to_string(o.size);
  j += ",\"checksum\":" + std::to_string(o.checksum);
  j += ",\"blocks_sent\":" + std::to_string(o.blocksSent);
  std::snprintf(num, sizeof num, "%.3f", o.seconds);
  j += ",\"seconds\":" + std::string(num);
  // 65536 bytes in 4 s gives 16384.0. A run that never finished has 0 seconds and reports 0.0
  // instead of dividing by zero.
  std::snprintf(num, sizeof num, "%.1f", o.seconds > 0 ? o.size / o.seconds : 0.0);
  j += ",\"bytes_per_second\":" + std::string(num);
  j += ",\"dfu_exit_confirmed\":" + std::string(o.dfuExitConfirmed ? "true" : "false");
  j += ",\"execute_text\":" + JsonString(o.executeText);
  if (!o.message.empty()) j += ",\"message\":" + JsonString(o.message);
  return j + "}";
}

}  // namespace brevant::cli
