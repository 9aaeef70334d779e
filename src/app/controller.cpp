#include "app/controller.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "image/firmware_image.h"
#include "platform/serial_ports.h"
#include "protocol/reply_parser.h"
#include "protocol/soft_timers.h"
#include "protocol/transmitter.h"
#include "protocol/update_engine.h"
#include "serial/receive_thread.h"
#include "serial/rx_ring.h"
#include "serial/serial_link.h"
#include "serial/timer_thread.h"
#include "settings/app_settings.h"
#include "settings/settings_location.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"

namespace brevant {
namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An existing file that is not a directory.
bool NamesExistingFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const auto st = std::filesystem::status(PathFromUtf8(path), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// Forwards every call to the front end's surface and keeps the status colour
// state, which the controller owns.
class ColourTrackingSurface : public ControlSurface {
 public:
  explicit ColourTrackingSurface(ControlSurface& inner) : inner_(inner) {}
  void SetStatusText(const std::string& t) override { inner_.SetStatusText(t); }
  void SetStatusColor(int state) override {
    m_nStatusColor.store(state);
    inner_.SetStatusColor(state);
  }
  void SetControlText(int id, const std::string& t) override { inner_.SetControlText(id, t); }
  std::string GetControlText(int id) override { return inner_.GetControlText(id); }
  void EnableControl(int id, bool e) override { inner_.EnableControl(id, e); }
  void SetProgressPos(int pos) override { inner_.SetProgressPos(pos); }
  void AddPort(const std::string& n) override { inner_.AddPort(n); }
  int PortCount() override { return inner_.PortCount(); }
  std::string PortText(int i) override { return inner_.PortText(i); }
  void SelectPort(int i) override { inner_.SelectPort(i); }
  int SelectedPort() override { return inner_.SelectedPort(); }
  void ShowError(const std::string& t) override { inner_.ShowError(t); }
  std::optional<std::string> ChooseFirmwareFile(const std::string& f) override {
    return inner_.ChooseFirmwareFile(f);
  }

  std::atomic<int> m_nStatusColor{0};

 private:
  ControlSurface& inner_;
};

}  // namespace

class Controller::Impl : public EngineHost {
 public:
  Impl(ControlSurface& front, ControllerOptions options)
      : surface(front),
        options(std::move(options)),
        image(std::make_unique<FirmwareImage>([this](const std::string& text) {
          // Loads run under imageMutex; their messages are shown after it.
          loadMessages.push_back(text);
        })),
        timers(UtcMillisWithinHour,
               [this](std::uint32_t bit) {
                 surface.SetStatusColor(1);
                 surface.SetStatusText(TimeoutMessage(bit));
               }),
        tx([this](std::uint32_t n, const std::uint8_t* d) { return link.WriteComPort(n, d); }),
        engine(ring, parser, timers, tx, surface, *this, image->buffer,
               [this] {
                 std::lock_guard lock(imageMutex);
                 return image->LastLoadFailed() ? 0u : image->info.size;
               }),
        receiver(link, ring, parser, [this] { engine.Wake(); }),
        timerThread(timers) {
    link.SetReadIntervalOverride(this->options.readIntervalMs);
  }

  ~Impl() override { Shutdown(); }

  // --- EngineHost ---
  void OnSwConnect() override {
    tx.SendDfuSwitchFrame(surface.GetControlText(IDC_BTN_SW_CONNECT) == "SW Connect");
  }
  bool PortHandleValid() override { return link.IsOpen(); }
  bool PrepareForUpdate() override;

  // --- settings ---
  std::filesystem::path SettingsPath() const {
    if (!options.settingsPath.empty()) return options.settingsPath;
    return SettingsFilePath(settingsDir);
  }

  void RunWorkers(bool run) {
    timerThread.SetRun(run);
    receiver.SetRun(run);
    engine.SetRun(run);
  }

  void Shutdown() {
    std::lock_guard lock(shutdownMutex);
    if (shutDown) return;
    shutDown = true;
    engine.Stop();
    receiver.Stop();
    timerThread.Stop();
    link.CloseHandle();
  }

