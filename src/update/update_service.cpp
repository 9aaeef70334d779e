/*
 * Joins the port, the protocol, the timers and the firmware image into one service and tells the
 * observers what happens. Received bytes pass from the link through a ring to the protocol, whose
 * frames go back out through the transmitter. The public methods mostly forward to Impl, which
 * owns all the parts. Loads and the firmware path are guarded by imageMutex, which is released
 * before events are published. Observers must be added before StartWorkers or the first OpenPort,
 * since OpenPort starts the workers itself.
 */
#include "update/update_service.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "image/firmware_image.h"
#include "platform/network_port_name.h"
#include "platform/system_error.h"
#include "protocol/soft_timers.h"
#include "serial/protocol_thread.h"
#include "serial/receive_thread.h"
#include "serial/rx_ring.h"
#include "serial/serial_link.h"
#include "serial/timer_thread.h"
#include "serial/transmitter.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"
#include "update/firmware_path.h"
#include "update/image_check.h"

namespace brevant {

// Owns the parts and ties them together with callbacks. Members are built in the order they are
// declared, and the protocol, the receiver and the timer thread are handed parts declared before
// them, so that order must be kept. Some callbacks name members built later, as the timers' one
// names `protocol`; they must not run before construction ends, which is why the workers are
// started by a separate call.
class UpdateService::Impl {
 public:
  explicit Impl(ServiceOptions options)
      : publishFrames(options.publishFrames),
        image(std::make_unique<FirmwareImage>([this](const ImageError& e) {
          // Loads run under imageMutex; their reasons are published after it.
          loadErrors.push_back(e);
        })),
        timers(UtcMillisWithinHour,
               [this](std::uint32_t bit) {
                 // The transfer is abandoned before the event goes out, so an observer that reacts
                 // to the timeout does not find it still running.
                 if (bit == TMR_FW_BURN) protocol.Abandon();
                 Publish(ev::TimedOut{bit});
               }),
        tx([this](std::span<const std::uint8_t> frame) {
          // The bytes are copied because the span only borrows them. Publishing comes before the
          // write, so a trace shows the frame even when the write fails.
          if (publishFrames) {
            Publish(ev::FrameSent{std::vector<std::uint8_t>(frame.begin(), frame.end()),
                                  std::chrono::steady_clock::now()});
          }
          return link.WriteComPort(frame);
        }),
        protocol(ring, timers, tx,
                 {[this] { return link.IsOpen(); }, [this] { ReloadImage(); },
                  [this](const MachineEvent& e) { Publish(ToUpdateEvent(e)); }, options.guards,
                  FrameTap(options), [this] { return link.InputWaiting(); },
                  [this](std::chrono::milliseconds bound) { return link.DrainOutput(bound); }}),
        receiver(link, ring, [this] { return protocol.OnData(); }),
        timerThread(timers) {
    image->ReadEveryFileAsRaw(options.imageAsRaw);
    reloadOnAnnouncement = options.reloadOnAnnouncement;
    link.SetReadIntervalOverride(options.readIntervalMs);
    // The result tells the link whether to open the port again. `reopen` is captured by value
    // because `options` ends with the constructor, while the listener lives on.
    link.SetReadFailureListener([this, reopen = options.reopenEndedConnection](
                                    std::uint32_t error, const std::string& refusal) {
      const auto address = platform::ParseNetworkPortName(link.PortName());
      if (!address) return true;  // a local port: re-opened by name
      Publish(ev::ConnectionClosed{platform::NetworkEndpointText(*address), error, refusal});
      return reopen;
    });
  }

  ~Impl() { Shutdown(); }

  // Called while `protocol` is being constructed, so it may use only its argument and capture
  // `this`. When frames are not published it returns an empty function, and no frame is copied for
  // an event.
  std::function<void(std::vector<std::uint8_t>)> FrameTap(const ServiceOptions& options) {
    if (!options.publishFrames) return {};
    return [this](std::vector<std::uint8_t> frame) {
      Publish(ev::FrameReceived{std::move(frame), std::chrono::steady_clock::now()});
    };
  }

