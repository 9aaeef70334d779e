#include "platform/serial_device.h"
#include "platform/device_users.h"
#include "platform/network_port_name.h"
#include "platform/own_terminal.h"
#include "platform/posix/fd_reader.h"
#include "platform/posix/wait_events.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace brevant::platform {
namespace {

using Clock = posix::WaitClock;
using posix::Drain;
using posix::MillisLeft;
using posix::Signal;

class PosixSerialDevice final : public SerialDevice {
 public:
  PosixSerialDevice(int fd, posix::WakeFds wake) : fd_(fd), wake_(wake) {}

  ~PosixSerialDevice() override { Close(false); }

  int Configure(int readIntervalMs) override {
    DeviceUsers::Use use(users_);
    if (!use) return SERIAL_BAUD_RATE;
    intervalMs_.store(readIntervalMs);
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      // What the port had before, put back at close.
      if (!savedValid_) {
        saved_ = t;
        savedValid_ = true;
      }
      // Raw binary transfer: no translation, no echo, no line editing, no
      // signals, no software flow control eating 0x11/0x13 data bytes.
      t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | INPCK);
      t.c_oflag &= ~OPOST;
      t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      // 8 data bits, no parity, one stop bit; receiver on; DCD does not
      // hang the line up.
      t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
      t.c_cflag |= CS8 | CREAD | CLOCAL;
      // With O_NONBLOCK this makes an empty read report EAGAIN, not 0.
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::cfsetispeed(&t, B115200);
      ::cfsetospeed(&t, B115200);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
    // A pseudo-terminal has no modem lines (ENOTTY or EINVAL): nothing to do.
    int dtr = TIOCM_DTR;
    ::ioctl(fd_, TIOCMBIC, &dtr);
    RequestLowLatency();
    return SERIAL_BAUD_RATE;
  }

  std::vector<std::string> TakeNotes() override {
    std::lock_guard lock(notesMutex_);
    return std::exchange(notes_, {});
  }

  void SetReadInterval(int readIntervalMs) override { intervalMs_.store(readIntervalMs); }

