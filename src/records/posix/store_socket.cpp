// The wait on a records server's socket (store_socket.h) on POSIX: poll on
// the socket and on an eventfd that Wake raises.

#include "records/store_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brevant::records {

struct StoreSocket::Handles {
  int wake = -1;
};

StoreSocket::StoreSocket() : handles_(std::make_unique<Handles>()) {
  // Non-blocking, so Clear returns at once when no wake is pending. If eventfd fails, wake stays
  // negative and waits cover the socket alone.
  handles_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

StoreSocket::~StoreSocket() {
  if (handles_->wake >= 0) close(handles_->wake);
}

SocketWaitEnd StoreSocket::Wait(int socket, SocketReady ready, int ms) {
  short events = POLLIN | POLLOUT;
  if (ready == SocketReady::kRead) events = POLLIN;
  if (ready == SocketReady::kWrite) events = POLLOUT;
  pollfd fds[2] = {{socket, events, 0}, {handles_->wake, POLLIN, 0}};
  const int n = poll(fds, handles_->wake >= 0 ? 2 : 1, ms);
  // A signal counts as a wake, so the caller rechecks its flag and deadline.
  if (n < 0) return errno == EINTR ? SocketWaitEnd::kWoken : SocketWaitEnd::kFailed;
  // poll also reports POLLERR and POLLHUP unasked, so a broken socket ends the wait as ready.
  if (fds[0].revents != 0) return SocketWaitEnd::kReady;
  return n == 0 ? SocketWaitEnd::kTimedOut : SocketWaitEnd::kWoken;
}

void StoreSocket::Wake() {
  const std::uint64_t one = 1;
  // Wait never drains the counter, so a Wake sent before a Wait still ends it.
  if (handles_->wake >= 0) (void)!write(handles_->wake, &one, sizeof one);
}

void StoreSocket::Clear() {
  std::uint64_t count = 0;
  // One read zeroes the counter: after three Wakes it yields 3 and leaves 0.
  if (handles_->wake >= 0) (void)!read(handles_->wake, &count, sizeof count);
}

}  // namespace brevant::records