  void Publish(const UpdateEvent& e) {
    // The text is stored before the observers run, so one that calls ExecuteText in response gets
    // the new text. The inner scope ends the lock first; otherwise that call would lock the same
    // mutex twice on one thread.
    if (const auto* info = std::get_if<ev::ExecuteInformation>(&e)) {
      std::lock_guard lock(execMutex);
      execText = info->text;
    }
    observers.OnUpdateEvent(e);
  }

  void RunWorkers(bool run) {
    timerThread.SetRun(run);
    receiver.SetRun(run);
    protocol.SetRun(run);
  }

  void StartWorkers() {
    // OpenPort calls this each time, and only the first call starts threads. The flag has no lock,
    // so StartWorkers and OpenPort belong on one thread.
    if (workersStarted) return;
    timerThread.Start();
    receiver.Start();
    protocol.Start();
    workersStarted = true;
  }

  void Shutdown() {
    // The lock is held until everything has stopped, so a second caller returns only when the
    // first is done. An explicit Shutdown and both destructors can all arrive here; the flag lets
    // the body run once. The link is closed last because the workers use it.
    std::lock_guard lock(shutdownMutex);
    if (shutDown) return;
    shutDown = true;
    protocol.Stop();
    receiver.Stop();
    timerThread.Stop();
    link.Close();
  }

  // Loads `path` into the image; the reasons of a failure are published.
  bool LoadInto(const std::string& path, ImageInfo& loaded) {
    std::vector<ImageError> errors;
    bool ok = false;
    {
      std::lock_guard lock(imageMutex);
      // The loader's callback appends to loadErrors during the load. The list is cleared first and
      // swapped out under the same lock, so the errors published below belong to this load alone.
      loadErrors.clear();
      ok = image->LoadFirmwareImage(PathFromUtf8(path));
      loaded = image->Info();
      errors.swap(loadErrors);
    }
    for (const ImageError& e : errors) Publish(ev::ImageLoadFailed{e});
    return ok;
  }

  // Loads `path`, then publishes the figures of what the buffer holds.
  bool LoadAndShow(const std::string& path, bool reload) {
    ImageInfo loaded;
    const bool ok = LoadInto(path, loaded);
    // Measured after a failed load too: observers first get each ImageLoadFailed, then one
    // ImageShown with `loaded` false.
    const ImageMeasurement f = image->MeasureImage(loaded);
    ev::ImageShown shown;
    shown.loaded = ok;
    shown.reload = reload;
    shown.size = f.size;
    shown.checksum = f.checksum;
    shown.tooBig = f.tooBig;
    Publish(shown);
    return ok;
  }

  // The device is ready for an update (protocol thread): its limits, and
  // the image reloaded from the firmware path.
  void ReloadImage() {
    // The limits are set before UpdateReady, because that event tells the front ends that Start
    // can be used.
    image->SetDeviceLimits();
    Publish(ev::UpdateReady{});
    if (!reloadOnAnnouncement) return;
    // A copy of the path is taken and the lock released again, since LoadInto locks imageMutex
    // itself and the mutex is not recursive.
    const std::string path = FirmwarePath();
    if (!NamesExistingFile(path)) {
      Publish(ev::ImageReloadSkipped{});
      return;
    }
    Publish(ev::FirmwarePathShown{path});
    LoadAndShow(path, true);
  }

  std::string FirmwarePath() const {
    std::lock_guard lock(imageMutex);
    return firmwarePath;
  }
  void SetFirmwarePath(const std::string& path) {
    std::lock_guard lock(imageMutex);
    firmwarePath = path;
  }

