#include "platform/serial_device.h"
#include "platform/device_users.h"
#include "platform/network_port_name.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win32/utf16.h"

namespace brevant::platform {
namespace {

// Driver queue sizes asked for at configuration.
constexpr DWORD kInputQueueBytes = 1024;
constexpr DWORD kOutputQueueBytes = 128;

// How long to hold off after a read that the driver ended without any byte
// and without an error, before reading again: keeps a driver that keeps
// doing so from spinning the reading thread.
constexpr DWORD kEmptyReadPauseMs = 10;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (*this) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

Handle NewEvent(bool manualReset) {
  return Handle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

bool IsSet(HANDLE event) {
  return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// The events a device waits on besides its I/O.
struct DeviceEvents {
  Handle read;       // manual reset: the pending read's completion
  Handle write;      // manual reset: the pending write's completion
  Handle close;      // manual reset: set once Close() has begun
  Handle interrupt;  // manual reset: set while reads are interrupted
  Handle retime;     // auto reset: the read interval changed

  bool ok() const { return read && write && close && interrupt && retime; }
};

class Win32SerialDevice final : public SerialDevice {
 public:
  Win32SerialDevice(HANDLE port, DeviceEvents events) : port_(port), events_(std::move(events)) {}

  ~Win32SerialDevice() override { Close(false); }

  int Configure(int readIntervalMs) override {
    DeviceUsers::Use use(users_);
    intervalMs_.store(std::max(readIntervalMs, 0));
    if (!use) return SERIAL_BAUD_RATE;
    // Start from what the driver reports and change only the link's own
    // settings; a failed read-back leaves a zeroed record to fill in.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port_, &dcb)) {
      dcb = DCB{};
      dcb.DCBlength = sizeof dcb;
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    // A virtual port may refuse the modem-line part; that is no failure of
    // the link, and nothing here is reported.
    ::SetCommState(port_, &dcb);
    ::SetCommMask(port_, EV_RXCHAR | EV_TXEMPTY);
    ::SetupComm(port_, kInputQueueBytes, kOutputQueueBytes);
    ApplyTimeouts(intervalMs_.load());
    return static_cast<int>(dcb.BaudRate);
  }

  void SetReadInterval(int readIntervalMs) override {
    intervalMs_.store(std::max(readIntervalMs, 0));
    DeviceUsers::Use use(users_);
    if (!use) return;
    ApplyTimeouts(intervalMs_.load());
    // A pending read took its time-outs when it began: have it start over.
    ::SetEvent(events_.retime.get());
  }

  void Purge(bool input, bool output) override {
    DeviceUsers::Use use(users_);
    if (!use) return;
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags != 0) ::PurgeComm(port_, flags);
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t max) override {
    DeviceUsers::Use use(users_);
    if (!use) return Aborted();
    if (max == 0) return {ReadStatus::kComplete, 0, 0};
    std::lock_guard reading(readMutex_);
    const DWORD capacity = static_cast<DWORD>(std::min<std::size_t>(max, MAXDWORD));
    for (;;) {
      if (IsSet(events_.interrupt.get())) return Aborted();
      const int interval = intervalMs_.load();
      ClearErrors();
      // With a read interval the driver ends the read by itself. Without
      // one the read asks for one byte, which ends it as soon as a byte is
      // there; the rest already queued is then taken at once.
      const Io io = ReadOnce(buffer, interval > 0 ? capacity : 1, true);
      if (io.wake == Wake::kDone) {
        if (!io.ok) {
          if (io.count > 0) return Complete(io.count);
          // A read the driver ended by its time-out without any byte is
          // an empty read, not a failure.
          if (io.error == ERROR_TIMEOUT) continue;
          if (io.error == ERROR_OPERATION_ABORTED) return Aborted();
          return {ReadStatus::kFailed, 0, io.error};
        }
        if (io.count == 0) {
          HoldOff();
          continue;
        }
        std::size_t got = io.count;
        if (interval <= 0 && got < capacity) got += ReadQueued(buffer + got, capacity - got);
        return Complete(got);
      }
      // Closed, interrupted or retimed: what already arrived is delivered.
      if (io.count > 0) return Complete(io.count);
      if (io.wake == Wake::kRetimed) continue;
      return Aborted();
    }
  }

  WriteStatus Write(const std::uint8_t* data, std::size_t length,
                    std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return WriteStatus::kAborted;
    if (length > MAXDWORD) return WriteStatus::kFailed;
    std::lock_guard writing(writeMutex_);
    ClearErrors();
    OVERLAPPED ov{};
    ov.hEvent = events_.write.get();
    ::ResetEvent(ov.hEvent);
    const DWORD size = static_cast<DWORD>(length);
    if (!::WriteFile(port_, data, size, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
      return WriteStatus::kFailed;
    }
    const HANDLE waits[] = {events_.write.get(), events_.close.get()};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, WaitMillis(timeout));
    DWORD written = 0;
    if (woke == WAIT_OBJECT_0) {
      const BOOL ok = ::GetOverlappedResult(port_, &ov, &written, TRUE);
      return ok && written == size ? WriteStatus::kComplete : WriteStatus::kFailed;
    }
    // The record lives on this stack: the write must be over before return.
    ::CancelIoEx(port_, &ov);
    ::GetOverlappedResult(port_, &ov, &written, TRUE);
    if (woke == WAIT_TIMEOUT) return WriteStatus::kTimedOut;
    if (woke == WAIT_OBJECT_0 + 1) return WriteStatus::kAborted;
    return WriteStatus::kFailed;
  }

  std::size_t InputWaiting() override {
    DeviceUsers::Use use(users_);
    COMSTAT stat{};
    DWORD errors = 0;
    if (!use || !::ClearCommError(port_, &errors, &stat)) return 0;
    return static_cast<std::size_t>(stat.cbInQue);
  }

  bool DrainOutput(std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return false;
    // The driver's output queue, read again after the wire time of what it
    // still holds: a block costs a wake or two.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      COMSTAT stat{};
      DWORD errors = 0;
      if (!::ClearCommError(port_, &errors, &stat)) return false;
      if (stat.cbOutQue == 0) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const long long wireMs =
          (static_cast<long long>(stat.cbOutQue) * 10 * 1000 + SERIAL_BAUD_RATE - 1) /
          SERIAL_BAUD_RATE;
      const DWORD wait =
          static_cast<DWORD>(std::min<long long>(left.count(), std::max(1LL, wireMs)));
      if (::WaitForSingleObject(events_.close.get(), wait) == WAIT_OBJECT_0) return false;
    }
  }

  void InterruptReads() override {
    users_.IfOpen([this] { ::SetEvent(events_.interrupt.get()); });
  }

  void ResumeReads() override {
    users_.IfOpen([this] { ::ResetEvent(events_.interrupt.get()); });
  }

  void Close(bool purge) override {
    if (!users_.CloseAndWait([this] { ::SetEvent(events_.close.get()); })) return;
    if (purge) {
      ::PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    ::CloseHandle(port_);
  }

 private:
  enum class Wake { kDone, kClosed, kInterrupted, kRetimed };
  struct Io {
    Wake wake = Wake::kDone;
    bool ok = false;
    DWORD count = 0;
    DWORD error = 0;
  };

  static ReadResult Complete(std::size_t n) { return {ReadStatus::kComplete, n, 0}; }
  static ReadResult Aborted() { return {ReadStatus::kAborted, 0, ERROR_OPERATION_ABORTED}; }

  static DWORD WaitMillis(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    if (ms <= 0) return 0;
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  }

  // A read interval completes a read once a byte has arrived and the line
  // stays quiet that long; without one (interval 0) no time-out applies and
  // a read completes when every byte asked for has arrived. No total
  // time-out either way: with no byte a read stays pending.
  void ApplyTimeouts(int intervalMs) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = static_cast<DWORD>(std::max(intervalMs, 0));
    ::SetCommTimeouts(port_, &timeouts);
  }

  void ClearErrors() {
    DWORD errors = 0;
    COMSTAT status{};
    ::ClearCommError(port_, &errors, &status);
  }

  void HoldOff() {
    const HANDLE waits[] = {events_.close.get(), events_.interrupt.get(), events_.retime.get()};
    ::WaitForMultipleObjects(3, waits, FALSE, kEmptyReadPauseMs);
  }

  // Starts one read of `length` bytes and waits for its end, or for a
  // close, an interrupt or (when `retimeWakes`) a new read interval; those
  // cancel the read. Returns once the read is over, with what it got.
  Io ReadOnce(std::uint8_t* buffer, DWORD length, bool retimeWakes) {
    OVERLAPPED ov{};
    ov.hEvent = events_.read.get();
    ::ResetEvent(ov.hEvent);
    Io io;
    if (!::ReadFile(port_, buffer, length, nullptr, &ov)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        io.error = error;
        return io;
      }
      const HANDLE waits[] = {events_.read.get(), events_.close.get(), events_.interrupt.get(),
                              events_.retime.get()};
      const DWORD woke = ::WaitForMultipleObjects(retimeWakes ? 4 : 3, waits, FALSE, INFINITE);
      switch (woke) {
        case WAIT_OBJECT_0:
          break;
        case WAIT_OBJECT_0 + 1:
          io.wake = Wake::kClosed;
          break;
        case WAIT_OBJECT_0 + 2:
          io.wake = Wake::kInterrupted;
          break;
        case WAIT_OBJECT_0 + 3:
          io.wake = Wake::kRetimed;
          break;
        default:
          io.wake = Wake::kClosed;
          break;
      }
      if (io.wake != Wake::kDone) ::CancelIoEx(port_, &ov);
    }
    io.ok = ::GetOverlappedResult(port_, &ov, &io.count, TRUE) != FALSE;
    if (!io.ok) io.error = ::GetLastError();
    return io;
  }

