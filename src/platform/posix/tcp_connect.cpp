// Connecting to a serial server on POSIX (tcp_connect.h): the name is
// resolved on a thread of its own so that the connect bound also holds for a
// name server that does not answer; the connect waits with poll(). Both end
// at once on CancelNetworkOpens (serial_device.h).

#include "platform/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/wait_events.h"
#include "platform/serial_device.h"

namespace brevant::platform {
namespace {

using Clock = posix::WaitClock;
using posix::MillisLeft;
using posix::Signal;

// A dead connection is noticed after about kKeepAliveIdleS +
// kKeepAliveCount * kKeepAliveIntervalS seconds of silence, or
// kUserTimeoutMs after data that stays unacknowledged.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveCount = 3;
constexpr unsigned kUserTimeoutMs = 10000;

void SetSocketOptions(int fd) {
  const int one = 1;
  // Frames and replies are small and wait for each other: no coalescing.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that vanished without closing (power, cable) is noticed.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveCount, sizeof kKeepAliveCount);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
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

TcpConnectResult Failure(int error, std::string reason = {}) {
  return {false, 0, static_cast<std::uint32_t>(error), std::move(reason)};
}

}  // namespace

TcpConnectResult ConnectTcp(const NetworkPortAddress& address) {
  // One bound for the name's resolution and the connection.
  const Clock::time_point deadline = Clock::now() + kNetworkConnectTimeout;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int error = ResolveWithin(address.host, service, deadline, found); error != 0) {
    std::string reason;
    if (error == ETIMEDOUT) {
      reason = "the name " + address.host + " was not resolved within " +
               std::to_string(kNetworkConnectTimeout.count() / 1000) +
               " s (the name server does not answer)";
    }
    return Failure(error, reason);
  }
  int fd = -1;
  int error = EHOSTUNREACH;
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ConnectOne(*ai, deadline, error);
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Failure(error);
  SetSocketOptions(fd);
  return {true, static_cast<NativeSocket>(fd), 0, {}};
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
