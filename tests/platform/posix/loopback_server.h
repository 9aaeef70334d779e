#pragma once
// A TCP server on 127.0.0.1 with a port the system chose, for tests of the
// network serial backend: the test plays the serial server, accepting a
// connection, reading what the client sent and sending bytes back. Every
// wait is bounded.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brevant::test {

inline constexpr std::uint32_t kConnectionRefused = ECONNREFUSED;
inline constexpr std::uint32_t kInvalidPortName = EINVAL;

class LoopbackServer {
 public:
  using Bytes = std::vector<std::uint8_t>;

  LoopbackServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackServer() {
    CloseConnection();
    if (listen_ >= 0) ::close(listen_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string Name(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  // Accepts the next connection; false when none came within `limit`.
  bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    CloseConnection();
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }

  // Stops listening: later connections are refused.
  void StopListening() {
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }

  bool Send(const Bytes& bytes) const {
    return ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Reads until `want` bytes have come or none came for `quietMs`.
  Bytes Receive(std::size_t want, int quietMs = 2000) const {
    Bytes out;
    while (out.size() < want) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) break;
      std::uint8_t buf[4096];
      const ssize_t n = ::recv(conn_, buf, std::min(sizeof buf, want - out.size()), 0);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  // Reads what the client still sends until it closes its end; false when
  // it did not close within `limit`.
  bool AwaitPeerClose(Bytes* last = nullptr,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      std::uint8_t buf[256];
      const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (last) last->insert(last->end(), buf, buf + n);
    }
  }

  void CloseConnection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace brevant::test