  void ClosePort();
  bool OpenFirmwareChosen(const std::string& path);
  bool LoadImage(const std::string& path, bool show);
  std::string FirmwarePath() const {
    std::lock_guard lock(imageMutex);
    return m_strFirmwarePath;
  }
  bool SelectLastPort();

  ColourTrackingSurface surface;
  ControllerOptions options;

  std::unique_ptr<FirmwareImage> image;  // 128 KiB: kept off the stack
  SerialLink link;
  RxRing ring;
  ReplyParser parser;
  SoftTimers timers;
  Transmitter tx;
  UpdateEngine engine;
  ReceiveThread receiver;
  TimerThread timerThread;

  std::filesystem::path settingsDir;
  // The firmware path and the image it names are used on the window's thread
  // (start-up, Open F/W, Start) and on the protocol thread (the reload after
  // the execute information, the image size at the erase acknowledgement).
  // imageMutex keeps them apart. It is never held while calling the surface,
  // whose calls from the protocol thread wait for the window's thread.
  mutable std::mutex imageMutex;
  std::vector<std::string> loadMessages;  // guarded by imageMutex
  std::string m_strFirmwarePath;          // guarded by imageMutex
  std::string m_strChosenPath;
  std::string m_strLastPort;
  bool workersStarted = false;

