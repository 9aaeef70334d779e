#include "window/controller.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>

#include "platform/serial_ports.h"
#include "settings/app_settings.h"
#include "settings/settings_location.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"
#include "update/firmware_path.h"
#include "window/window_renderer.h"

namespace brevant {
namespace {

ServiceOptions ServiceOptionsOf(const ControllerOptions& o) {
  ServiceOptions s;
  s.readIntervalMs = o.readIntervalMs;
  return s;
}

}  // namespace

class Controller::Impl : public UpdateObserver, public WindowObserver {
 public:
  Impl(ControlSurface& front, WakeWindow wake, ControllerOptions options)
      : surface(front),
        renderer(surface),
        queue(*this, std::move(wake)),
        options(std::move(options)),
        service(ServiceOptionsOf(this->options)) {
    service.AddObserver(*this);
  }

  // Every event of the service goes the way of the window's own, then the
  // execute information runs the SW Connect command, on the thread that
  // published it: the device is answered without waiting for the window.
  void OnUpdateEvent(const UpdateEvent& e) override {
    Publish(ToWindowEvent(e));
    if (std::holds_alternative<ev::ExecuteInformation>(e)) RunSwConnect();
  }

  // Any thread: the window's state follows at once; the event goes to the
  // window's thread.
  void Publish(const WindowEvent& e) {
    Track(e);
    queue.OnWindowEvent(e);
  }

  // Window's thread: the rendering, then the window's other observers.
  void OnWindowEvent(const WindowEvent& e) override {
    renderer.OnWindowEvent(e);
    observers.OnWindowEvent(e);
  }

  void Track(const WindowEvent& e) {
    if (const auto* shown = std::get_if<ev::WindowShown>(&e)) {
      SetShownPath(shown->firmwarePath);
    } else if (const auto* path = std::get_if<ev::FirmwarePathShown>(&e)) {
      SetShownPath(path->path);
    } else if (std::holds_alternative<ev::DfuOn>(e)) {
      dfuOn.store(true);
    } else if (std::holds_alternative<ev::DfuOff>(e)) {
      dfuOn.store(false);
    }
  }

  // SW Connect: DFU on while the button says "SW Connect" (DFU mode off),
  // off while it says "SW Disconnect".
  void RunSwConnect() { service.SwitchDfu(!dfuOn.load()); }

  void SetShownPath(const std::string& path) {
    std::lock_guard lock(shownMutex);
    shownPath = path;
  }
  std::string ShownPath() const {
    std::lock_guard lock(shownMutex);
    return shownPath;
  }

  std::filesystem::path SettingsPath() const {
    if (!options.settingsPath.empty()) return options.settingsPath;
    return SettingsFilePath(settingsDir);
  }

  void ClosePort() {
    if (service.PortHandleValid() && !SamePathIgnoringCase(openedPort, lastPort)) {
      if (options.useSettings) AppSettings::WriteLastPort(SettingsPath(), openedPort);
      lastPort = openedPort;
    }
    service.ClosePort();
  }

  // The command line's file, loaded as Open F/W loads a chosen one (a
  // relative name is taken from the current folder, as a shell means it; the
  // settings keep it whole). Only a good load is remembered: a mistyped name
  // or a broken file must not cost the operator the remembered firmware.
  void OpenCommandLineFile() {
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(PathFromUtf8(options.firmwareFile), ec);
    const std::string path = ec ? options.firmwareFile : PathToUtf8(absolute);
    const bool loaded = service.LoadFirmware(path);
    if (loaded && options.useSettings && !SamePathIgnoringCase(path, rememberedPath)) {
      AppSettings::WriteFirmwarePath(SettingsPath(), path);
    }
  }

  bool SelectLastPort() {
    lastPort.clear();
    const std::string remembered =
        options.useSettings ? AppSettings::ReadLastPort(SettingsPath()) : std::string();
    surface.SelectPort(0);
    for (int i = 0; i < surface.PortCount(); ++i) {
      const std::string text = surface.PortText(i);
      if (text == remembered) {
        surface.SelectPort(i);
        lastPort = text;
        return true;
      }
    }
    return false;
  }

  ControlSurface& surface;
  WindowRenderer renderer;
  WindowEvents observers;
  WindowQueue queue;
  ControllerOptions options;
  UpdateService service;

  std::filesystem::path settingsDir;
  std::string openedPort;          // the port the Open port command opened
  std::string lastPort;            // the port the settings remember
  std::string rememberedPath;      // the firmware path the settings remember
  std::atomic<bool> dfuOn{false};  // the SW Connect caption says "SW Disconnect"
  bool shown = false;

