// A serial port behind a serial server, reached over TCP on Winsock: the
// socket's side of the session (serial_server_session.h), the waits of a
// pending read, and the open that connects (tcp_connect.h) and greets. The
// same behaviour and bounds as the POSIX backend
// (posix/network_serial_device.cpp).
//
// A read with no byte stays pending like a serial read; a dead connection
// ends it through TCP keep-alive probes or the retransmission bound on
// unacknowledged data (win32/tcp_connect.cpp). Close() and InterruptReads()
// end a pending read at once through events, as on a COM port. A connection
// the server closed or reset makes reads fail, which sends the serial link
// down its re-open path.
//
// How the waits work: the socket reports "readable", "writable" and
// "closed" on one manual-reset event (WSAEventSelect). A receiver takes the
// socket's news, which resets it, right before each receive; Winsock sets it
// again while data remains or when more arrives, so no waiter misses data.
// Once the news or a receive says that the connection has ended, a second
// event stays set so that every later wait ends at once. A sender that finds
// no room waits for it with select(), in slices of kSendWaitSlice so that a
// close is noticed within one slice.

// The session first: windows.h defines some of the codec's constant names as
// macros.
#include "platform/serial_server_session.h"
#include "platform/win32/socket_wait.h"
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_users.h"
#include "platform/network_port_name.h"
#include "platform/serial_device.h"
#include "platform/tcp_connect.h"

namespace brevant::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSendWaitSlice{50};

std::uint32_t Code(int error) {
  return static_cast<std::uint32_t>(error != 0 ? error : WSAECONNRESET);
}

// What ended a wait of the device.
enum class Woke { kSocket, kClosed, kInterrupted, kTimedOut };

class NetworkSerialDevice final : public SerialDevice, private ServerConnection {
 public:
  NetworkSerialDevice(const NetworkPortAddress& address, SOCKET socket, HANDLE socketEvent,
                      HANDLE closeEvent, HANDLE interruptEvent, HANDLE endedEvent)
      : socket_(socket),
        socketEvent_(socketEvent),
        closeEvent_(closeEvent),
        interruptEvent_(interruptEvent),
        endedEvent_(endedEvent),
        session_(address, *this) {}

  ~NetworkSerialDevice() override { Close(false); }

  bool Greet() { return session_.Greet(); }

  int Configure(int readIntervalMs) override {
    DeviceUsers::Use use(users_);
    intervalMs_.store(readIntervalMs);
    if (use) session_.SetUpLine();
    return SERIAL_BAUD_RATE;
  }

  std::vector<std::string> TakeNotes() override { return session_.TakeNotes(); }

  void SetReadInterval(int readIntervalMs) override { intervalMs_.store(readIntervalMs); }

  void Purge(bool input, bool output) override {
    DeviceUsers::Use use(users_);
    if (use) session_.Purge(input, output);
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t max) override {
    DeviceUsers::Use use(users_);
    if (!use) return Aborted();
    if (const std::size_t held = session_.TakeHeld(buffer, max); held > 0) return Complete(held);
    std::size_t got = 0;
    Clock::time_point quietUntil{};
    for (;;) {
      DWORD timeout = INFINITE;
      if (got > 0) {
        timeout = MillisLeft(quietUntil);
        if (timeout == 0) return Complete(got);
      }
      const Woke woke = Wait(true, timeout);
      if (woke == Woke::kTimedOut) return Complete(got);
      if (woke != Woke::kSocket) return got > 0 ? Complete(got) : Aborted();
      const Received received = session_.Receive(buffer + got, max - got);
      if (received.error != 0) {
        // The server closed or reset the connection: the port is gone.
        return got > 0 ? Complete(got) : ReadResult{ReadStatus::kFailed, 0, Code(received.error)};
      }
      if (received.count == 0) continue;  // only Telnet commands, or nothing yet
      got += received.count;
      if (got >= max) return Complete(got);
      const int interval = intervalMs_.load();
      if (interval <= 0) return Complete(got);
      quietUntil = Clock::now() + std::chrono::milliseconds(interval);
    }
  }

  WriteStatus Write(const std::uint8_t* data, std::size_t length,
                    std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return WriteStatus::kAborted;
    return session_.Write(data, length, Clock::now() + timeout);
  }

  std::string ServerRefusal() override { return session_.ServerRefusal(); }

  void InterruptReads() override {
    users_.IfOpen([this] { ::SetEvent(interruptEvent_); });
  }

  void ResumeReads() override {
    users_.IfOpen([this] { ::ResetEvent(interruptEvent_); });
  }

  void Close(bool purge) override {
    if (!users_.CloseAndWait([this] { ::SetEvent(closeEvent_); })) return;
    session_.Close(purge);
    ::shutdown(socket_, SD_BOTH);
    ::closesocket(socket_);
    for (HANDLE event : {socketEvent_, closeEvent_, interruptEvent_, endedEvent_}) {
      ::CloseHandle(event);
    }
  }

 private:
  static ReadResult Complete(std::size_t n) { return {ReadStatus::kComplete, n, 0}; }
  static ReadResult Aborted() { return {ReadStatus::kAborted, 0, ERROR_OPERATION_ABORTED}; }

