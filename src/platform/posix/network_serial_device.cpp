// A serial port behind a serial server, reached over TCP: "tcp://HOST:PORT"
// passes the byte stream as it is, "rfc2217://HOST:PORT" runs a Telnet
// session with the COM-PORT-OPTION (Rfc2217Codec) so that the line settings
// and purges reach the server's port.
//
// Who owns which wait: connecting is bounded by NETWORK_CONNECT_TIMEOUT;
// the server's agreement to the COM-PORT-OPTION and its answer to an input
// purge by SERVER_ANSWER_TIMEOUT; a write by its caller's bound. A read with
// no byte stays pending like a serial read; a dead connection ends it
// through TCP keep-alive probes (about KEEPALIVE_IDLE_S + KEEPALIVE_COUNT *
// KEEPALIVE_INTERVAL_S seconds) or the user time-out on unacknowledged data.
// Close() and InterruptReads() end a pending read at once through eventfds,
// as on a local port. A connection the server closed or reset makes reads
// fail, which sends the serial link down its re-open path.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device_users.h"
#include "platform/network_port_name.h"
#include "platform/posix/wait_events.h"
#include "platform/rfc2217_codec.h"
#include "platform/serial_device.h"

namespace brevant::platform {
namespace {

using Clock = posix::WaitClock;
using posix::Drain;
using posix::MillisLeft;
using posix::Signal;
using Bytes = std::vector<std::uint8_t>;

constexpr std::chrono::milliseconds SERVER_ANSWER_TIMEOUT{1000};
constexpr int KEEPALIVE_IDLE_S = 5;
constexpr int KEEPALIVE_INTERVAL_S = 2;
constexpr int KEEPALIVE_COUNT = 3;
constexpr unsigned USER_TIMEOUT_MS = 10000;

std::uint32_t Code(int error) {
  return static_cast<std::uint32_t>(error > 0 ? error : EIO);
}

std::string Endpoint(const NetworkPortAddress& a) {
  const bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

class NetworkSerialDevice final : public SerialDevice {
 public:
  NetworkSerialDevice(NetworkPortAddress address, int socket, int closeFd, int interruptFd)
      : address_(std::move(address)),
        telnet_(address_.scheme == NetworkScheme::Rfc2217),
        fd_(socket),
        closeFd_(closeFd),
        interruptFd_(interruptFd) {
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
    if (!use) return {ReadStatus::Aborted, 0, ECANCELED};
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
      int timeout = -1;
      if (got > 0) {
        timeout = MillisLeft(quietUntil);
        if (timeout == 0) return Complete(got);
      }
      pollfd fds[3] = {{fd_, POLLIN, 0}, {closeFd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 3, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return got > 0 ? Complete(got) : ReadResult{ReadStatus::Failed, 0, Code(errno)};
      }
      if (ready == 0) return Complete(got);
      if (fds[1].revents != 0 || fds[2].revents != 0) {
        return got > 0 ? Complete(got) : ReadResult{ReadStatus::Aborted, 0, ECANCELED};
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      int error = 0;
      const std::size_t n = Receive(buffer + got, max - got, error);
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
    users_.IfOpen([this] { Signal(interruptFd_); });
  }

  void ResumeReads() override {
    users_.IfOpen([this] { Drain(interruptFd_); });
  }

  void Close(bool purge) override {
    if (!users_.CloseAndWait([this] { Signal(closeFd_); })) return;
    if (purge && telnet_) {
      Bytes request;
      {
        std::lock_guard lock(codecMutex_);
        if (codec_.ComPortAgreed()) request = codec_.PurgeRequest(true, true);
      }
      // Best effort and without waiting: the connection ends right after.
      if (!request.empty()) {
        [[maybe_unused]] const ssize_t n =
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    ::close(closeFd_);
    ::close(interruptFd_);
  }

 private:
  static ReadResult Complete(std::size_t n) { return {ReadStatus::Complete, n, 0}; }

  void Note(std::string text) {
    std::lock_guard lock(notesMutex_);
    notes_.push_back(std::move(text));
  }

  // Takes what the socket holds now, without waiting, and decodes it: at
  // most `max` data bytes into `data`. Answers owed to the server go out at
  // once. `error` becomes nonzero when the connection has ended.
  std::size_t Receive(std::uint8_t* data, std::size_t max, int& error) {
    Bytes reply;
    std::size_t count = 0;
    {
      // One receive and its decoding at a time, so that the stream is
      // decoded in order whichever thread reads it.
      std::lock_guard lock(codecMutex_);
      std::uint8_t raw[512];
      // Decoding never makes more bytes than it takes.
      const std::size_t want = std::min(max, sizeof raw);
      const ssize_t n = ::recv(fd_, telnet_ ? raw : data, want, MSG_DONTWAIT);
      // Acknowledge at once rather than after the delayed-ACK pause: a
      // server that holds its next small segment until the last one is
      // acknowledged (Nagle) would otherwise hold every reply back by it.
      // The kernel leaves quick-ACK mode by itself, hence after each read.
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      if (n == 0) {
        error = ECONNRESET;
        return 0;
      }
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error = errno;
        return 0;
      }
      if (!telnet_) return static_cast<std::size_t>(n);
      count = codec_.Decode(raw, static_cast<std::size_t>(n), data, reply);
    }
    if (!reply.empty()) SendAll(reply, Clock::now() + SERVER_ANSWER_TIMEOUT);
    return count;
  }

  void DropUntilPurgeAnswer(std::uint32_t answersBefore) {
    const Clock::time_point deadline = Clock::now() + SERVER_ANSWER_TIMEOUT;
    std::uint8_t scratch[512];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {closeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, MillisLeft(deadline));
      if (ready <= 0 || fds[1].revents != 0) return;
      int error = 0;
      const std::size_t n = Receive(scratch, sizeof scratch, error);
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
      pollfd fd = {fd_, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) return;
      int error = 0;
      if (Receive(scratch, sizeof scratch, error) == 0 && error != 0) return;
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
      pollfd fds[2] = {{fd_, POLLIN, 0}, {closeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, MillisLeft(deadline));
      if (ready <= 0 || fds[1].revents != 0) return false;
      int error = 0;
      Receive(scratch, sizeof scratch, error);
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
      const ssize_t n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteStatus::Failed;
      const int left = MillisLeft(deadline);
      if (left == 0) return WriteStatus::TimedOut;
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {closeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, left);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return WriteStatus::Failed;
      }
      if (ready == 0) return WriteStatus::TimedOut;
      if (fds[1].revents != 0) return WriteStatus::Aborted;
      if ((fds[0].revents & POLLOUT) == 0) return WriteStatus::Failed;
    }
    return WriteStatus::Complete;
  }

  const NetworkPortAddress address_;
  const bool telnet_;
  const int fd_;
  const int closeFd_;
  const int interruptFd_;
  std::atomic<int> intervalMs_{200};

  std::mutex codecMutex_;  // the codec, and each receive with its decoding
  Rfc2217Codec codec_;
  Bytes held_;            // data received with a purge answer, not yet read
  std::mutex sendMutex_;  // one sender at a time
  std::mutex notesMutex_;
  std::vector<std::string> notes_;

  DeviceUsers users_;
};

void SetSocketOptions(int fd) {
  const int one = 1;
  // Frames and replies are small and wait for each other: no coalescing.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that vanished without closing (power, cable) is noticed.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE_S, sizeof KEEPALIVE_IDLE_S);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL_S, sizeof KEEPALIVE_INTERVAL_S);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_COUNT, sizeof KEEPALIVE_COUNT);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &USER_TIMEOUT_MS, sizeof USER_TIMEOUT_MS);
}

// Cancellation of network opens (CancelNetworkOpens): a flag for the
// resolution's wait and an eventfd for the connect's poll. Both live as long
// as the process: a detached resolver may still use the wait's state.
struct OpenCancel {
  std::mutex mutex;
  std::condition_variable resolved;                   // a resolution finished, or the flag was set
  bool cancelled = false;                             // under mutex
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable once cancelled
};
OpenCancel& Cancel() {
  static OpenCancel* const c = new OpenCancel;  // never destroyed: see above
  return *c;
}

// One resolution, shared by its waiter and its resolver thread.
struct Resolution {
  bool done = false;  // under Cancel().mutex
  int result = 0;
  int systemError = 0;
  addrinfo* found = nullptr;  // owned by the waiter once done, else by the resolver
  bool abandoned = false;     // the waiter gave up: the resolver frees `found`
};

// Resolves `host` on a thread of its own, waiting until `deadline` at most:
// a name server that does not answer holds getaddrinfo for many seconds.
// Returns 0 with `found` set, or the system error code (ETIMEDOUT,
// ECANCELED, ENXIO for a name that does not resolve).
int ResolveWithin(const std::string& host, const std::string& service, Clock::time_point deadline,
                  addrinfo*& found) {
  OpenCancel& cancel = Cancel();
  auto r = std::make_shared<Resolution>();
  try {
    std::thread([r, host, service] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* list = nullptr;
      const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
      const int error = errno;
      std::lock_guard lock(Cancel().mutex);
      if (r->abandoned) {
        if (list) ::freeaddrinfo(list);
        return;
      }
      r->done = true;
      r->result = result;
      r->systemError = error;
      r->found = list;
      Cancel().resolved.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  }
  std::unique_lock lock(cancel.mutex);
  cancel.resolved.wait_until(lock, deadline, [&] { return r->done || cancel.cancelled; });
  if (!r->done) {
    r->abandoned = true;
    return cancel.cancelled ? ECANCELED : ETIMEDOUT;
  }
  if (r->result != 0)
    return r->result == EAI_SYSTEM && r->systemError != 0 ? r->systemError : ENXIO;
  found = r->found;
  return 0;
}

// One connection attempt to `ai`, bounded by `deadline`. Returns the socket,
// or -1 with `error` set.
int ConnectOne(const addrinfo& ai, Clock::time_point deadline, int& error) {
  const int fd =
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    error = errno;
    ::close(fd);
    return -1;
  }
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {Cancel().fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || p[1].revents != 0) {
      error = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : ECANCELED;
      ::close(fd);
      return -1;
    }
    break;
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) {
    error = soError;
    ::close(fd);
    return -1;
  }
  return fd;
}

// A serial server whose port another client holds (ser2net) answers a new
// connection with a line saying so ("Port already in use", or "Port's device
// already in use") and closes it at once. Looks for that within a short
// while, without taking any byte: a server that keeps the connection open is
// not busy.
constexpr std::chrono::milliseconds BUSY_ANSWER_WAIT{150};
std::optional<std::string> BusyAnswer(int fd) {
  const Clock::time_point deadline = Clock::now() + BUSY_ANSWER_WAIT;
  for (;;) {
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {Cancel().fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || p[1].revents != 0 || (p[0].revents & (POLLRDHUP | POLLHUP)) == 0) {
      return std::nullopt;
    }
    break;
  }
  char text[512];
  const ssize_t n = ::recv(fd, text, sizeof text, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  const std::string said(text, static_cast<std::size_t>(n));
  const auto at = said.find("already in use");
  if (at == std::string::npos) return std::nullopt;
  // The line, from its start after any Telnet negotiation.
  auto start = said.rfind(',', at);
  start = start == std::string::npos ? said.find("Port") : start + 1;
  auto end = said.find_first_of("\r\n", at);
  if (start == std::string::npos || start > at) start = at;
  return said.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

SerialOpenResult OpenNetworkSerialDevice(const std::string& portName) {
  const std::optional<NetworkPortAddress> address = ParseNetworkPortName(portName);
  if (!address) return {nullptr, EINVAL, {}};

  // One bound for the name's resolution and the connection.
  const Clock::time_point deadline = Clock::now() + NETWORK_CONNECT_TIMEOUT;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address->port);
  if (const int error = ResolveWithin(address->host, service, deadline, found); error != 0) {
    std::string reason;
    if (error == ETIMEDOUT) {
      reason = "the name " + address->host + " was not resolved within " +
               std::to_string(NETWORK_CONNECT_TIMEOUT.count() / 1000) +
               " s (the name server does not answer)";
    }
    return {nullptr, static_cast<std::uint32_t>(error), reason};
  }
  int fd = -1;
  int error = EHOSTUNREACH;
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ConnectOne(*ai, deadline, error);
  }
  ::freeaddrinfo(found);
  if (fd < 0) return {nullptr, static_cast<std::uint32_t>(error), {}};
  if (const auto busy = BusyAnswer(fd)) {
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(EBUSY), "the serial server says: " + *busy};
  }
  SetSocketOptions(fd);

  const int closeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int interruptFd = closeFd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (interruptFd < 0) {
    const int eventError = errno;
    if (closeFd >= 0) ::close(closeFd);
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(eventError), {}};
  }
  auto device = std::make_shared<NetworkSerialDevice>(*address, fd, closeFd, interruptFd);
  if (!device->Greet()) return {nullptr, static_cast<std::uint32_t>(ECONNRESET), {}};
  return {std::move(device), 0, {}};
}

void CancelNetworkOpens() {
  OpenCancel& cancel = Cancel();
  {
    std::lock_guard lock(cancel.mutex);
    cancel.cancelled = true;
  }
  cancel.resolved.notify_all();
  if (cancel.fd >= 0) Signal(cancel.fd);
}

}  // namespace brevant::platform
