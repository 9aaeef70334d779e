/*
 * Waits in poll() for device bytes or a wake eventfd, and ends a read when the buffer is full, the
 * line falls quiet, or the wait is broken off. The backend's take callback does the actual
 * reading. Bytes already gathered win over an error or a wake, so either is reported only by a
 * read that has none.
 */
#include "platform/posix/fd_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/posix/wait_events.h"

namespace brevant::platform::posix {
namespace {

ReadResult Complete(std::size_t n) {
  return {ReadStatus::kComplete, n, 0};
}

std::uint32_t Code(int error) {
  return static_cast<std::uint32_t>(error > 0 ? error : EIO);
}

}  // namespace

int OpenWakeFds(WakeFds& wake) {
  wake.close = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wake.interrupt = wake.close < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake.interrupt >= 0) return 0;
  // Saved before close(), which may change errno.
  const int error = errno;
  if (wake.close >= 0) ::close(wake.close);
  wake = WakeFds{};
  return error;
}

void CloseWakeFds(const WakeFds& wake) {
  ::close(wake.close);
  ::close(wake.interrupt);
}

ReadResult ReadWithInterval(int fd, const WakeFds& wake, const std::atomic<int>& intervalMs,
                            std::uint8_t* buffer, std::size_t max, const TakeBytes& take) {
  std::size_t got = 0;
  WaitClock::time_point quietUntil{};  // end of the read interval after the latest byte
  for (;;) {
    int timeout = -1;  // no byte yet: stay pending
    if (got > 0) {
      timeout = MillisLeft(quietUntil);
      if (timeout == 0) return Complete(got);
    }
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake.close, POLLIN, 0}, {wake.interrupt, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return got > 0 ? Complete(got) : ReadResult{ReadStatus::kFailed, 0, Code(errno)};
    }
    if (ready == 0) return Complete(got);  // the read interval passed in silence
    // Looked at before the device, so a steady stream of bytes cannot hold off a close.
    if (fds[1].revents != 0 || fds[2].revents != 0) {
      // Closed or interrupted: what already arrived is still delivered.
      return got > 0 ? Complete(got) : ReadResult{ReadStatus::kAborted, 0, ECANCELED};
    }
    const Taken taken = take(fds[0].revents, buffer + got, max - got);
    if (taken.error != 0) {
      return got > 0 ? Complete(got) : ReadResult{ReadStatus::kFailed, 0, Code(taken.error)};
    }
    // Leaves quietUntil alone: input that yields no bytes does not prolong the interval.
    if (taken.count == 0) continue;
    got += taken.count;
    if (got >= max) return Complete(got);
    const int interval = intervalMs.load();
    if (interval <= 0) return Complete(got);
    // Each batch of bytes restarts the interval: at 200 ms, bytes at 0 and 150 end the read at
    // 350.
    quietUntil = WaitClock::now() + std::chrono::milliseconds(interval);
  }
}

}  // namespace brevant::platform::posix
