/*
 * Carries out the operator's update commands for a window or a command line: it opens and closes
 * the serial port, loads the image, checks it and starts the erase. Controller's methods reach
 * into Impl, which owns the link, parser, timers, engine and threads. Commands enter on the front
 * end's thread, while replies and timeouts come from the workers; both report through
 * OnUpdateEvent, which passes each event to the renderer and then the observers. Threads share the
 * image, its load errors and the firmware path under imageMutex. StartWorkers has to come before a
 * port opens, and Shutdown stops the workers before the link closes.
 */
#include "app/controller.h"

#include "app/window_renderer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "image/firmware_image.h"
#include "image/image_checksum.h"
#include "platform/serial_ports.h"
#include "platform/system_error.h"
#include "protocol/reply_parser.h"
#include "protocol/soft_timers.h"
#include "protocol/transmitter.h"
#include "protocol/update_engine.h"
#include "protocol/update_timeouts.h"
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
  // The size test keeps std::equal from running past the end of b. The casts matter because
  // std::tolower is undefined for the negative values a signed char gives for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An existing file that is not a directory.
bool NamesExistingFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // With an error_code the call does not throw, so a path that cannot be examined counts as no
  // file. Symbolic links are followed, so a link to a file passes and a link to a directory does
  // not.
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
    // The state is stored before the call is forwarded and is atomic, so Controller::StatusColor
    // can read it from any thread without asking the front end.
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
  // Not owned: the front end's surface, or the one in Impl::ownSurface, has to outlive this
  // wrapper.
  ControlSurface& inner_;
};

// The headless controller's stand-in for a window: it keeps the port list
// and the control texts the controller reads back; nothing is shown.
class HeadlessSurface : public ControlSurface {
 public:
  void SetStatusText(const std::string&) override {}
  void SetStatusColor(int) override {}
  void SetControlText(int id, const std::string& t) override {
    std::lock_guard lock(mutex_);
    texts_[id] = t;
  }
  std::string GetControlText(int id) override {
    std::lock_guard lock(mutex_);
    // operator[] adds an empty string for an id that was never set, so an unknown control reads as
    // empty text. This read can therefore change the map and needs the lock as much as a write
    // does.
    return texts_[id];
  }
  void EnableControl(int, bool) override {}
  void SetProgressPos(int) override {}
  void AddPort(const std::string& n) override {
    std::lock_guard lock(mutex_);
    ports_.push_back(n);
  }
  int PortCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(ports_.size());
  }
  std::string PortText(int i) override {
    std::lock_guard lock(mutex_);
    // An index outside the list gives an empty name. SelectPort stores its index unchecked, so the
    // range test has to be here.
    return i >= 0 && i < static_cast<int>(ports_.size()) ? ports_[i] : std::string();
  }
  void SelectPort(int i) override {
    std::lock_guard lock(mutex_);
    selected_ = i;
  }
  int SelectedPort() override {
    std::lock_guard lock(mutex_);
    return selected_;
  }
  void ShowError(const std::string&) override {}
  std::optional<std::string> ChooseFirmwareFile(const std::string&) override {
    return std::nullopt;
  }

 private:
  // Guards the three fields below, since workers and the front end's thread can both call the
  // surface.
  std::mutex mutex_;
  std::map<int, std::string> texts_;
  std::vector<std::string> ports_;
  // Negative means no selection; ClosePort and OnOpenPort test for that before they ask for a
  // port's text.
  int selected_ = -1;
};