  mutable std::mutex shownMutex;
  std::string shownPath;  // what the file field shows; guarded by shownMutex
};

Controller::Controller(ControlSurface& surface, WakeWindow wake, ControllerOptions options)
    : impl_(std::make_unique<Impl>(surface, std::move(wake), std::move(options))) {}

Controller::~Controller() {
  Shutdown();
}

void Controller::LoadRememberedFirmware() {
  Impl& d = *impl_;
  d.lastPort.clear();
  if (!d.options.useSettings) return;
  if (d.options.settingsPath.empty()) {
    const auto dir = SettingsDirectory();
    if (!dir) {
      d.options.useSettings = false;
      return;
    }
    d.settingsDir = *dir;
  }
  const std::string path = AppSettings::ReadFirmwarePath(d.SettingsPath());
  d.rememberedPath = path;
  if (!d.options.firmwareFile.empty()) return;
  if (!NamesExistingFile(path)) {
    d.Publish(ev::RememberedFileMissing{});
    return;
  }
  d.service.LoadRememberedFirmware(path);
}

void Controller::ShowFirstTime() {
  Impl& d = *impl_;
  if (d.shown) return;
  d.shown = true;
  d.Publish(ev::WindowShown{d.service.FirmwarePath()});

  platform::PortScanOptions scan;
  scan.sysfsRoot = d.options.sysfsRoot;
  scan.extraPorts = d.options.extraPorts;
  const auto ports = platform::EnumComPorts(scan);
  for (const auto& p : ports) d.surface.AddPort(p.name);
  if (ports.empty()) {
    TraceLine("Failed to list COM ports");
  } else {
    d.surface.SelectPort(0);
  }
  d.Publish(ev::PortsListed{static_cast<int>(ports.size())});
  d.SelectLastPort();

  d.Publish(ev::ControlsReset{});
  d.service.StartWorkers();
  if (!d.options.firmwareFile.empty()) d.OpenCommandLineFile();
}

void Controller::OnOpenPort() {
  Impl& d = *impl_;
  if (d.service.PortOpen()) {
    d.ClosePort();
    return;
  }
  // The operator's choice in the drop list.
  const int sel = d.surface.SelectedPort();
  if (sel < 0 || d.surface.PortCount() == 0) {
    // Nothing listed to open: say so and leave Open port as it was.
    d.Publish(ev::NoPortToOpen{});
    return;
  }
  d.openedPort = d.surface.PortText(sel);
  d.service.OpenPort(d.openedPort);
}

void Controller::OnSwConnect() {
  impl_->RunSwConnect();
}

void Controller::OnStart() {
  Impl& d = *impl_;
  d.service.SetFirmwarePath(d.ShownPath());
  d.service.StartUpdate();
}

void Controller::OnOpenFirmware() {
  Impl& d = *impl_;
  const std::string current = d.service.FirmwarePath();
  const auto cut = current.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : current.substr(0, cut + 1);
  const auto chosen = d.surface.ChooseFirmwareFile(folder);
  if (!chosen) return;
  OpenFirmwareChosen(*chosen);
}

bool Controller::OpenFirmwareChosen(const std::string& path) {
  Impl& d = *impl_;
  const std::string before = d.service.FirmwarePath();
  const bool ok = d.service.LoadFirmware(path);
  if (!SamePathIgnoringCase(path, before) && d.options.useSettings) {
    AppSettings::WriteFirmwarePath(d.SettingsPath(), path);
  }
  return ok;
}

void Controller::ClosePort() {
  impl_->ClosePort();
}
void Controller::Shutdown() {
  if (!impl_) return;
  impl_->service.Shutdown();
  impl_->queue.Close();
}

void Controller::RunQueuedEvents() {
  impl_->queue.Drain();
}

void Controller::Publish(const WindowEvent& event) {
  impl_->Publish(event);
}

void Controller::AddObserver(WindowObserver& observer) {
  impl_->observers.Add(observer);
}

StatusColor Controller::StatusLineColor() const {
  return impl_->renderer.Color();
}
bool Controller::ImageTooBig() const {
  return impl_->service.ImageTooBig();
}
bool Controller::PortOpen() const {
  return impl_->service.PortOpen();
}
ImageSummary Controller::Image() const {
  return impl_->service.Image();
}
std::string Controller::FirmwarePath() const {
  return impl_->service.FirmwarePath();
}
std::string Controller::ExecuteText() const {
  return impl_->service.ExecuteText();
}
std::uint32_t Controller::BytesSent() const {
  return impl_->service.BytesSent();
}
std::uint32_t Controller::BlocksSent() const {
  return impl_->service.BlocksSent();
}

}  // namespace brevant