  bool OpenPortNamed(const std::string& name) {
    Publish(ev::PortOpening{name});
    link.SetPortName(name);
    // Read back from the link, so that the trace, the open and the events all use the same form of
    // the name.
    const std::string chosen = link.PortName();
    TraceLine("Opening " + chosen);
    if (link.OpenComPort(chosen)) {
      // Requests from an earlier connection are dropped before the workers run, so that none of
      // them is carried out on the new port.
      protocol.ForgetRequests();
      RunWorkers(true);
      link.SetOpenedByCommand(true);
      Publish(ev::PortOpened{chosen});
      return true;
    }
    TraceLine("Connect fail!");
    const std::uint32_t error = link.LastOpenError();
    ev::PortOpenFailed failure;
    failure.name = chosen;
    failure.systemError = error;
    failure.systemText = platform::SystemErrorText(error);
    failure.problem = platform::ClassifyOpenError(error);
    failure.reason = link.OpenRefusal();
    Publish(failure);
    return false;
  }

  void ClosePort() {
    // The workers stop issuing reads before the handle goes, so a read
    // failing on the closed handle never re-opens it.
    RunWorkers(false);
    link.Close();
    RunWorkers(false);
    link.SetOpenedByCommand(false);
    Publish(ev::PortClosed{});
  }

  // What the board gets: the image at its addresses from APROM's first.
  ImageSnapshot Snapshot() const {
    std::lock_guard lock(imageMutex);
    return ImageSnapshot(image->PlacedBytes());
  }

  StartOutcome StartUpdate() {
    std::string path;
    std::uint32_t size = 0;
    bool loadFailed = false;
    ImagePlacement placement;
    std::int32_t kind = kImageRaw;
    {
      // Everything the checks need is copied under one lock, so path, size, kind and placement
      // describe the same load. The refusals can then be published without holding it.
      std::lock_guard lock(imageMutex);
      path = firmwarePath;
      size = image->Info().size;
      kind = image->Info().kind;
      loadFailed = image->LastLoadFailed();
      placement = image->Placement();
    }
    // An image whose last load failed is no image: its buffer may hold part
    // of a file.
    if (!NamesExistingFile(path) || size == 0 || loadFailed) {
      Publish(ev::StartRefused{ev::StartProblem::kNoImage, size, image->UsableApromSpace()});
      return StartOutcome::kNoImage;
    }
    if (size > image->UsableApromSpace()) {
      Publish(ev::StartRefused{ev::StartProblem::kTooBig, size, image->UsableApromSpace()});
      return StartOutcome::kTooBig;
    }
    // A file's addresses are the board's: data outside APROM are never
    // moved into it.
    if (kind != kImageRaw && !placement.fits) {
      Publish(ev::StartRefused{ev::StartProblem::kOutsideAprom, size, image->UsableApromSpace(),
                               placement.outside});
      return StartOutcome::kOutsideAprom;
    }
    // No announcement is named here, unlike in the overload that takes a snapshot. kStarted means
    // only that the request was handed over; how the update goes is told by events.
    protocol.RequestErase(Snapshot(), std::nullopt);
    return StartOutcome::kStarted;
  }

  const bool publishFrames;  // set before the workers exist
  UpdateEvents observers;
  std::unique_ptr<FirmwareImage> image;  // 128 KiB: kept off the stack
  SerialLink link;
  RxRing ring;
  SoftTimers timers;
  Transmitter tx;
  ProtocolThread protocol;
  ReceiveThread receiver;
  TimerThread timerThread;
  bool workersStarted = false;
  bool reloadOnAnnouncement = true;

  // The firmware path and the image it names are used on the front end's
  // thread (start-up, Open F/W, Start) and on the protocol thread (the
  // reload after the execute information, the image size at the erase
  // acknowledgement). imageMutex keeps them apart. It is never held while
  // publishing: the window's rendering of an event from the protocol thread
  // waits for the window's thread.
  mutable std::mutex imageMutex;
  std::vector<ImageError> loadErrors;  // guarded by imageMutex
  std::string firmwarePath;            // guarded by imageMutex

  // Guards execText, which is written on the publishing thread and read by ExecuteText's caller.
  mutable std::mutex execMutex;
  std::string execText;