// Sorts a system error into a problem the front ends can tell apart. The raw code and its text
// travel along, so a kOther failure still says what happened. The caller adds the reason.
ev::PortOpenFailed PortFailure(const std::string& name, std::uint32_t error) {
  ev::PortOpenFailed f;
  f.name = name;
  f.systemError = error;
  f.systemText = platform::SystemErrorText(error);
  switch (platform::ClassifyOpenError(error)) {
    case platform::OpenErrorKind::kNotFound:
      f.problem = ev::PortProblem::kNotFound;
      break;
    case platform::OpenErrorKind::kPermission:
      f.problem = ev::PortProblem::kPermission;
      break;
    case platform::OpenErrorKind::kBusy:
      f.problem = ev::PortProblem::kBusy;
      break;
    case platform::OpenErrorKind::kNotSerial:
      f.problem = ev::PortProblem::kNotSerial;
      break;
    default:
      f.problem = ev::PortProblem::kOther;
      break;
  }
  return f;
}

}  // namespace

// Acts as the engine's host and as the observer of its events, so commands, timer expiries and the
// engine itself publish along one path.
class Controller::Impl : public EngineHost, public UpdateObserver {
 public:
  // A null front selects the headless form. Members are built in their declaration order, not in
  // the order of this list. The timer callback uses engine, which is built after timers, so it
  // must not run before construction ends; the threads start later, in StartWorkers.
  Impl(ControlSurface* front, ControllerOptions options)
      : headless(front == nullptr),
        ownSurface(headless ? std::make_unique<HeadlessSurface>() : nullptr),
        surface(front ? *front : *ownSurface),
        renderer(surface),
        options(std::move(options)),
        image(std::make_unique<FirmwareImage>([this](const ImageError& e) {
          // Loads run under imageMutex; their reasons are published after it.
          loadErrors.push_back(e);
        })),
        timers(UtcMillisWithinHour,
               [this](std::uint32_t bit) {
                 // The engine drops the update before TimedOut goes out, so observers hear of the
                 // timeout after the engine has been told. Other timer bits are only published.
                 if (bit == TMR_FW_BURN) engine.Abandon();
                 Publish(ev::TimedOut{bit});
               }),
        tx([this](std::uint32_t n, const std::uint8_t* d) { return link.WriteComPort(n, d); }),
        engine(ring, parser, timers, tx, *this, *this, image->buffer,
               [this] {
                 std::lock_guard lock(imageMutex);
                 // A failed load reports size 0 whatever info holds, matching the refusal in
                 // CheckStart.
                 return image->LastLoadFailed() ? 0u : image->info.size;
               }),
        receiver(link, ring, parser, [this] { engine.Wake(); }),
        timerThread(timers) {
    // In this body the plain name options means the constructor's parameter, which has been moved
    // from; this-> reaches the member that holds the values.
    if (headless) this->options.useSettings = false;
    image->ReadEveryFileAsRaw(this->options.imageAsRaw);
    link.SetReadIntervalOverride(this->options.readIntervalMs);
  }

  // The threads use the members, so they must be joined before any member is destroyed. After an
  // earlier Shutdown this call does nothing.
  ~Impl() override { Shutdown(); }

  // --- UpdateObserver: every event goes to the window's rendering (when
  // there is a window) and then to the front end's observers ---
  void OnUpdateEvent(const UpdateEvent& e) override {
    if (const auto* info = std::get_if<ev::ExecuteInformation>(&e)) {
      // The text is stored before the event is passed on, so an observer that calls ExecuteText
      // already gets the new one. The lock ends with this block because ExecuteText takes the same
      // mutex, which is not recursive.
      std::lock_guard lock(execMutex);
      execText = info->text;
    }
    if (!headless) renderer.OnUpdateEvent(e);
    observers.OnUpdateEvent(e);
  }
  void Publish(const UpdateEvent& e) { OnUpdateEvent(e); }

  // --- EngineHost ---
  void OnSwConnect() override {
    // The window's SW Connect command, also run at the execute information.
    // The headless controller switches DFU mode only when told to.
    if (headless) return;
    // The button's caption serves as the state: while it reads "SW Connect" the frame switches DFU
    // on, and with any other caption it switches DFU off.
    tx.SendDfuSwitchFrame(surface.GetControlText(IDC_BTN_SW_CONNECT) == "SW Connect");
  }
  bool PortHandleValid() override { return link.IsOpen(); }
  bool PrepareForUpdate() override;
  void SendErase() override {
    Publish(ev::StartAccepted{});
    // The engine is told before the frame leaves, because the device's reply could reach the
    // protocol thread before SendEraseFrame returns.
    engine.NoteEraseSent();
    tx.SendEraseFrame();
    Publish(ev::EraseStarted{});
    timers.ArmBurnTimer(kEraseGuardMs);
  }