  std::mutex shutdownMutex;
  bool shutDown = false;
};

bool Controller::Impl::PrepareForUpdate() {
  image->SetDeviceLimits();
  for (int id : {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_EDIT_FILE_SIZE,
                 IDC_EDIT_CHECKSUM, IDC_PROGRESS}) {
    surface.EnableControl(id, true);
  }
  const std::string path = FirmwarePath();
  if (!NamesExistingFile(path)) return false;
  surface.SetControlText(IDC_EDIT_FILE, path);
  return LoadImage(path, true);
}

// Loads the image from `path` and shows the loader's messages; with `show`,
// then the size and checksum that the load left.
bool Controller::Impl::LoadImage(const std::string& path, bool show) {
  std::vector<std::string> messages;
  ImageInfo loaded;
  bool ok = false;
  {
    std::lock_guard lock(imageMutex);
    loadMessages.clear();
    image->info.size = 0;
    image->info.checksum = 0;
    ok = image->LoadFirmwareImage(PathFromUtf8(path), image->info);
    loaded = image->info;
    messages.swap(loadMessages);
  }
  for (const auto& text : messages) surface.ShowError(text);
  if (show) image->ShowImageInfo(surface, loaded);
  return ok;
}

void Controller::Impl::ClosePort() {
  // The workers stop issuing reads before the handle goes, whichever command
  // closes the port, so a read failing on the closed handle never re-opens it.
  RunWorkers(false);
  if (link.IsOpen()) {
    const int sel = surface.SelectedPort();
    const std::string selected = sel >= 0 ? surface.PortText(sel) : std::string();
    if (!EqualIgnoringCase(selected, m_strLastPort)) {
      if (options.useSettings) AppSettings::WriteLastPort(SettingsPath(), selected);
      m_strLastPort = selected;
    }
  }
  link.CloseHandle();
  for (int id : {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_EDIT_FILE_SIZE, IDC_EDIT_CHECKSUM,
                 IDC_BTN_START, IDC_PROGRESS}) {
    surface.EnableControl(id, false);
  }
  surface.SetControlText(IDC_BTN_OPEN_PORT, "Open port");
  surface.EnableControl(IDC_BTN_OPEN_PORT, true);
  surface.EnableControl(IDC_BTN_SW_CONNECT, false);
  surface.EnableControl(IDC_COMBO_PORT, true);
  RunWorkers(false);
  link.m_bPortOpen.store(false);
  surface.SetProgressPos(0);
  surface.SetStatusColor(1);
  surface.SetStatusText("Hardward disconnected.");
}

bool Controller::Impl::OpenFirmwareChosen(const std::string& path) {
  m_strChosenPath = path;
  surface.SetControlText(IDC_EDIT_FILE, m_strChosenPath);
  const bool ok = LoadImage(m_strChosenPath, true);
  if (!EqualIgnoringCase(m_strChosenPath, FirmwarePath())) {
    if (options.useSettings) AppSettings::WriteFirmwarePath(SettingsPath(), m_strChosenPath);
    std::lock_guard lock(imageMutex);
    m_strFirmwarePath = m_strChosenPath;
  }
  return ok;
}

bool Controller::Impl::SelectLastPort() {
  m_strLastPort.clear();
  const std::string remembered =
      options.useSettings ? AppSettings::ReadLastPort(SettingsPath()) : std::string();
  surface.SelectPort(0);
  for (int i = 0; i < surface.PortCount(); ++i) {
    const std::string text = surface.PortText(i);
    if (text == remembered) {
      surface.SelectPort(i);
      m_strLastPort = text;
      return true;
    }
  }
  return false;
}

// --- Controller ---

Controller::Controller(ControlSurface& surface, ControllerOptions options)
    : impl_(std::make_unique<Impl>(surface, std::move(options))) {}

Controller::~Controller() {
  Shutdown();
}

void Controller::OnInitDialog() {
  Impl& d = *impl_;
  d.image->m_nApromReserved = 0;
  d.m_strLastPort.clear();
  if (!d.options.useSettings) return;
  if (d.options.settingsPath.empty()) d.settingsDir = SettingsDirectory();
  const std::string path = AppSettings::ReadFirmwarePath(d.SettingsPath());
  if (!NamesExistingFile(path)) {
    d.surface.ShowError("No such code file! Please check your project setting.");
    return;
  }
  {
    std::lock_guard lock(d.imageMutex);
    d.m_strFirmwarePath = path;
  }
  d.LoadImage(path, false);
}

void Controller::OnShowWindow() {
  Impl& d = *impl_;
  if (d.workersStarted) return;  // the first show only
  d.surface.SetStatusColor(1);
  d.surface.SetStatusText("Please select COM Port then Open port.");
  d.surface.SetControlText(IDC_EDIT_FILE, d.FirmwarePath());
  d.surface.SetControlText(IDC_EDIT_FILE_SIZE, "");
  d.surface.SetControlText(IDC_EDIT_CHECKSUM, "");

  platform::PortScanOptions scan;
  scan.sysfsRoot = d.options.sysfsRoot;
  scan.extraPorts = d.options.extraPorts;
  const auto ports = platform::EnumComPorts(scan);
  for (const auto& p : ports) d.surface.AddPort(p.name);
  if (ports.empty()) {
    TraceLine("Failed to list COM ports", 1, 1);
  } else {
    d.surface.SelectPort(0);
    d.surface.EnableControl(IDC_COMBO_PORT, true);
  }
  d.SelectLastPort();

  d.surface.SetControlText(IDC_EDIT_CB1, "----------------");
  d.surface.SetControlText(IDC_EDIT_CB2, "----------------");
  for (int id : {IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_PROGRESS, IDC_EDIT_FILE_SIZE,
                 IDC_EDIT_CHECKSUM, IDC_BTN_SW_CONNECT}) {
    d.surface.EnableControl(id, false);
  }
  d.timerThread.Start();
  d.receiver.Start();
  d.engine.Start();
  d.workersStarted = true;
}

void Controller::OnOpenPort() {
  Impl& d = *impl_;
  if (d.link.m_bPortOpen.load()) {
    d.RunWorkers(false);
    d.ClosePort();
    return;
  }
  const int sel = d.surface.SelectedPort();
  if (sel < 0 || d.surface.PortCount() == 0) {
    // Nothing listed to open: say so and leave Open port as it was.
    d.surface.SetStatusColor(1);
    d.surface.SetStatusText("No COM port to open.");
    return;
  }
  d.surface.EnableControl(IDC_BTN_OPEN_PORT, false);
  d.surface.EnableControl(IDC_COMBO_PORT, false);
  d.link.SetPortName(d.surface.PortText(sel));
  const std::string name = d.link.PortName();
  TraceLine("Opening " + name, 1, 1);
  if (d.link.OpenComPort(name)) {
    d.RunWorkers(true);
    d.link.m_bPortOpen.store(true);
    d.surface.SetStatusColor(1);
    d.surface.SetControlText(IDC_BTN_OPEN_PORT, "Close port");
    d.surface.SetStatusText("COM Port has opened.");
    d.surface.EnableControl(IDC_BTN_OPEN_PORT, true);
    d.surface.EnableControl(IDC_BTN_SW_CONNECT, true);
  } else {
    TraceLine("Connect fail!", 1, 1);
    d.surface.EnableControl(IDC_BTN_OPEN_PORT, true);
    d.surface.EnableControl(IDC_COMBO_PORT, true);
    d.surface.ShowError("Failed to open " + name);
  }
}

void Controller::OnSwConnect() {
  impl_->OnSwConnect();
}

void Controller::OnStart() {
  Impl& d = *impl_;
  const std::string path = d.surface.GetControlText(IDC_EDIT_FILE);
  std::uint32_t size = 0;
  bool loadFailed = false;
  {
    std::lock_guard lock(d.imageMutex);
    d.m_strFirmwarePath = path;
    size = d.image->info.size;
    loadFailed = d.image->LastLoadFailed();
  }
  // An image whose last load failed is no image: its buffer may hold part
  // of a file.
  if (!NamesExistingFile(path) || size == 0 || loadFailed) {
    d.surface.ShowError("No APROM file!");
    return;
  }
  if (size > d.image->UsableApromSpace()) {
    d.surface.ShowError("APROM size is too big!");
    return;
  }
  // A device that reported a nonzero system mode takes no blocks: do not
  // erase it either.
  if (const unsigned mode = d.parser.g_sysMode.load(); mode != 0) {
    d.surface.SetStatusColor(1);
    d.surface.SetStatusText("Device in system mode " + std::to_string(mode) + ". Start refused.");
    return;
  }
  d.surface.EnableControl(IDC_BTN_OPEN_PORT, false);
  d.surface.EnableControl(IDC_BTN_OPEN_FW, false);
  d.tx.SendEraseFrame();
  d.surface.SetStatusColor(1);
  d.surface.SetStatusText("Waiting for device respond.");
  d.timers.ArmBurnTimer(5000);
}

void Controller::OnOpenFirmware() {
  Impl& d = *impl_;
  const std::string current = d.FirmwarePath();
  const auto cut = current.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : current.substr(0, cut + 1);
  const auto chosen = d.surface.ChooseFirmwareFile(folder);
  if (!chosen) return;
  d.OpenFirmwareChosen(*chosen);
}

bool Controller::OpenFirmwareChosen(const std::string& path) {
  return impl_->OpenFirmwareChosen(path);
}

void Controller::OnSysCommandClose() {
  impl_->ClosePort();
}
void Controller::ClosePort() {
  impl_->ClosePort();
}
void Controller::Shutdown() {
  if (impl_) impl_->Shutdown();
}

int Controller::StatusColor() const {
  return impl_->surface.m_nStatusColor.load();
}
bool Controller::ImageTooBig() const {
  return impl_->image->m_bImageTooBig.load();
}
bool Controller::PortOpen() const {
  return impl_->link.m_bPortOpen.load();
}
ImageSummary Controller::Image() const {
  std::lock_guard lock(impl_->imageMutex);
  const ImageInfo& i = impl_->image->info;
  return {i.kind, i.startAddress, i.size, i.checksum};
}
std::string Controller::FirmwarePath() const {
  return impl_->FirmwarePath();
}
std::string Controller::ExecuteText() const {
  return impl_->surface.GetControlText(IDC_TEXT_EXECUTE);
}
std::uint32_t Controller::BytesSent() const {
  return impl_->engine.NextOffset();
}
std::uint32_t Controller::BlocksSent() const {
  return impl_->engine.BlocksSent();
}

}  // namespace brevant
