#pragma once
// What the serial link asks of the operating system for one open serial
// device: the link's line settings, reads under the read-interval rule,
// writes with a bounded wait, purging, and a close that ends a pending read.
//
// Backends, chosen by the port name (serial_device_open.cpp):
//   - posix/serial_device.cpp: termios, with poll() on the port and eventfds
//     for close and interrupt (Linux), reading through the POSIX read loop
//     (posix/fd_reader.h);
//   - win32/serial_device.cpp: overlapped I/O on a COM handle, with events
//     for close, interrupt and a changed read interval (Windows);
//   - posix/network_serial_device.cpp: a serial port behind a serial server,
//     "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (network_port_name.h), on a
//     TCP socket with the same eventfds and read loop;
//     win32/network_serial_device.cpp: the same on Winsock, with events.
//     Both connect through tcp_connect.h (one file per OS) and leave the
//     session with the server (raw, or Telnet with the COM-PORT-OPTION) to
//     the portable serial_server_session.h;
//   - tests/serial/fake_serial_device.h: a scripted fake for the link's tests.
//
// A device object is shared by the threads that read, write and close it.
// Close() may run while another thread is inside Read() or Write(): it wakes
// them, waits until they have let go of the descriptor, and only then
// releases it. After Close() every call fails at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brevant::platform {

inline constexpr int SERIAL_BAUD_RATE = 115200;

enum class ReadStatus {
  kComplete,  // `count` bytes (at least one) are at the start of the buffer
  kFailed,    // the device failed or vanished (USB adapter pulled); `error` is the system code
  kAborted,   // closed or interrupted before any byte arrived; `error` is the system code
};

struct ReadResult {
  ReadStatus status = ReadStatus::kFailed;
  std::size_t count = 0;
  std::uint32_t error = 0;
};

enum class WriteStatus {
  kComplete,  // every byte was handed to the driver
  kFailed,    // the device refused the bytes
  kTimedOut,  // the driver did not take every byte within the bound
  kAborted,   // closed during the write
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // 115200 baud, 8 data bits, no parity, one stop bit, raw binary transfer,
  // modem status lines ignored, DTR held off; every other line setting stays
  // as the driver reports it. Sets the read interval. Returns the baud rate
  // that was set. Failures of the individual settings are not reported.
  virtual int Configure(int readIntervalMs) = 0;

  // Remarks for the diagnostic trace gathered since the last call (what the
  // configuration could not do, what a server answered); each call hands
  // them over once.
  virtual std::vector<std::string> TakeNotes() { return {}; }

  // Changes the read interval, also for a read already pending.
  virtual void SetReadInterval(int readIntervalMs) = 0;

  // Discards what is queued in the driver in the chosen directions.
  virtual void Purge(bool input, bool output) = 0;

  // Reads up to `max` bytes into `buffer`. Completes when `max` bytes have
  // arrived, or once at least one byte has arrived and no further byte
  // follows within the read interval (interval 0: as soon as a byte is
  // there). With no byte it stays pending until the device fails, Close()
  // runs, or reads are interrupted.
  virtual ReadResult Read(std::uint8_t* buffer, std::size_t max) = 0;

  // Hands `length` bytes to the driver, waiting at most `timeout` for room.
  virtual WriteStatus Write(const std::uint8_t* data, std::size_t length,
                            std::chrono::milliseconds timeout) = 0;

  // Received bytes the driver holds that no Read has taken yet. A device
  // that cannot tell (a network port, where the server's codec stands
  // between) says none.
  virtual std::size_t InputWaiting() { return 0; }

  // Waits at most `timeout` until every byte written has left the host (a
  // local port: the driver's output queue is empty). False when it did not
  // in time, or the device failed or was closed. A device that cannot tell
  // (a network port: the server's line is out of sight) counts its written
  // bytes gone once they were handed over.
  virtual bool DrainOutput(std::chrono::milliseconds timeout) {
    (void)timeout;
    return true;
  }

  // A network port whose connection ended: the line the serial server sent
  // before it closed the connection when that line refused it ("Port already
  // in use": another client has the port); empty otherwise.
  virtual std::string ServerRefusal() { return {}; }

  // Ends a pending read at once, and every later read, until ResumeReads().
  virtual void InterruptReads() = 0;
  virtual void ResumeReads() = 0;

  // Wakes a pending read or write, waits until they have let go, purges both
  // directions when `purge` is set, and releases the descriptor.
  virtual void Close(bool purge) = 0;
};

struct SerialOpenResult {
  std::shared_ptr<SerialDevice> device;  // empty when the device could not be opened
  std::uint32_t error = 0;               // the system error code of a failed open
  std::string reason;                    // why a path that opened was refused; empty otherwise
};

// Opens the device for reading and writing, not shared with other openers,
// without becoming the controlling terminal. No configuration yet. A network
// port name (IsNetworkPortName) goes to OpenNetworkSerialDevice, every other
// path to OpenLocalSerialDevice, which refuses a path that is no serial
// device (a regular file, /dev/null; on Windows anything but a character
// device) before a byte is written to it.
SerialOpenResult OpenSerialDevice(const std::string& devicePath);

// The local serial device at `devicePath`.
SerialOpenResult OpenLocalSerialDevice(const std::string& devicePath);

// Connects to the serial server named by a network port name, waiting at
// most kNetworkConnectTimeout. A name that does not parse fails with the
// system's "invalid argument" code, a host that cannot be resolved with its
// "no such device or address" code.
// The name's resolution counts against the same bound. Nothing more is
// awaited: a serial server that answers the connection with "Port already in
// use" (ser2net, another client has the port) and closes it is told at the
// first read that fails (SerialDevice::ServerRefusal).
inline constexpr std::chrono::milliseconds kNetworkConnectTimeout{3000};
SerialOpenResult OpenNetworkSerialDevice(const std::string& portName);

// Ends every network open under way, and makes every later one fail, at once
// with the system's "cancelled" code (the command line's Ctrl-C). Any thread.
void CancelNetworkOpens();

// The device path of a listed port name: "/dev/" + name, or the name itself
// when it is already an absolute path or a network port name; on Windows
// "\\.\" + name (COM3 -> \\.\COM3), or the name itself when it already
// starts with "\\" or is a network port name.
std::string SerialDevicePath(const std::string& portName);

}  // namespace brevant::platform