  // --- settings ---
  std::filesystem::path SettingsPath() const {
    // A path given in the options wins. Otherwise settingsDir is used, which OnInitDialog fills
    // in, so callers check useSettings first.
    if (!options.settingsPath.empty()) return options.settingsPath;
    return SettingsFilePath(settingsDir);
  }

  // Lets threads that are already started work or pause; it neither creates nor ends them.
  void RunWorkers(bool run) {
    timerThread.SetRun(run);
    receiver.SetRun(run);
    engine.SetRun(run);
  }

  void StartWorkers() {
    // Makes repeated calls harmless, so OpenPort can call this each time. Shutdown leaves the flag
    // set, so a controller that was shut down does not start its threads again.
    if (workersStarted) return;
    timerThread.Start();
    receiver.Start();
    engine.Start();
    workersStarted = true;
  }

  void Shutdown() {
    // Held through the joins, so a second caller returns only when the workers have ended. A
    // worker must not call this, as it would wait for itself.
    std::lock_guard lock(shutdownMutex);
    if (shutDown) return;
    shutDown = true;
    engine.Stop();
    receiver.Stop();
    timerThread.Stop();
    // Closed last, because the receive thread reads from the link and the engine writes to it
    // through tx.
    link.CloseHandle();
  }

  // Loads `path` into the image, publishing the outcome and the figures.
  bool LoadImage(const std::string& path, bool reload) {
    std::vector<ImageError> errors;
    ImageInfo loaded;
    bool ok = false;
    {
      std::lock_guard lock(imageMutex);
      loadErrors.clear();
      // Cleared first so that the previous file's size and checksum do not outlive a load that
      // fails before setting its own.
      image->info.size = 0;
      image->info.checksum = 0;
      ok = image->LoadFirmwareImage(PathFromUtf8(path), image->info);
      // The copy lets the figures be measured and published after the lock is released, and they
      // still describe this load if another thread loads again meanwhile.
      loaded = image->info;
      errors.swap(loadErrors);
    }
    // Errors go out before ImageShown, so an observer knows the reasons by the time it sees loaded
    // as false.
    for (const ImageError& e : errors) Publish(ev::ImageLoadFailed{e});
    const ImageFigures f = image->MeasureImage(loaded);
    ev::ImageShown shown;
    shown.loaded = ok;
    shown.reload = reload;
    shown.size = f.size;
    shown.checksum = f.checksum;
    shown.tooBig = f.tooBig;
    Publish(shown);
    return ok;
  }

  std::string FirmwarePath() const {
    std::lock_guard lock(imageMutex);
    return m_strFirmwarePath;
  }
  void SetFirmwarePath(const std::string& path) {
    std::lock_guard lock(imageMutex);
    m_strFirmwarePath = path;
  }

  bool OpenPortNamed(const std::string& name);
  void ClosePort();
  bool OpenFirmwareChosen(const std::string& path);
  bool SelectLastPort();
  // The Start command's checks of the image; the window then erases at once,
  // the headless controller through the engine (RequestErase).
  StartOutcome CheckStart();

  // Declared ahead of ownSurface and surface, whose initialisers depend on it.
  const bool headless;
  std::unique_ptr<HeadlessSurface> ownSurface;
  ColourTrackingSurface surface;
  WindowRenderer renderer;
  UpdateEvents observers;
  ControllerOptions options;

