// A serial port behind a serial server, reached over TCP on Winsock:
// "tcp://HOST:PORT" passes the byte stream as it is, "rfc2217://HOST:PORT"
// runs a Telnet session with the COM-PORT-OPTION (Rfc2217Codec) so that the
// line settings and purges reach the server's port. The same behaviour and
// bounds as the POSIX backend (posix/network_serial_device.cpp).
//
// Who owns which wait: connecting is bounded by NETWORK_CONNECT_TIMEOUT;
// the server's agreement to the COM-PORT-OPTION and its answer to an input
// purge by SERVER_ANSWER_TIMEOUT; a write by its caller's bound. A read with
// no byte stays pending like a serial read; a dead connection ends it
// through TCP keep-alive probes (about KEEPALIVE_IDLE_MS + KEEPALIVE_COUNT *
// KEEPALIVE_INTERVAL_MS) or the retransmission bound on unacknowledged data.
// Close() and InterruptReads() end a pending read at once through events,
// as on a COM port. A connection the server closed or reset makes reads
// fail, which sends the serial link down its re-open path.
//
// How the waits work: the socket reports "readable", "writable" and
// "closed" on one manual-reset event (WSAEventSelect). A receiver takes the
// socket's news, which resets it, right before each receive; Winsock sets it
// again while data remains or when more arrives, so no waiter misses data.
// Once the news or a receive says that the connection has ended, a second
// event stays set so that every later wait ends at once. A sender that finds
// no room waits for it with select(), in slices of SEND_WAIT_SLICE so that a
// close is noticed within one slice.

// The codec first: windows.h defines some of its constant names as macros.
#include "platform/rfc2217_codec.h"
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_users.h"
#include "platform/network_port_name.h"
#include "platform/serial_device.h"

namespace brevant::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::chrono::milliseconds SERVER_ANSWER_TIMEOUT{1000};
constexpr std::chrono::milliseconds SEND_WAIT_SLICE{50};
constexpr ULONG KEEPALIVE_IDLE_MS = 5000;
constexpr ULONG KEEPALIVE_INTERVAL_MS = 2000;
constexpr DWORD KEEPALIVE_COUNT = 3;
constexpr DWORD MAX_RETRANSMIT_S = 10;
// Socket options of Windows 10 that older headers do not name.
constexpr int TCP_KEEPCNT_OPTION = 16;
constexpr int TCP_MAXRT_OPTION = 5;

// Winsock is started once for the process and left running: sockets may be
// open until the process ends.
bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// before it; 0 when it has passed.
DWORD MillisLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<DWORD>(ms);
}

std::uint32_t Code(int error) {
  return static_cast<std::uint32_t>(error != 0 ? error : WSAECONNRESET);
}

