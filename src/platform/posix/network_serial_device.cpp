// A serial port behind a serial server, reached over TCP on POSIX sockets:
// the socket's side of the session (serial_server_session.h), the pending
// read through the shared read loop (posix/fd_reader.h), and the open that
// connects (tcp_connect.h) and greets.
//
// A read with no byte stays pending like a serial read; a dead connection
// ends it through TCP keep-alive probes or the user time-out on
// unacknowledged data (posix/tcp_connect.cpp). Close() and InterruptReads()
// end a pending read at once through eventfds, as on a local port. A
// connection the server closed or reset makes reads fail, which sends the
// serial link down its re-open path.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_users.h"
#include "platform/network_port_name.h"
#include "platform/posix/fd_reader.h"
#include "platform/posix/wait_events.h"
#include "platform/serial_device.h"
#include "platform/serial_server_session.h"
#include "platform/tcp_connect.h"

namespace brevant::platform {
namespace {

using Clock = posix::WaitClock;
using posix::Drain;
using posix::MillisLeft;
using posix::Signal;

class NetworkSerialDevice final : public SerialDevice, private ServerConnection {
 public:
  NetworkSerialDevice(const NetworkPortAddress& address, int socket, posix::WakeFds wake)
      : fd_(socket), wake_(wake), session_(address, *this) {}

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
    if (!use) return {ReadStatus::kAborted, 0, ECANCELED};
    if (const std::size_t held = session_.TakeHeld(buffer, max); held > 0) {
      return {ReadStatus::kComplete, held, 0};
    }
    return posix::ReadWithInterval(
        fd_, wake_, intervalMs_, buffer, max,
        [this](short revents, std::uint8_t* data, std::size_t room) -> posix::Taken {
          if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
          // An error here means that the server closed or reset the
          // connection: the port is gone.
          const Received received = session_.Receive(data, room);
          return {received.count, received.error};
        });
  }

  WriteStatus Write(const std::uint8_t* data, std::size_t length,
                    std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return WriteStatus::kAborted;
    return session_.Write(data, length, Clock::now() + timeout);
  }

  std::string ServerRefusal() override { return session_.ServerRefusal(); }

  void InterruptReads() override {
    users_.IfOpen([this] { Signal(wake_.interrupt); });
  }

  void ResumeReads() override {
    users_.IfOpen([this] { Drain(wake_.interrupt); });
  }

  void Close(bool purge) override {
    if (!users_.CloseAndWait([this] { Signal(wake_.close); })) return;
    session_.Close(purge);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    posix::CloseWakeFds(wake_);
  }

 private:
  WriteStatus Send(const std::uint8_t* data, std::size_t length,
                   Clock::time_point deadline) override {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteStatus::kFailed;
      const int left = MillisLeft(deadline);
      if (left == 0) return WriteStatus::kTimedOut;
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_.close, POLLIN, 0}};
      const int ready = ::poll(fds, 2, left);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return WriteStatus::kFailed;
      }
      if (ready == 0) return WriteStatus::kTimedOut;
      if (fds[1].revents != 0) return WriteStatus::kAborted;
      if ((fds[0].revents & POLLOUT) == 0) return WriteStatus::kFailed;
    }
    return WriteStatus::kComplete;
  }

  bool WaitReadable(Clock::time_point deadline) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.close, POLLIN, 0}};
    const int ready = ::poll(fds, 2, MillisLeft(deadline));
    return ready > 0 && fds[1].revents == 0;
  }

  Received ReceiveNow(std::uint8_t* data, std::size_t max) override {
    const ssize_t n = ::recv(fd_, data, max, MSG_DONTWAIT);
    // Acknowledge at once rather than after the delayed-ACK pause: a server
    // that holds its next small segment until the last one is acknowledged
    // (Nagle) would otherwise hold every reply back by it. The kernel leaves
    // quick-ACK mode by itself, hence after each read.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    if (n == 0) return {0, ECONNRESET};
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {0, errno};
      return {};
    }
    return {static_cast<std::size_t>(n), 0};
  }

  const int fd_;
  const posix::WakeFds wake_;
  std::atomic<int> intervalMs_{200};
  SerialServerSession session_;
  DeviceUsers users_;
};

}  // namespace

SerialOpenResult OpenNetworkSerialDevice(const std::string& portName) {
  const std::optional<NetworkPortAddress> address = ParseNetworkPortName(portName);
  if (!address) return {nullptr, EINVAL, {}};
  const TcpConnectResult connection = ConnectTcp(*address);
  if (!connection.connected) return {nullptr, connection.error, connection.reason};
  const int fd = static_cast<int>(connection.socket);
  posix::WakeFds wake;
  if (const int error = posix::OpenWakeFds(wake); error != 0) {
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(error), {}};
  }
  auto device = std::make_shared<NetworkSerialDevice>(*address, fd, wake);
  if (!device->Greet()) return {nullptr, static_cast<std::uint32_t>(ECONNRESET), {}};
  return {std::move(device), 0, {}};
}

}  // namespace brevant::platform
