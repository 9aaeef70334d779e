// Connecting to a serial server on Winsock (tcp_connect.h): getaddrinfo,
// then a non-blocking connect to each address found, waited for with
// select() until kNetworkConnectTimeout, which starts after the resolution.

#include "platform/tcp_connect.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <string>

#include "platform/serial_device.h"
#include "platform/win32/socket_wait.h"

namespace brevant::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A dead connection is noticed after about kKeepAliveIdleMs +
// kKeepAliveCount * kKeepAliveIntervalMs of silence, or kMaxRetransmitS
// after data that stays unacknowledged.
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 2000;
constexpr DWORD kKeepAliveCount = 3;
constexpr DWORD kMaxRetransmitS = 10;
// Socket options of Windows 10 that older headers do not name.
constexpr int kTcpKeepCntOption = 16;
constexpr int kTcpMaxRtOption = 5;

// Winsock is started once for the process and left running: sockets may be
// open until the process ends.
bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

void SetSocketOptions(SOCKET s) {
  const BOOL on = TRUE;
  const auto* onBytes = reinterpret_cast<const char*>(&on);
  // Frames and replies are small and wait for each other: no coalescing.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, onBytes, sizeof on);
  // A server that vanished without closing (power, cable) is noticed.
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, onBytes, sizeof on);
  tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
             nullptr);
  // Windows 10 and later; earlier systems keep their own count and bound.
  ::setsockopt(s, IPPROTO_TCP, kTcpKeepCntOption, reinterpret_cast<const char*>(&kKeepAliveCount),
               sizeof kKeepAliveCount);
  ::setsockopt(s, IPPROTO_TCP, kTcpMaxRtOption, reinterpret_cast<const char*>(&kMaxRetransmitS),
               sizeof kMaxRetransmitS);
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
  bool failed = false;
  const int ready = WaitWritable(s, MillisLeft(deadline), failed);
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
  if (soError == 0 && failed) soError = WSAECONNREFUSED;
  if (soError != 0) {
    error = soError;
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

TcpConnectResult Failure(std::uint32_t error) {
  return {false, 0, error, {}};
}

}  // namespace

TcpConnectResult ConnectTcp(const NetworkPortAddress& address) {
  if (!WinsockReady()) return Failure(WSASYSNOTREADY);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  const int resolved = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) return Failure(static_cast<std::uint32_t>(resolved));
  const Clock::time_point deadline = Clock::now() + kNetworkConnectTimeout;
  SOCKET s = INVALID_SOCKET;
  int error = WSAEHOSTUNREACH;
  for (const addrinfo* ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
    s = ConnectOne(*ai, deadline, error);
  }
  ::freeaddrinfo(found);
  if (s == INVALID_SOCKET) return Failure(static_cast<std::uint32_t>(error));
  SetSocketOptions(s);
  return {true, static_cast<NativeSocket>(s), 0, {}};
}

// The Windows network open is bounded by its own connect time-out and is not
// cancelled from outside.
void CancelNetworkOpens() {}

}  // namespace brevant::platform