  void Purge(bool input, bool output) override {
    DeviceUsers::Use use(users_);
    if (!use || (!input && !output)) return;
    ::tcflush(fd_, input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH));
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t max) override {
    DeviceUsers::Use use(users_);
    if (!use) return {ReadStatus::kAborted, 0, ECANCELED};
    return posix::ReadWithInterval(fd_, wake_, intervalMs_, buffer, max,
                                   [this](short revents, std::uint8_t* data, std::size_t room) {
                                     return TakeBytes(revents, data, room);
                                   });
  }

  WriteStatus Write(const std::uint8_t* data, std::size_t length,
                    std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return WriteStatus::kAborted;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::write(fd_, data + done, length - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return WriteStatus::kFailed;
      // The driver's output buffer is full: wait for room.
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
      if ((fds[0].revents & POLLOUT) == 0) return WriteStatus::kFailed;  // hung up
    }
    return WriteStatus::kComplete;
  }

  std::size_t InputWaiting() override {
    DeviceUsers::Use use(users_);
    int waiting = 0;
    if (!use || ::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
  }

  bool DrainOutput(std::chrono::milliseconds timeout) override {
    DeviceUsers::Use use(users_);
    if (!use) return false;
    // tcdrain() cannot be bounded or woken: the output queue is read instead,
    // and the wait is the wire time of what it still holds, so a block costs
    // a wake or two, not one per millisecond.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
      if (queued <= 0) return true;
      const int left = MillisLeft(deadline);
      if (left == 0) return false;
      const int wireMs =
          static_cast<int>((queued * 10LL * 1000 + SERIAL_BAUD_RATE - 1) / SERIAL_BAUD_RATE);
      pollfd fd{wake_.close, POLLIN, 0};
      const int woke = ::poll(&fd, 1, std::min(left, std::max(1, wireMs)));
      if (woke < 0 && errno != EINTR) return false;
      if (woke > 0) return false;  // closed
    }
  }

  void InterruptReads() override {
    users_.IfOpen([this] { Signal(wake_.interrupt); });
  }

  void ResumeReads() override {
    users_.IfOpen([this] { Drain(wake_.interrupt); });
  }

  void Close(bool purge) override {
    if (!users_.CloseAndWait([this] { Signal(wake_.close); })) return;
    if (purge) ::tcflush(fd_, TCIOFLUSH);
    // The exclusive flag belongs to the terminal, not to this descriptor: it
    // would outlive the close while anything else holds the terminal open (a
    // monitor, a serial server, the simulator) and refuse the next open, even
    // by the same user. The lock goes with the descriptor.
    ::ioctl(fd_, TIOCNXCL);
    if (savedValid_) ::tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
    posix::CloseWakeFds(wake_);
  }

 private:
  // USB serial adapters hold small replies back for milliseconds unless the
  // driver is asked for low latency. A port without that setting (a
  // pseudo-terminal, many plain UARTs) is used as it is.
  void RequestLowLatency() {
    serial_struct info{};
    std::string note;
    if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) {
      note = "Low latency mode not supported: " + SystemErrorText(errno);
    } else if ((info.flags & ASYNC_LOW_LATENCY) != 0) {
      note = "Low latency mode already on";
    } else {
      info.flags |= ASYNC_LOW_LATENCY;
      note = ::ioctl(fd_, TIOCSSERIAL, &info) == 0
                 ? std::string("Low latency mode on")
                 : "Low latency mode refused: " + SystemErrorText(errno);
    }
    std::lock_guard lock(notesMutex_);
    notes_.push_back(std::move(note));
  }

  // What a read() of the ready terminal gives.
  posix::Taken TakeBytes(short revents, std::uint8_t* data, std::size_t max) {
    if ((revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd_, data, max);
      if (n > 0) return {static_cast<std::size_t>(n), 0};
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {};
      // Readable but nothing to read, EIO, ENXIO, ENODEV: the device has
      // gone (a USB adapter pulled). Every read error counts as a failure.
      return {0, n == 0 ? EIO : errno};
    }
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return {0, EIO};
    return {};
  }

  const int fd_;
  const posix::WakeFds wake_;
  std::atomic<int> intervalMs_{200};
  // The terminal settings found at the first Configure (under a user of the
  // device; Close restores them once every user has left).
  termios saved_{};
  bool savedValid_ = false;

  std::mutex notesMutex_;
  std::vector<std::string> notes_;

  DeviceUsers users_;
};

// What a path that is no terminal names, for the refusal's reason.
const char* KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "a device that is no terminal";
}

}  // namespace

SerialOpenResult OpenLocalSerialDevice(const std::string& devicePath) {
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, static_cast<std::uint32_t>(errno), {}};
  // Only a terminal is a serial port: frames written into a regular file
  // would destroy it, and /dev/null would swallow them as if sent.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::isatty(fd) != 1) {
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(ENOTTY),
            devicePath + " is not a serial port: it is " + KindOf(st)};
  }
  // The operator's own terminal is no device's port: nothing is written to
  // it and its settings stay as they are.
  if (IsOwnTerminal(st.st_rdev)) {
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(ENOTTY),
            devicePath +
                " is the terminal this program runs in (its controlling terminal, or the "
                "terminal of its standard input, output or error), not a device's port"};
  }
  // One flasher per port. The exclusive flag makes later opens fail with
  // EBUSY, but not for root, who is refused by the lock instead: a lock held
  // by another descriptor of the same device file (also through another name
  // of it, a /dev/serial/by-id link) answers EWOULDBLOCK, reported as busy.
  // Checked before the flag is set and before anything is written, so the
  // refused opener changes nothing on the line or for the holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(error), {}};
  }
  // Not shared: later opens of this terminal fail with EBUSY.
  ::ioctl(fd, TIOCEXCL);
  posix::WakeFds wake;
  if (const int error = posix::OpenWakeFds(wake); error != 0) {
    ::close(fd);
    return {nullptr, static_cast<std::uint32_t>(error), {}};
  }
  return {std::make_shared<PosixSerialDevice>(fd, wake), 0, {}};
}

std::string SerialDevicePath(const std::string& portName) {
  if (!portName.empty() && portName.front() == '/') return portName;
  if (IsNetworkPortName(portName)) return portName;
  return "/dev/" + portName;
}

}  // namespace brevant::platform
