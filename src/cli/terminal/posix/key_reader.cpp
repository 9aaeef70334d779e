#include "cli/terminal/key_reader.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/interrupts.h"
#include "cli/terminal/terminal_role.h"

namespace brevant::cli {
namespace {

// The terminal's mode before a key reader changed it, for a forced exit.
termios savedMode{};
std::atomic<int> fdInKeyMode{-1};

void RestoreKeys() {
  const int fd = fdInKeyMode.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &savedMode);
}

}  // namespace

struct KeyReader::State {
  int fd = -1;
  int wake[2] = {-1, -1};
  bool keyMode = false;  // the terminal's mode changed; `saved` restores it
  termios saved{};
};

KeyReader::KeyReader(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  if (fd < 0 || ::pipe(state_->wake) != 0) {
    state_->wake[0] = state_->wake[1] = -1;
    return;
  }
  // Only in the terminal's foreground: a background job that changes the
  // terminal's modes is stopped by it.
  if (RoleOf(fd) == TerminalRole::kForeground && ::tcgetattr(fd, &state_->saved) == 0) {
    savedMode = state_->saved;
    fdInKeyMode.store(fd);
    BeforeForcedExit(RestoreKeys);
    termios keys = state_->saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    state_->keyMode = ::tcsetattr(fd, TCSANOW, &keys) == 0;
  }
}

KeyReader::~KeyReader() {
  if (state_->keyMode) {
    fdInKeyMode.store(-1);
    ::tcsetattr(state_->fd, TCSANOW, &state_->saved);
  }
  for (int& fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

bool KeyReader::Usable() const {
  return state_->fd >= 0 && state_->wake[0] >= 0;
}

std::optional<char> KeyReader::Next() {
  if (!Usable()) return std::nullopt;
  for (;;) {
    pollfd fds[2] = {{state_->fd, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents == 0) continue;
    char c = 0;
    if (::read(state_->fd, &c, 1) <= 0) return std::nullopt;  // the end of the input
    return c == '\r' ? '\n' : c;
  }
}

void KeyReader::Stop() {
  if (state_->wake[1] < 0) return;
  const char c = 0;
  [[maybe_unused]] const ssize_t n = ::write(state_->wake[1], &c, 1);
}

}  // namespace brevant::cli
