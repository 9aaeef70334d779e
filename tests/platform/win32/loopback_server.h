#pragma once
// A TCP server on 127.0.0.1 with a port the system chose, on Winsock, for
// tests of the network serial backend: the test plays the serial server,
// accepting a connection, reading what the client sent and sending bytes
// back. Every wait is bounded.

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brevant::test {

inline constexpr std::uint32_t kConnectionRefused = WSAECONNREFUSED;
inline constexpr std::uint32_t kInvalidPortName = ERROR_INVALID_PARAMETER;

class LoopbackServer {
 public:
  using Bytes = std::vector<std::uint8_t>;

  LoopbackServer() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int len = sizeof a;
    if (listen_ == INVALID_SOCKET ||
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackServer() {
    CloseConnection();
    StopListening();
    if (started_) ::WSACleanup();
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
    if (!Readable(listen_, static_cast<int>(limit.count()))) return false;
    CloseConnection();
    conn_ = ::accept(listen_, nullptr, nullptr);
    return conn_ != INVALID_SOCKET;
  }

  // Stops listening: later connections are refused.
  void StopListening() {
    if (listen_ != INVALID_SOCKET) ::closesocket(listen_);
    listen_ = INVALID_SOCKET;
  }

  bool Send(const Bytes& bytes) const {
    return ::send(conn_, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
  }

  // Reads until `want` bytes have come or none came for `quietMs`.
  Bytes Receive(std::size_t want, int quietMs = 2000) const {
    Bytes out;
    while (out.size() < want) {
      if (!Readable(conn_, quietMs)) break;
      char buf[4096];
      const int n =
          ::recv(conn_, buf, static_cast<int>(std::min(sizeof buf, want - out.size())), 0);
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
      if (!Readable(conn_, static_cast<int>(left.count()))) return false;
      char buf[256];
      const int n = ::recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (last) last->insert(last->end(), buf, buf + n);
    }
  }

  void CloseConnection() {
    if (conn_ != INVALID_SOCKET) ::closesocket(conn_);
    conn_ = INVALID_SOCKET;
  }

 private:
  static bool Readable(SOCKET s, int ms) {
    if (s == INVALID_SOCKET) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
  }

  bool started_ = false;
  SOCKET listen_ = INVALID_SOCKET;
  SOCKET conn_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

}  // namespace brevant::test