  std::unique_ptr<FirmwareImage> image;  // 128 KiB: kept off the stack
  // The order from here on is a dependency order: tx writes through link, engine takes references
  // to the members above it, and the two threads use those in turn. Destruction runs backwards, so
  // users go before what they use.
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
  // imageMutex keeps them apart. It is never held while publishing: the
  // window's rendering of an event from the protocol thread waits for the
  // window's thread.
  mutable std::mutex imageMutex;
  std::vector<ImageError> loadErrors;  // guarded by imageMutex
  std::string m_strFirmwarePath;       // guarded by imageMutex
  std::string m_strChosenPath;
  // The port name last read from or compared with the settings; ClosePort uses it to avoid writing
  // an unchanged name.
  std::string m_strLastPort;
  bool workersStarted = false;

  std::mutex execMutex;
  std::string execText;

  std::mutex shutdownMutex;
  bool shutDown = false;
};

// Reloads the image once the device has identified itself, so changes made to the file since it
// was chosen are picked up. False means that the file is gone, in which case the old image stays
// in memory, or that the load failed.
bool Controller::Impl::PrepareForUpdate() {
  // Comes before the reload, so the figures LoadImage publishes are worked out with the device's
  // limits in place.
  image->SetDeviceLimits();
  Publish(ev::UpdateReady{});
  const std::string path = FirmwarePath();
  if (!NamesExistingFile(path)) {
    Publish(ev::ImageReloadSkipped{});
    return false;
  }
  Publish(ev::FirmwarePathShown{path});
  return LoadImage(path, true);
}

void Controller::Impl::ClosePort() {
  // The workers stop issuing reads before the handle goes, whichever command
  // closes the port, so a read failing on the closed handle never re-opens it.
  RunWorkers(false);
  if (link.IsOpen()) {
    const int sel = surface.SelectedPort();
    const std::string selected = sel >= 0 ? surface.PortText(sel) : std::string();
    // The name remembered is the list's current selection. Case is ignored, so "com3" against a
    // stored "COM3" writes nothing.
    if (!EqualIgnoringCase(selected, m_strLastPort)) {
      if (options.useSettings) AppSettings::WriteLastPort(SettingsPath(), selected);
      m_strLastPort = selected;
    }
  }
  link.CloseHandle();
  RunWorkers(false);
  // Lowered after the handle is closed and before the event, so an observer of PortClosed finds
  // PortOpen() false.
  link.m_bPortOpen.store(false);
  Publish(ev::PortClosed{});
}

bool Controller::Impl::OpenFirmwareChosen(const std::string& path) {
  m_strChosenPath = path;
  Publish(ev::FirmwarePathShown{m_strChosenPath});
  const bool ok = LoadImage(m_strChosenPath, false);
  // The path is kept even when the load failed, so the stored path matches the file shown;
  // CheckStart still refuses the failed image.
  if (!EqualIgnoringCase(m_strChosenPath, FirmwarePath())) {
    if (options.useSettings) AppSettings::WriteFirmwarePath(SettingsPath(), m_strChosenPath);
    SetFirmwarePath(m_strChosenPath);
  }
  return ok;
}

bool Controller::Impl::OpenPortNamed(const std::string& name) {
  Publish(ev::PortOpening{name});
  link.SetPortName(name);
  // The name is read back from the link, and that form is the one opened, traced and published.
  const std::string chosen = link.PortName();
  TraceLine("Opening " + chosen, 1, 1);
  if (link.OpenComPort(chosen)) {
    // Done before the workers run, so a request left over from an earlier connection is not
    // carried out on this one.
    engine.ForgetRequests();
    RunWorkers(true);
    // Raised before PortOpened is published, so an observer that asks PortOpen() gets true.
    link.m_bPortOpen.store(true);
    Publish(ev::PortOpened{chosen});
    return true;
  }
  TraceLine("Connect fail!", 1, 1);
  ev::PortOpenFailed failure = PortFailure(chosen, link.m_dwOpenError.load());
  failure.reason = link.OpenRefusal();
  Publish(failure);
  return false;
}