  // Waits until the socket may have something to say (data, its end), the
  // device is closed, reads are interrupted (when `interruptible`), or
  // `timeout` milliseconds pass.
  Woke Wait(bool interruptible, DWORD timeout) {
    // The first event set in this order wins: a close or an interrupt ends
    // a read even while data keeps coming.
    HANDLE events[4];
    DWORD count = 0;
    events[count++] = closeEvent_;
    if (interruptible) events[count++] = interruptEvent_;
    events[count++] = endedEvent_;
    events[count++] = socketEvent_;
    const DWORD woke = ::WaitForMultipleObjects(count, events, FALSE, timeout);
    if (woke == WAIT_TIMEOUT) return Woke::kTimedOut;
    if (woke == WAIT_FAILED || woke == WAIT_OBJECT_0) return Woke::kClosed;
    if (interruptible && woke == WAIT_OBJECT_0 + 1) return Woke::kInterrupted;
    return Woke::kSocket;
  }

  // Sends every byte, waiting for room until `deadline`.
  WriteStatus Send(const std::uint8_t* data, std::size_t length,
                   Clock::time_point deadline) override {
    std::size_t done = 0;
    while (done < length) {
      const int chunk = static_cast<int>(std::min<std::size_t>(length - done, 1 << 20));
      const int n = ::send(socket_, reinterpret_cast<const char*>(data + done), chunk, 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      const int e = n == SOCKET_ERROR ? ::WSAGetLastError() : WSAEWOULDBLOCK;
      if (e == WSAEINTR) continue;
      if (e != WSAEWOULDBLOCK) return WriteStatus::kFailed;
      const DWORD left = MillisLeft(deadline);
      if (left == 0) return WriteStatus::kTimedOut;
      if (::WaitForSingleObject(closeEvent_, 0) == WAIT_OBJECT_0) return WriteStatus::kAborted;
      if (::WaitForSingleObject(endedEvent_, 0) == WAIT_OBJECT_0) return WriteStatus::kFailed;
      const DWORD slice = std::min<DWORD>(left, static_cast<DWORD>(kSendWaitSlice.count()));
      bool failed = false;
      if (WaitWritable(socket_, slice, failed) == SOCKET_ERROR || failed) {
        return WriteStatus::kFailed;
      }
    }
    return WriteStatus::kComplete;
  }

  bool WaitReadable(Clock::time_point deadline) override {
    return Wait(false, MillisLeft(deadline)) == Woke::kSocket;
  }

  // Once the connection has ended, every later receive and wait says so at
  // once.
  Received ReceiveNow(std::uint8_t* data, std::size_t max) override {
    if (endedError_ != 0) return {0, endedError_};
    // Takes the socket's news and resets its event. The news of the
    // connection's end comes once, possibly while data is still to be read:
    // it is kept in endedEvent_ so that waits go on ending until a receive
    // has taken the rest and seen the end itself.
    WSANETWORKEVENTS news{};
    if (::WSAEnumNetworkEvents(socket_, socketEvent_, &news) == 0 &&
        (news.lNetworkEvents & FD_CLOSE) != 0) {
      ::SetEvent(endedEvent_);
    }
    const int want = static_cast<int>(std::min<std::size_t>(max, 1 << 20));
    const int n = ::recv(socket_, reinterpret_cast<char*>(data), want, 0);
    if (n == 0) return End(WSAECONNRESET);
    if (n == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      if (e != WSAEWOULDBLOCK && e != WSAEINTR) return End(e);
      return {};
    }
    return {static_cast<std::size_t>(n), 0};
  }

  Received End(int error) {
    endedError_ = error;
    ::SetEvent(endedEvent_);
    return {0, error};
  }

  const SOCKET socket_;
  const HANDLE socketEvent_;     // manual reset: readable, writable or closed
  const HANDLE closeEvent_;      // manual reset: set once Close() has begun
  const HANDLE interruptEvent_;  // manual reset: set while reads are interrupted
  const HANDLE endedEvent_;      // manual reset: set once the connection has ended
  std::atomic<int> intervalMs_{200};
  int endedError_ = 0;  // why the connection ended; 0 while it lasts (receives never overlap)
  SerialServerSession session_;
  DeviceUsers users_;
};

}  // namespace

SerialOpenResult OpenNetworkSerialDevice(const std::string& portName) {
  const std::optional<NetworkPortAddress> address = ParseNetworkPortName(portName);
  if (!address) return {nullptr, ERROR_INVALID_PARAMETER, {}};
  const TcpConnectResult connection = ConnectTcp(*address);
  if (!connection.connected) return {nullptr, connection.error, connection.reason};
  const SOCKET s = static_cast<SOCKET>(connection.socket);

  HANDLE events[4] = {};
  for (HANDLE& event : events) event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool made = std::all_of(std::begin(events), std::end(events),
                                [](HANDLE event) { return event != nullptr; });
  if (!made || ::WSAEventSelect(s, events[0], FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    const DWORD eventError = made ? static_cast<DWORD>(::WSAGetLastError()) : ::GetLastError();
    for (HANDLE event : events) {
      if (event != nullptr) ::CloseHandle(event);
    }
    ::closesocket(s);
    return {nullptr, eventError, {}};
  }
  auto device = std::make_shared<NetworkSerialDevice>(*address, s, events[0], events[1], events[2],
                                                      events[3]);
  if (!device->Greet()) return {nullptr, static_cast<std::uint32_t>(WSAECONNRESET), {}};
  return {std::move(device), 0, {}};
}

}  // namespace brevant::platform
