#pragma once
// Waiting on a Winsock socket with a deadline, for the connect (tcp_connect)
// and the network device's send (network_serial_device).

#include <windows.h>
#include <winsock2.h>

#include <chrono>

namespace brevant::platform {

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// before it; 0 when it has passed.
inline DWORD MillisLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<DWORD>(ms);
}

// Waits up to `ms` for `s` to take more bytes (or finish connecting) or to
// report a failure (a refused connect, a broken connection). Returns what
// select returns: more than 0 when either came, 0 when the time ran out,
// SOCKET_ERROR; `failed` is whether the socket reported a failure.
inline int WaitWritable(SOCKET s, DWORD ms, bool& failed) {
  fd_set writable;
  fd_set failures;
  FD_ZERO(&writable);
  FD_ZERO(&failures);
  FD_SET(s, &writable);
  FD_SET(s, &failures);
  timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
  const int ready = ::select(0, nullptr, &writable, &failures, &wait);
  failed = ready > 0 && FD_ISSET(s, &failures);
  return ready;
}

}  // namespace brevant::platform
