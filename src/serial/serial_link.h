#pragma once
// The serial link to the device: opens a port by name and configures it at
// 115200 baud 8N1, reads under the read-interval rule, writes with a bounded
// wait, and closes the handle.
//
// A read that fails because the device failed or vanished re-opens the port
// by the chosen name (PortName()) without the operator's involvement; a port
// opened while the Open port command holds it open (OpenedByCommand()) gets
// the short read interval.
// While re-opens keep failing, attempts are at least kReopenPause apart, and
// the pause ends at once on Close(), WakeReader() or InterruptReads().
// After Close() no re-open happens until the next OpenComPort().
//
// A network port name ("tcp://HOST:PORT", "rfc2217://HOST:PORT") opens a
// connection to a serial server instead of a local device; a connection
// that ends fails reads as a vanished device does and takes the same re-open
// path, each attempt bounded by the connect time-out, unless the failure's
// listener (SetReadFailureListener) keeps the port closed.
//
// Reads and writes say what the device said (platform::ReadResult and
// platform::WriteStatus), so that a read that failed and a write that did not
// go out reach whoever acts on them with their kind.
//
// Threads: ReadComPort runs on the receive thread only; WriteComPort on the
// window thread and the protocol thread (one write at a time, so
// frames never interleave); OpenComPort and Close on the window thread,
// OpenComPort also on the receive thread for the re-open. Close ends a
// pending read or write at once and closes the descriptor only after the
// reader and writer have let go of it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/serial_device.h"

namespace brevant {

class SerialLink {
 public:
  // The most bytes one ReadComPort takes.
  static constexpr std::size_t kReadMax = 128;
  static constexpr int kReadIntervalMs = 200;
  static constexpr int kReopenReadIntervalMs = 20;
  static constexpr std::chrono::milliseconds kWriteTimeout{5000};
  static constexpr std::chrono::milliseconds kReopenPause{50};

  // Opens a device path; tests substitute a fake device here.
  using DeviceFactory = std::function<platform::SerialOpenResult(const std::string& devicePath)>;