  // Takes up to `max` bytes that the driver has already received.
  std::size_t ReadQueued(std::uint8_t* buffer, DWORD max) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_, &errors, &status) || status.cbInQue == 0) return 0;
    const Io io = ReadOnce(buffer, std::min(status.cbInQue, max), false);
    return io.count;
  }

  const HANDLE port_;
  const DeviceEvents events_;
  std::atomic<int> intervalMs_{200};

  std::mutex readMutex_;   // one read at a time: they share the read event
  std::mutex writeMutex_;  // one write at a time: they share the write event

  DeviceUsers users_;
};

}  // namespace

SerialOpenResult OpenLocalSerialDevice(const std::string& devicePath) {
  const std::wstring path = WideFromUtf8(devicePath);
  // Read and write, not shared, no security attributes, the device must
  // exist, overlapped I/O, no template.
  const HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return {nullptr, ::GetLastError(), {}};
  // Only a character device is a COM port: frames written into a disk file
  // would destroy it.
  if (::GetFileType(port) != FILE_TYPE_CHAR) {
    ::CloseHandle(port);
    return {nullptr, ERROR_NOT_SUPPORTED,
            devicePath + " is not a serial port: it is not a character device"};
  }
  DeviceEvents events{NewEvent(true), NewEvent(true), NewEvent(true), NewEvent(true),
                      NewEvent(false)};
  if (!events.ok()) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(port);
    return {nullptr, error, {}};
  }
  return {std::make_shared<Win32SerialDevice>(port, std::move(events)), 0, {}};
}

std::string SerialDevicePath(const std::string& portName) {
  // A name that already is a device path ("\\.\COM3", "\\?\...") stays.
  if (portName.rfind("\\\\", 0) == 0) return portName;
  if (IsNetworkPortName(portName)) return portName;
  return "\\\\.\\" + portName;
}

}  // namespace brevant::platform
