#include "sim_loop.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "trace/trace.h"

namespace brevant::sim {
namespace {

constexpr std::int64_t kNanosPerMs = 1'000'000;
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kReadChunk = 4096;
constexpr std::int64_t kLingerMinMs = 20;
constexpr std::int64_t kLingerMaxMs = 2000;
constexpr long kLingerStepMs = 2;

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string Hex(std::span<const std::uint8_t> bytes, std::size_t limit = 24) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    if (i) text += ' ';
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  if (bytes.size() > limit) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

std::string Describe(const DecodedCommand& c) {
  switch (c.status) {
    case CommandStatus::kBadLength:
      return "bad frame: length field";
    case CommandStatus::kBadChecksum:
      return "bad frame: checksum";
    case CommandStatus::kBadReserved:
      return "bad frame: reserved byte";
    case CommandStatus::kFrameOk:
      break;
  }
  const std::uint8_t head[4] = {c.op, c.param, c.addressHigh, c.addressLow};
  return "frame op/param/address " + Hex(head) + ", " + std::to_string(c.data.size()) +
         " data bytes";
}

}  // namespace

SimLoop::SimLoop(const SimOptions& options, int masterFd, int slaveFd, int stopFd)
    : master_(masterFd),
      slave_(slaveFd),
      stop_(stopFd),
      verbose_(options.verbose),
      device_(options.device),
      rx_(options.baud),
      tx_(options.baud) {}

bool SimLoop::Fail(const char* what) {
  error_ = std::string(what) + ": " + std::strerror(errno);
  return false;
}

bool SimLoop::Run() {
  for (;;) {
    std::int64_t now = MonotonicNanos();
    ReleaseDueReplies(now);
    if (!Transmit(now)) return false;
    if (sessionEnds_ && sentTotal_ >= sessionEndsAt_) {
      LetTheHostRead();
      return true;
    }

    pollfd fds[2] = {{stop_, POLLIN, 0}, {master_, 0, 0}};
    std::int64_t deadline = kNoDeadline;
    if (!schedule_.empty()) deadline = schedule_.front().dueAt;
    if (txHead_ < txQueue_.size()) {
      if (txBlocked_) {
        fds[1].events |= POLLOUT;
      } else {
        deadline = std::min(deadline, tx_.NextDueAt());
      }
    }
    if (!rx_.Paced() || rx_.IsIdle()) {
      fds[1].events |= POLLIN;
    } else {
      deadline = std::min(deadline, rx_.NextDueAt());
    }

    timespec timeout{};
    const timespec* timeoutPtr = nullptr;
    if (deadline != kNoDeadline) {
      const std::int64_t wait = std::max<std::int64_t>(0, deadline - MonotonicNanos());
      timeout.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait % 1'000'000'000);
      timeoutPtr = &timeout;
    }
    if (ppoll(fds, 2, timeoutPtr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return Fail("ppoll");
    }
    if (fds[0].revents != 0) return true;

    now = MonotonicNanos();
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // Cannot happen while the slave is held open; never spin on it.
      errno = EIO;
      return Fail("pty master hung up");
    }
    if (fds[1].revents & POLLOUT) {
      txBlocked_ = false;
      tx_.Begin(now);
    }
    if (!rx_.Paced()) {
      if ((fds[1].revents & POLLIN) && !Receive(now, kReadChunk)) return false;
    } else if (rx_.IsIdle()) {
      // Bytes have come to an idle line: the first is carried one byte time from now.
      if (fds[1].revents & POLLIN) rx_.Begin(now);
    } else if (const std::size_t due = rx_.Due(now); due > 0) {
      if (!Receive(now, std::min(due, kReadChunk))) return false;
    }
  }
}

// Closing the master hangs the port up, and a hung-up port drops what the
// host has not read yet. So before the session ends the last reply is given
// time to be read: the port's input queue is looked at every few
// milliseconds until it is empty, for at most kLingerMaxMs, or until a stop
// signal. The kernel hands written bytes to the port's queue a moment after
// the write, so an empty queue counts only after kLingerMinMs.
void SimLoop::LetTheHostRead() {
  const std::int64_t start = MonotonicNanos();
  for (;;) {
    const std::int64_t now = MonotonicNanos();
    int unread = 0;
    if (ioctl(slave_, FIONREAD, &unread) != 0) return;
    if (unread == 0 && now - start >= kLingerMinMs * kNanosPerMs) return;
    if (now - start >= kLingerMaxMs * kNanosPerMs) return;
    pollfd stop{stop_, POLLIN, 0};
    const timespec step{0, kLingerStepMs * kNanosPerMs};
    if (ppoll(&stop, 1, &step, nullptr) > 0) return;
  }
}

// Reads up to `limit` bytes. With pacing, a short read means the host has
// sent no more: the line falls idle until the next byte shows up.
bool SimLoop::Receive(std::int64_t now, std::size_t limit) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = read(master_, buffer, std::min(limit, sizeof buffer));
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail("read pty");
    rx_.Idle();
    return true;
  }
  rx_.Take(static_cast<std::size_t>(n));
  if (static_cast<std::size_t>(n) < limit) rx_.Idle();
  HandleBytes(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), now);
  return true;
}