  std::mutex shutdownMutex;
  bool shutDown = false;
};

UpdateService::UpdateService(ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

UpdateService::~UpdateService() {
  Shutdown();
}

void UpdateService::AddObserver(UpdateObserver& observer) {
  impl_->observers.Add(observer);
}
void UpdateService::StartWorkers() {
  impl_->StartWorkers();
}
void UpdateService::Shutdown() {
  if (impl_) impl_->Shutdown();
}

bool UpdateService::OpenPort(const std::string& name) {
  Impl& d = *impl_;
  d.StartWorkers();
  // A port opened earlier is closed first, so observers see PortClosed before the new PortOpening.
  // If the new open then fails, the old port stays closed.
  if (d.link.OpenedByCommand()) d.ClosePort();
  return d.OpenPortNamed(name);
}
void UpdateService::ClosePort() {
  impl_->ClosePort();
}
bool UpdateService::PortOpen() const {
  // This flag is set by a successful OpenPort and cleared by ClosePort, whereas PortHandleValid
  // asks the link about its handle, so the two need not agree.
  return impl_->link.OpenedByCommand();
}
bool UpdateService::PortHandleValid() const {
  return impl_->link.IsOpen();
}

platform::WriteStatus UpdateService::SwitchDfu(bool on) {
  // Goes straight to the transmitter on the caller's thread, without a request to the protocol.
  return impl_->tx.SendDfuSwitchFrame(on);
}

bool UpdateService::LoadFirmware(const std::string& path) {
  Impl& d = *impl_;
  d.Publish(ev::FirmwarePathShown{path});
  const bool ok = d.LoadAndShow(path, false);
  // The path is remembered even when the load failed; StartUpdate then refuses because of the
  // failed load, not for want of a path.
  if (!SamePathIgnoringCase(path, d.FirmwarePath())) d.SetFirmwarePath(path);
  return ok;
}
bool UpdateService::LoadRememberedFirmware(const std::string& path) {
  Impl& d = *impl_;
  // Stored before the load and whatever its result. Only load failures are published on this
  // route, neither the path nor the image's figures.
  d.SetFirmwarePath(path);
  ImageInfo loaded;
  return d.LoadInto(path, loaded);
}
std::string UpdateService::FirmwarePath() const {
  return impl_->FirmwarePath();
}
void UpdateService::SetFirmwarePath(const std::string& path) {
  impl_->SetFirmwarePath(path);
}

StartOutcome UpdateService::StartUpdate() {
  return impl_->StartUpdate();
}

StartOutcome UpdateService::StartUpdate(ImageSnapshot image, std::uint32_t announcement) {
  // Only the caller's snapshot is checked; the firmware path and the loaded image play no part, so
  // the limit reported is the whole APROM.
  if (image.Empty()) {
    impl_->Publish(ev::StartRefused{ev::StartProblem::kNoImage, 0, FirmwareImage::APROM_SIZE});
    return StartOutcome::kNoImage;
  }
  if (!FitsDevice(image)) {
    impl_->Publish(
        ev::StartRefused{ev::StartProblem::kTooBig, image.Size(), FirmwareImage::APROM_SIZE});
    return StartOutcome::kTooBig;
  }
  impl_->protocol.RequestErase(std::move(image), announcement);
  return StartOutcome::kStarted;
}

bool UpdateService::ImageTooBig() const {
  return impl_->image->ImageTooBig();
}
ImageSummary UpdateService::Image() const {
  // The figures are copied under the lock, so that all four come from the same load even if the
  // protocol thread reloads the image.
  std::lock_guard lock(impl_->imageMutex);
  const ImageInfo& i = impl_->image->Info();
  return {i.kind, i.startAddress, i.size, i.checksum};
}
ImageSnapshot UpdateService::Snapshot() const {
  return impl_->Snapshot();
}
std::string UpdateService::ExecuteText() const {
  std::lock_guard lock(impl_->execMutex);
  return impl_->execText;
}
std::uint32_t UpdateService::BytesSent() const {
  return impl_->protocol.NextOffset();
}
std::uint32_t UpdateService::BlocksSent() const {
  return impl_->protocol.BlocksSent();
}

}  // namespace brevant