StartOutcome Controller::Impl::CheckStart() {
  std::string path;
  std::uint32_t size = 0;
  bool loadFailed = false;
  {
    // All three values are copied under one lock so that they belong to the same load; the events
    // below are published after it is released.
    std::lock_guard lock(imageMutex);
    path = m_strFirmwarePath;
    size = image->info.size;
    loadFailed = image->LastLoadFailed();
  }
  // An image whose last load failed is no image: its buffer may hold part
  // of a file.
  if (!NamesExistingFile(path) || size == 0 || loadFailed) {
    Publish(ev::StartRefused{ev::StartProblem::kNoImage, size, image->UsableApromSpace()});
    return StartOutcome::kNoImage;
  }
  // An exact fit is allowed: with 65536 bytes usable, an image of 65536 passes and one of 65537 is
  // refused.
  if (size > image->UsableApromSpace()) {
    Publish(ev::StartRefused{ev::StartProblem::kTooBig, size, image->UsableApromSpace()});
    return StartOutcome::kTooBig;
  }
  // The window's Start: a device that reported a nonzero system mode takes
  // no blocks, so it is not erased either. (The headless controller's
  // engine makes the same check once the bytes already received are read.)
  if (const std::uint8_t mode = parser.g_sysMode.load(); !headless && mode != 0) {
    Publish(ev::EraseRefused{mode});
    return StartOutcome::kSystemMode;
  }
  if (headless) {
    // This only hands the erase to the engine. StartUpdate can thus return kStarted and an
    // EraseRefused event still follow.
    engine.RequestErase();
  } else {
    SendErase();
  }
  return StartOutcome::kStarted;
}

// Selects the remembered port if it is listed, comparing names exactly. Without a match the first
// entry stays selected and m_strLastPort stays empty, so closing a port later saves its name as a
// new one.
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
    : impl_(std::make_unique<Impl>(&surface, std::move(options))) {}

Controller::Controller(ControllerOptions options)
    : impl_(std::make_unique<Impl>(nullptr, std::move(options))) {}

Controller::~Controller() {
  Shutdown();
}

void Controller::OnInitDialog() {
  Impl& d = *impl_;
  d.image->SetApromReserved(0);
  d.m_strLastPort.clear();
  if (!d.options.useSettings) return;
  if (d.options.settingsPath.empty()) {
    const auto dir = SettingsDirectory();
    if (!dir) {
      // Turned off for the whole run, so later commands do not build a settings path from an empty
      // settingsDir.
      d.options.useSettings = false;
      return;
    }
    d.settingsDir = *dir;
  }
  const std::string path = AppSettings::ReadFirmwarePath(d.SettingsPath());
  if (!NamesExistingFile(path)) {
    d.Publish(ev::RememberedFileMissing{});
    return;
  }
  d.SetFirmwarePath(path);
  std::vector<ImageError> errors;
  {
    // Follows LoadImage's steps but publishes only the errors, not ImageShown. The result is not
    // needed here, since CheckStart asks the image whether its last load failed.
    std::lock_guard lock(d.imageMutex);
    d.loadErrors.clear();
    d.image->info.size = 0;
    d.image->info.checksum = 0;
    d.image->LoadFirmwareImage(PathFromUtf8(path), d.image->info);
    errors.swap(d.loadErrors);
  }
  for (const ImageError& e : errors) d.Publish(ev::ImageLoadFailed{e});
}

void Controller::OnShowWindow() {
  Impl& d = *impl_;
  if (d.workersStarted) return;  // the first show only
  d.Publish(ev::WindowShown{d.FirmwarePath()});

  platform::PortScanOptions scan;
  scan.sysfsRoot = d.options.sysfsRoot;
  scan.extraPorts = d.options.extraPorts;
  const auto ports = platform::EnumComPorts(scan);
  for (const auto& p : ports) d.surface.AddPort(p.name);
  if (ports.empty()) {
    TraceLine("Failed to list COM ports", 1, 1);
  } else {
    d.surface.SelectPort(0);
  }
  d.Publish(ev::PortsListed{static_cast<int>(ports.size())});
  // Needs the filled list, because it searches the surface's entries; it may replace the selection
  // of entry 0 made above.
  d.SelectLastPort();

  d.Publish(ev::ControlsReset{});
  // Started last, so events from the workers find the port list and the controls already set up.
  d.StartWorkers();
}

