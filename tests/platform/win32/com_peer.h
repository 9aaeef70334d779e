#pragma once
// The test's side of com_peer.py: the far end of a COM port that wine maps to
// a Linux pseudo-terminal. scripts/test-windows starts the peer and names it
// in BREVANT_COM_PEER (127.0.0.1:<tcp port>) and the port in
// BREVANT_COM_PORT (COM5).

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brevant::test {

// The master side's line settings, as the peer reads them.
struct PeerTermios {
  unsigned ispeed = 0;
  unsigned ospeed = 0;
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned cflag = 0;
  unsigned lflag = 0;
  unsigned vstart = 0;
};

// Linux termios values the tests look at.
namespace linux_tty {
inline constexpr unsigned B9600 = 0000015;
inline constexpr unsigned B115200 = 0010002;
inline constexpr unsigned CSIZE = 0000060;
inline constexpr unsigned CS7 = 0000040;
inline constexpr unsigned CS8 = 0000060;
inline constexpr unsigned CSTOPB = 0000100;
inline constexpr unsigned CREAD = 0000200;
inline constexpr unsigned PARENB = 0000400;
inline constexpr unsigned CRTSCTS = 020000000000;
inline constexpr unsigned IXON = 0002000;
inline constexpr unsigned IXOFF = 0010000;
}  // namespace linux_tty

class ComPeer {
 public:
  ComPeer() {
    const char* peer = std::getenv("BREVANT_COM_PEER");
    const char* port = std::getenv("BREVANT_COM_PORT");
    if (peer == nullptr || port == nullptr) return;
    port_ = port;
    const std::string where = peer;
    const auto colon = where.rfind(':');
    if (colon == std::string::npos) return;
    WSADATA wsa{};
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    started_ = true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(where.substr(0, colon).c_str(), where.substr(colon + 1).c_str(), &hints,
                      &found) != 0) {
      return;
    }
    socket_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (socket_ != INVALID_SOCKET &&
        ::connect(socket_, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
    ::freeaddrinfo(found);
    // The peer greets once this test's fresh device is in place.
    if (socket_ != INVALID_SOCKET && ReadLine() != "READY") {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~ComPeer() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (started_) ::WSACleanup();
  }
  ComPeer(const ComPeer&) = delete;
  ComPeer& operator=(const ComPeer&) = delete;

  static bool Configured() { return std::getenv("BREVANT_COM_PEER") != nullptr; }

  bool ok() const { return socket_ != INVALID_SOCKET; }
  // The COM port's name (COM5).
  const std::string& port() const { return port_; }

  // Sends the bytes, `gapMs` apart when given; returns once all are out.
  bool Send(const std::vector<std::uint8_t>& bytes, int gapMs = 0) {
    return Ask("SEND " + Hex(bytes) + " " + std::to_string(gapMs)).has_value();
  }

  // What the port wrote: up to `want` bytes, until none came for `quietMs`.
  std::vector<std::uint8_t> Receive(std::size_t want, int quietMs = 500) {
    const auto answer = Ask("RECV " + std::to_string(want) + " " + std::to_string(quietMs));
    std::vector<std::uint8_t> bytes;
    if (!answer) return bytes;
    for (std::size_t i = 0; i + 1 < answer->size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(answer->substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

  // The device vanishes (a USB adapter pulled), and comes back.
  bool Hangup() { return Ask("HANGUP").has_value(); }
  bool Replug() { return Ask("REPLUG").has_value(); }

  std::optional<PeerTermios> Termios() {
    const auto answer = Ask("TERMIOS");
    if (!answer) return std::nullopt;
    PeerTermios t;
    std::istringstream in(*answer);
    in >> t.ispeed >> t.ospeed >> t.iflag >> t.oflag >> t.cflag >> t.lflag >> t.vstart;
    if (!in) return std::nullopt;
    return t;
  }

  bool SetTermios(unsigned iflag, unsigned cflag, unsigned lflag, unsigned speed, unsigned vstart) {
    std::ostringstream out;
    out << "SETTERMIOS " << iflag << ' ' << cflag << ' ' << lflag << ' ' << speed << ' ' << vstart;
    return Ask(out.str()).has_value();
  }

 private:
  static std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
      s += digits[b >> 4];
      s += digits[b & 0x0F];
    }
    return s;
  }

  // Sends one order; the text after "OK" of the answer, or nullopt.
  std::optional<std::string> Ask(const std::string& order) {
    if (!ok()) return std::nullopt;
    const std::string line = order + "\n";
    if (::send(socket_, line.data(), static_cast<int>(line.size()), 0) !=
        static_cast<int>(line.size())) {
      return std::nullopt;
    }
    const std::optional<std::string> answer = ReadLine();
    if (!answer || answer->rfind("OK", 0) != 0) return std::nullopt;
    return answer->size() > 3 ? answer->substr(3) : std::string();
  }

  // The next line from the peer, without its line end.
  std::optional<std::string> ReadLine() {
    for (;;) {
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buf[4096];
      const int n = ::recv(socket_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string port_;
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

}  // namespace brevant::test

// Skips the test when no peer runs (outside scripts/test-windows); fails it
// when one should run but cannot be reached.
#define REQUIRE_COM_PEER(peer)                                    \
  if (!::brevant::test::ComPeer::Configured()) {                  \
    GTEST_SKIP() << "no COM peer: scripts/test-windows runs one"; \
  }                                                               \
  ASSERT_TRUE((peer).ok()) << "cannot reach the COM peer in BREVANT_COM_PEER"