  explicit SerialLink(DeviceFactory factory = platform::OpenSerialDevice);
  // Closes the handle. Stop the threads that use the link first.
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Closes an open handle (no purge), opens the port `name` (ttyUSB0 or an
  // absolute path), configures it and purges both directions. Read interval:
  // the override when set, else kReopenReadIntervalMs while
  // OpenedByCommand(), else kReadIntervalMs. On failure records
  // LastOpenError(), traces,
  // leaves the handle invalid and returns false.
  bool OpenComPort(std::string name);

  // Receive thread only. Reads at most kReadMax bytes (and at most
  // into.size()) into the start of `into`:
  //   - kComplete: `count` bytes (at least one) arrived;
  //   - kAborted: the read was closed or interrupted, or there was no open
  //     handle to read (a re-open failed, or the port was closed);
  //   - kFailed: the device failed or vanished (then it is re-opened, unless
  //     the failure's listener keeps it closed); `error` is the system code.
  // Nothing but the first `count` bytes of `into` is written.
  platform::ReadResult ReadComPort(std::span<std::uint8_t> into);

  // Writes one whole frame: kComplete when the driver took every byte;
  // kTimedOut when it did not within the write time-out (the output side is
  // then purged); kFailed when the device refused it or there is no open
  // handle; kAborted when the port was closed during the write.
  platform::WriteStatus WriteComPort(std::span<const std::uint8_t> frame);

  // Received bytes the port holds that no read has taken (none without an
  // open handle), and the wait of at most `timeout` until what was written
  // has left the host: false without an open handle or when the output did
  // not drain in time (SerialDevice).
  std::size_t InputWaiting() const;
  bool DrainOutput(std::chrono::milliseconds timeout);

  // The handle part of closing the port: ends a pending read (and write) at
  // once, waits until they have let go, purges both directions and closes;
  // the handle becomes invalid. Also stops any re-open until the next
  // OpenComPort. Safe without an open handle. Returns whether one was open.
  bool Close();

  // Whether the handle is valid.
  bool IsOpen() const;

  // Told on the receive thread of every read that fails (the device failed
  // or vanished, a network connection ended) with the system code and the
  // server's refusal (SerialDevice::ServerRefusal), before any re-open;
  // returns whether to re-open. False keeps the port closed until the next
  // OpenComPort. Set before the receive thread starts.
  using ReadFailureListener =
      std::function<bool(std::uint32_t systemError, const std::string& serverRefusal)>;
  void SetReadFailureListener(ReadFailureListener listener) { readFailed_ = std::move(listener); }

  // The port chosen by the operator, used by the re-open.
  void SetPortName(std::string name);
  std::string PortName() const;

  // A fixed read interval for every open (the command line uses 0); empty
  // restores the rule above. Applies at once to an open port.
  void SetReadIntervalOverride(std::optional<int> ms);

  // The bound on a write (kWriteTimeout unless changed, e.g. by tests).
  void SetWriteTimeout(std::chrono::milliseconds timeout);

  // Ends a pause between re-open attempts at once, without re-opening.
  void WakeReader();

  // Ends a pending ReadComPort at once, and makes every later one return 0
  // without touching the port, until ResumeReads(). For stopping the
  // receive thread.
  void InterruptReads();
  void ResumeReads();

  // Set by the Open port command after a successful open, cleared by closing.
  void SetOpenedByCommand(bool opened) { openedByCommand_.store(opened); }
  bool OpenedByCommand() const { return openedByCommand_.load(); }
  // The system error code of the last failed open.
  std::uint32_t LastOpenError() const;
  // Why the last failed open refused a path that opened (empty otherwise).
  std::string OpenRefusal() const;

 private:
  using Device = std::shared_ptr<platform::SerialDevice>;

  Device Current() const;
  Device TakeDevice();
  bool OpenLocked(const std::string& name);
  void ReopenAfterFailure();
  // Waits up to `d` unless woken; true when the whole time passed.
  bool Pause(std::chrono::steady_clock::duration d, std::uint64_t epoch);
  std::uint64_t Epoch() const;

  const DeviceFactory factory_;     // opens a device path
  ReadFailureListener readFailed_;  // told of each failed read; set before the receive thread

  mutable std::mutex deviceMutex_;  // guards device_ and the interrupt hand-over to it
  Device device_;                   // the open device; empty while the handle is invalid

  std::mutex openMutex_;  // held by one open, re-open or close at a time

  // What the operator chose and what the last open said; guarded by
  // settingsMutex_, which is never held across a call into the device.
  mutable std::mutex settingsMutex_;
  std::string portName_;             // the port the re-open opens
  std::string refusal_;              // why the last open refused a path that opened; else empty
  std::uint32_t lastOpenError_ = 0;  // the system error code of the last failed open
  int readIntervalOverride_ = -1;    // the fixed read interval in ms; -1: none
  int openedIntervalMs_ = kReadIntervalMs;  // the rule's read interval at the last open

  // Held by one write at a time, so that frames never interleave.
  std::mutex writeMutex_;
  std::chrono::milliseconds writeTimeout_ = kWriteTimeout;  // the bound on a write; writeMutex_

  std::atomic<bool> ownerClosed_{true};       // closed on purpose: no re-open until OpenComPort
  std::atomic<bool> openedByCommand_{false};  // the Open port command holds the port open
  std::atomic<bool> interrupted_{false};      // reads are interrupted until ResumeReads

  // The pause between re-open attempts ends when wakeEpoch_ moves.
  mutable std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  std::uint64_t wakeEpoch_ = 0;  // counts WakeReader calls; guarded by wakeMutex_
  // Receive thread only: when the last re-open was attempted.
  std::optional<std::chrono::steady_clock::time_point> lastReopen_;
};

}  // namespace brevant