std::string Endpoint(const NetworkPortAddress& a) {
  const bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

// What ended a wait of the device.
enum class Woke { Socket, Closed, Interrupted, TimedOut };

class NetworkSerialDevice final : public SerialDevice {
 public:
  NetworkSerialDevice(NetworkPortAddress address, SOCKET socket, HANDLE socketEvent,
                      HANDLE closeEvent, HANDLE interruptEvent, HANDLE endedEvent)
      : address_(std::move(address)),
        telnet_(address_.scheme == NetworkScheme::Rfc2217),
        socket_(socket),
        socketEvent_(socketEvent),
        closeEvent_(closeEvent),
        interruptEvent_(interruptEvent),
        endedEvent_(endedEvent) {
    notes_.push_back("Connected to " + Endpoint(address_) +
                     (telnet_ ? " (Telnet, COM-PORT-OPTION)" : " (raw TCP)"));
  }

  ~NetworkSerialDevice() override { Close(false); }

  // Opens the Telnet session: offers and requests of the options.
  bool Greet() {
    if (!telnet_) return true;
    Bytes greeting;
    {
      std::lock_guard lock(codecMutex_);
      greeting = codec_.Greeting();
    }
    return SendAll(greeting, Clock::now() + SERVER_ANSWER_TIMEOUT) == WriteStatus::Complete;
  }

  int Configure(int readIntervalMs) override {
    DeviceUsers::Use use(users_);
    intervalMs_.store(readIntervalMs);
    if (!use || !telnet_) return SERIAL_BAUD_RATE;
    // The server may only be sent the line settings once it has agreed to
    // the COM-PORT-OPTION. What the device sends meanwhile is dropped: the
    // open purges it anyway.
    const bool agreed =
        AwaitServer([this] { return codec_.ComPortAgreed() || codec_.ComPortRefused(); });
    bool refused = false;
    Bytes settings;
    {
      std::lock_guard lock(codecMutex_);
      refused = !codec_.ComPortAgreed();
      settings = codec_.LineSettings(SERIAL_BAUD_RATE);
    }
    if (refused) {
      Note(agreed ? "The server refused the COM-PORT-OPTION; its line settings stay"
                  : "The server did not agree to the COM-PORT-OPTION in time; its line "
                    "settings stay");
      return SERIAL_BAUD_RATE;
    }
    SendAll(settings, Clock::now() + SERVER_ANSWER_TIMEOUT);
    return SERIAL_BAUD_RATE;
  }

  std::vector<std::string> TakeNotes() override {
    std::lock_guard lock(notesMutex_);
    return std::exchange(notes_, {});
  }

  void SetReadInterval(int readIntervalMs) override { intervalMs_.store(readIntervalMs); }

  void Purge(bool input, bool output) override {
    DeviceUsers::Use use(users_);
    if (!use || (!input && !output)) return;
    bool answered = false;  // the server answers the purge request
    std::uint32_t answersBefore = 0;
    if (telnet_) {
      Bytes request;
      {
        std::lock_guard lock(codecMutex_);
        answered = codec_.ComPortAgreed();
        request = codec_.PurgeRequest(input, output);
        answersBefore = codec_.PurgeAnswers();
        if (input) held_.clear();
      }
      if (answered &&
          SendAll(request, Clock::now() + SERVER_ANSWER_TIMEOUT) != WriteStatus::Complete) {
        return;
      }
    }
    if (!input) return;
    if (answered) {
      // What the device sent before the purge may still be on its way here:
      // drop it up to the server's answer, which follows it. Data after the
      // answer is kept for the next read.
      DropUntilPurgeAnswer(answersBefore);
    } else {
      DropWhatHasArrived();
    }
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t max) override {
    DeviceUsers::Use use(users_);
    if (!use) return Aborted();
    {
      // Data that came with the answer to a purge.
      std::lock_guard lock(codecMutex_);
      if (!held_.empty()) {
        const std::size_t n = std::min(max, held_.size());
        std::copy_n(held_.begin(), n, buffer);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        return Complete(n);
      }
    }
    std::size_t got = 0;
    Clock::time_point quietUntil{};
    for (;;) {
      DWORD timeout = INFINITE;
      if (got > 0) {
        timeout = MillisLeft(quietUntil);
        if (timeout == 0) return Complete(got);
      }
      const Woke woke = Wait(true, timeout);
      if (woke == Woke::TimedOut) return Complete(got);
      if (woke != Woke::Socket) return got > 0 ? Complete(got) : Aborted();
      int error = 0;
      bool took = false;
      const std::size_t n = Receive(buffer + got, max - got, error, took);
      if (error != 0) {
        // The server closed or reset the connection: the port is gone.
        return got > 0 ? Complete(got) : ReadResult{ReadStatus::Failed, 0, Code(error)};
      }
      if (n == 0) continue;  // only Telnet commands, or nothing yet
      got += n;
      if (got >= max) return Complete(got);
      const int interval = intervalMs_.load();
      if (interval <= 0) return Complete(got);
      quietUntil = Clock::now() + std::chrono::milliseconds(interval);
    }
  }

  WriteStatus Write(const std::uint8_t* data, std::size_t length,
                    std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return WriteStatus::Aborted;
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!telnet_) return SendAll(data, length, deadline);
    Bytes encoded;
    Rfc2217Codec::EncodeData(data, length, encoded);
    return SendAll(encoded, deadline);
  }

  void InterruptReads() override {
    users_.IfOpen([this] { ::SetEvent(interruptEvent_); });
  }

  void ResumeReads() override {
    users_.IfOpen([this] { ::ResetEvent(interruptEvent_); });
  }

  void Close(bool purge) override {
    if (!users_.CloseAndWait([this] { ::SetEvent(closeEvent_); })) return;
    if (purge && telnet_) {
      Bytes request;
      {
        std::lock_guard lock(codecMutex_);
        if (codec_.ComPortAgreed()) request = codec_.PurgeRequest(true, true);
      }
      // Best effort and without waiting (the socket does not block): the
      // connection ends right after.
      if (!request.empty()) {
        ::send(socket_, reinterpret_cast<const char*>(request.data()),
               static_cast<int>(request.size()), 0);
      }
    }
    ::shutdown(socket_, SD_BOTH);
    ::closesocket(socket_);
    for (HANDLE event : {socketEvent_, closeEvent_, interruptEvent_, endedEvent_}) {
      ::CloseHandle(event);
    }
  }

 private:
  static ReadResult Complete(std::size_t n) { return {ReadStatus::Complete, n, 0}; }
  static ReadResult Aborted() { return {ReadStatus::Aborted, 0, ERROR_OPERATION_ABORTED}; }

  void Note(std::string text) {
    std::lock_guard lock(notesMutex_);
    notes_.push_back(std::move(text));
  }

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
    if (woke == WAIT_TIMEOUT) return Woke::TimedOut;
    if (woke == WAIT_FAILED || woke == WAIT_OBJECT_0) return Woke::Closed;
    if (interruptible && woke == WAIT_OBJECT_0 + 1) return Woke::Interrupted;
    return Woke::Socket;
  }

  // Takes what the socket holds now, without waiting, and decodes it: at
  // most `max` data bytes into `data`. Answers owed to the server go out at
  // once. `error` becomes nonzero when the connection has ended, for good;
  // `took` tells whether any byte came off the socket.
  std::size_t Receive(std::uint8_t* data, std::size_t max, int& error, bool& took) {
    Bytes reply;
    std::size_t count = 0;
    took = false;
    {
      // One receive and its decoding at a time, so that the stream is
      // decoded in order whichever thread reads it.
      std::lock_guard lock(codecMutex_);
      if (endedError_ != 0) {
        error = endedError_;
        return 0;
      }
      std::uint8_t raw[512];
      // Decoding never makes more bytes than it takes.
      const int want = static_cast<int>(std::min(max, sizeof raw));
      // Takes the socket's news and resets its event. The news of the
      // connection's end comes once, possibly while data is still to be
      // read: it is kept in endedEvent_ so that waits go on ending until a
      // receive has taken the rest and seen the end itself.
      WSANETWORKEVENTS news{};
      if (::WSAEnumNetworkEvents(socket_, socketEvent_, &news) == 0 &&
          (news.lNetworkEvents & FD_CLOSE) != 0) {
        ::SetEvent(endedEvent_);
      }
      const int n = ::recv(socket_, reinterpret_cast<char*>(telnet_ ? raw : data), want, 0);
      if (n == 0) {
        End(WSAECONNRESET);
        error = endedError_;
        return 0;
      }
      if (n == SOCKET_ERROR) {
        const int e = ::WSAGetLastError();
        if (e != WSAEWOULDBLOCK && e != WSAEINTR) {
          End(e);
          error = e;
        }
        return 0;
      }
      took = true;
      if (!telnet_) return static_cast<std::size_t>(n);
      count = codec_.Decode(raw, static_cast<std::size_t>(n), data, reply);
    }
    if (!reply.empty()) SendAll(reply, Clock::now() + SERVER_ANSWER_TIMEOUT);
    return count;
  }

  // The connection has ended: every later receive and wait says so at once.
  // Called with codecMutex_ held.
  void End(int error) {
    endedError_ = error;
    ::SetEvent(endedEvent_);
  }

  void DropUntilPurgeAnswer(std::uint32_t answersBefore) {
    const Clock::time_point deadline = Clock::now() + SERVER_ANSWER_TIMEOUT;
    std::uint8_t scratch[512];
    for (;;) {
      if (Wait(false, MillisLeft(deadline)) != Woke::Socket) return;
      int error = 0;
      bool took = false;
      const std::size_t n = Receive(scratch, sizeof scratch, error, took);
      if (error != 0) return;
      std::lock_guard lock(codecMutex_);
      if (codec_.PurgeAnswers() == answersBefore) continue;
      const std::size_t at = codec_.PurgeAnswerAt().value_or(n);
      held_.assign(scratch + at, scratch + n);
      return;
    }
  }

  // Drops what has already arrived, without waiting for more.
  void DropWhatHasArrived() {
    std::uint8_t scratch[512];
    for (int round = 0; round < 64; ++round) {
      int error = 0;
      bool took = false;
      Receive(scratch, sizeof scratch, error, took);
      if (!took) return;
    }
  }

  // Reads and decodes until `done` holds, the connection ends, the device is
  // closed, or SERVER_ANSWER_TIMEOUT passes. Data bytes are dropped.
  template <class Done>
  bool AwaitServer(Done done) {
    const Clock::time_point deadline = Clock::now() + SERVER_ANSWER_TIMEOUT;
    std::uint8_t scratch[512];
    for (;;) {
      {
        std::lock_guard lock(codecMutex_);
        if (done()) return true;
      }
      if (Wait(false, MillisLeft(deadline)) != Woke::Socket) return false;
      int error = 0;
      bool took = false;
      Receive(scratch, sizeof scratch, error, took);
      if (error != 0) return false;
    }
  }

  WriteStatus SendAll(const Bytes& bytes, Clock::time_point deadline) {
    return SendAll(bytes.data(), bytes.size(), deadline);
  }

  // Sends every byte, one sender at a time so that a frame and a Telnet
  // answer never interleave, waiting for room until `deadline`.
  WriteStatus SendAll(const std::uint8_t* data, std::size_t length, Clock::time_point deadline) {
    std::lock_guard lock(sendMutex_);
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
      if (e != WSAEWOULDBLOCK) return WriteStatus::Failed;
      const DWORD left = MillisLeft(deadline);
      if (left == 0) return WriteStatus::TimedOut;
      if (::WaitForSingleObject(closeEvent_, 0) == WAIT_OBJECT_0) return WriteStatus::Aborted;
      if (::WaitForSingleObject(endedEvent_, 0) == WAIT_OBJECT_0) return WriteStatus::Failed;
      const DWORD slice = std::min<DWORD>(left, static_cast<DWORD>(SEND_WAIT_SLICE.count()));
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket_, &writable);
      FD_SET(socket_, &failed);
      timeval wait{static_cast<long>(slice / 1000), static_cast<long>(slice % 1000) * 1000};
      if (::select(0, nullptr, &writable, &failed, &wait) == SOCKET_ERROR) {
        return WriteStatus::Failed;
      }
      if (FD_ISSET(socket_, &failed)) return WriteStatus::Failed;
    }
    return WriteStatus::Complete;
  }

  const NetworkPortAddress address_;
  const bool telnet_;
  const SOCKET socket_;
  const HANDLE socketEvent_;     // manual reset: readable, writable or closed
  const HANDLE closeEvent_;      // manual reset: set once Close() has begun
  const HANDLE interruptEvent_;  // manual reset: set while reads are interrupted
  const HANDLE endedEvent_;      // manual reset: set once the connection has ended
  std::atomic<int> intervalMs_{200};

  std::mutex codecMutex_;  // the codec, and each receive with its decoding
  Rfc2217Codec codec_;
  Bytes held_;            // data received with a purge answer, not yet read
  int endedError_ = 0;    // why the connection ended; 0 while it lasts
  std::mutex sendMutex_;  // one sender at a time
  std::mutex notesMutex_;
  std::vector<std::string> notes_;

  DeviceUsers users_;
};