// One command serves both ways: it closes an open port, and otherwise opens the selected one.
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
    d.Publish(ev::NoPortToOpen{});
    return;
  }
  d.OpenPortNamed(d.surface.PortText(sel));
}

void Controller::OnSwConnect() {
  impl_->OnSwConnect();
}

void Controller::OnStart() {
  Impl& d = *impl_;
  // The path is taken from the file field as it reads now; PrepareForUpdate later reloads the
  // image from it.
  d.SetFirmwarePath(d.surface.GetControlText(IDC_EDIT_FILE));
  d.CheckStart();
}

void Controller::OnOpenFirmware() {
  Impl& d = *impl_;
  const std::string current = d.FirmwarePath();
  // Either kind of separator counts, and it stays in the result: "/home/u/fw.bin" gives
  // "/home/u/", while a bare "fw.bin" gives an empty folder.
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

void Controller::AddObserver(UpdateObserver& observer) {
  impl_->observers.Add(observer);
}

bool Controller::OpenPort(const std::string& name) {
  Impl& d = *impl_;
  d.StartWorkers();
  // There is a single link, so an open port is closed first, with its usual PortClosed event.
  if (d.link.m_bPortOpen.load()) d.ClosePort();
  return d.OpenPortNamed(name);
}

void Controller::SwitchDfu(bool on) {
  impl_->tx.SendDfuSwitchFrame(on);
}

StartOutcome Controller::StartUpdate() {
  return impl_->CheckStart();
}

int Controller::StatusColor() const {
  return impl_->surface.m_nStatusColor.load();
}
bool Controller::ImageTooBig() const {
  return impl_->image->ImageTooBig();
}
bool Controller::PortOpen() const {
  return impl_->link.m_bPortOpen.load();
}
ImageSummary Controller::Image() const {
  std::lock_guard lock(impl_->imageMutex);
  const ImageInfo& i = impl_->image->info;
  return {i.kind, i.startAddress, i.size, i.checksum};
}
// Changes the bytes in memory only, not the file, so a later load replaces them.
bool Controller::OverwriteImage(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(impl_->imageMutex);
  FirmwareImage& image = *impl_->image;
  const std::uint32_t size = std::min(image.info.size, IMAGE_BUFFER_SIZE);
  // The sum is made in 64 bits because it could wrap in 32: offset 4294967295 plus 2 bytes would
  // become 1 and pass the test.
  if (std::uint64_t{offset} + bytes.size() > size) return false;
  std::copy(bytes.begin(), bytes.end(), image.buffer.begin() + offset);
  image.info.checksum = ImageChecksum(image.buffer.data(), image.info.size);
  return true;
}
std::vector<std::uint8_t> Controller::ImageBytes() const {
  std::lock_guard lock(impl_->imageMutex);
  const auto& buffer = impl_->image->buffer;
  // Limited to the buffer's length, since an iterator past its end would be undefined behaviour.
  const std::size_t n = std::min<std::size_t>(impl_->image->info.size, buffer.size());
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n);
}
std::string Controller::FirmwarePath() const {
  return impl_->FirmwarePath();
}
std::string Controller::ExecuteText() const {
  std::lock_guard lock(impl_->execMutex);
  return impl_->execText;
}
std::uint32_t Controller::BytesSent() const {
  return impl_->engine.NextOffset();
}
std::uint32_t Controller::BlocksSent() const {
  return impl_->engine.BlocksSent();
}

}  // namespace brevant