void SimLoop::HandleBytes(std::span<const std::uint8_t> bytes, std::int64_t now) {
  if (bytes.empty()) return;
  for (const DecodedCommand& command : decoder_.Feed(bytes)) {
    if (verbose_) TraceLine("rx " + Describe(command));
    DeviceResponse response = device_.OnCommand(command);
    std::int64_t lastDue = schedule_.empty() ? now : schedule_.back().dueAt;
    for (Reply& reply : response.replies) {
      lastDue = std::max(lastDue, now + std::int64_t{reply.delayMs} * kNanosPerMs);
      schedule_.push_back(Scheduled{lastDue, std::move(reply.bytes), false});
    }
    if (response.endSession) {
      // The session is over once everything up to this command's last reply is out.
      if (response.replies.empty()) {
        schedule_.push_back(Scheduled{lastDue, {}, true});
      } else {
        schedule_.back().endSession = true;
      }
    }
  }
}

void SimLoop::ReleaseDueReplies(std::int64_t now) {
  while (!schedule_.empty() && schedule_.front().dueAt <= now) {
    Scheduled& next = schedule_.front();
    if (verbose_ && !next.bytes.empty()) TraceLine("tx " + Hex(next.bytes));
    if (txHead_ == txQueue_.size()) {
      txQueue_.clear();
      txHead_ = 0;
    }
    txQueue_.insert(txQueue_.end(), next.bytes.begin(), next.bytes.end());
    queuedTotal_ += next.bytes.size();
    if (next.endSession) {
      sessionEnds_ = true;
      sessionEndsAt_ = queuedTotal_;
    }
    if (!txBlocked_ && txHead_ < txQueue_.size()) tx_.Begin(now);
    schedule_.pop_front();
  }
}

bool SimLoop::Transmit(std::int64_t now) {
  if (txBlocked_ || txHead_ == txQueue_.size()) return true;
  std::size_t count = txQueue_.size() - txHead_;
  if (tx_.Paced()) count = std::min(count, tx_.Due(now));
  if (count == 0) return true;
  const ssize_t n = write(master_, txQueue_.data() + txHead_, count);
  if (n < 0) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail("write pty");
    txBlocked_ = true;
    tx_.Idle();
    return true;
  }
  const auto written = static_cast<std::size_t>(n);
  tx_.Take(written);
  txHead_ += written;
  sentTotal_ += written;
  if (txHead_ == txQueue_.size()) {
    tx_.Idle();
  } else if (written < count) {
    txBlocked_ = true;  // the host is not reading; the line waits for room
    tx_.Idle();
  }
  return true;
}

}  // namespace brevant::sim