void SetSocketOptions(SOCKET s) {
  const BOOL on = TRUE;
  const auto* onBytes = reinterpret_cast<const char*>(&on);
  // Frames and replies are small and wait for each other: no coalescing.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, onBytes, sizeof on);
  // A server that vanished without closing (power, cable) is noticed.
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, onBytes, sizeof on);
  tcp_keepalive keepAlive{1, KEEPALIVE_IDLE_MS, KEEPALIVE_INTERVAL_MS};
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
             nullptr);
  // Windows 10 and later; earlier systems keep their own count and bound.
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT_OPTION, reinterpret_cast<const char*>(&KEEPALIVE_COUNT),
               sizeof KEEPALIVE_COUNT);
  ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT_OPTION, reinterpret_cast<const char*>(&MAX_RETRANSMIT_S),
               sizeof MAX_RETRANSMIT_S);
}

// One connection attempt to `ai`, bounded by `deadline`. Returns the socket,
// or INVALID_SOCKET with `error` set.
SOCKET ConnectOne(const addrinfo& ai, Clock::time_point deadline, int& error) {
  const SOCKET s = ::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
      (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0 &&
       ::WSAGetLastError() != WSAEWOULDBLOCK)) {
    error = ::WSAGetLastError();
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  const DWORD left = MillisLeft(deadline);
  timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
  const int ready = ::select(0, nullptr, &writable, &failed, &wait);
  if (ready <= 0) {
    error = ready == 0 ? WSAETIMEDOUT : ::WSAGetLastError();
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  int soError = 0;
  int len = sizeof soError;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
    soError = ::WSAGetLastError();
  }
  if (soError == 0 && FD_ISSET(s, &failed)) soError = WSAECONNREFUSED;
  if (soError != 0) {
    error = soError;
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

SerialOpenResult OpenNetworkSerialDevice(const std::string& portName) {
  const std::optional<NetworkPortAddress> address = ParseNetworkPortName(portName);
  if (!address) return {nullptr, ERROR_INVALID_PARAMETER, {}};
  if (!WinsockReady()) return {nullptr, WSASYSNOTREADY, {}};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address->port);
  const int resolved = ::getaddrinfo(address->host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) return {nullptr, static_cast<std::uint32_t>(resolved), {}};
  const Clock::time_point deadline = Clock::now() + NETWORK_CONNECT_TIMEOUT;
  SOCKET s = INVALID_SOCKET;
  int error = WSAEHOSTUNREACH;
  for (const addrinfo* ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
    s = ConnectOne(*ai, deadline, error);
  }
  ::freeaddrinfo(found);
  if (s == INVALID_SOCKET) return {nullptr, static_cast<std::uint32_t>(error), {}};
  SetSocketOptions(s);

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
