/*
 * Runs the simulator as a child process and plays the host on its pty. Start spawns it and takes
 * the port path from its output pipe, HostPort exchanges bytes or decoded events over that path,
 * and Stop ends the child, after which ReadReport can parse the report file. That same pipe later
 * tells Stop that the child has ended, so it has to stay open from Start to Stop.
 */
#include "sim_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "protocol/command_frame.h"

extern char** environ;

namespace brevant::simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative time-out as no limit, and a passed deadline
// would then wait for ever.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Bytes CommandFrame(std::uint8_t op, std::uint8_t param, std::uint8_t addressHigh,
                   std::uint8_t addressLow, const Bytes& data) {
  Bytes frame(COMMAND_FRAME_OVERHEAD + data.size());
  // The buffer has room for the data plus the frame overhead; the composer returns the length of
  // the frame, and the buffer is cut to it.
  frame.resize(ComposeCommandFrame(frame, op, param, addressHigh, addressLow, data));
  return frame;
}

Bytes BlockFrame(std::uint32_t offset, const Bytes& block) {
  // Only the low 16 bits of the offset are sent: 0x0300 becomes high byte 0x03 and low byte 0x00.
  return CommandFrame(0x08, 0x00, static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset), block);
}

Bytes PatternBlock(std::uint32_t seed) {
  Bytes block(256);
  // A linear congruential generator whose unsigned arithmetic wraps at 32 bits, so a seed gives
  // the same block on every run. The bytes come from bits 16 to 23, since the lowest bits of such
  // a generator repeat after short periods.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : block) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return block;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

SimProcess::SimProcess() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevant-sim-XXXXXX";
  // mkdtemp() replaces the X characters in place. When it fails, dir_ stays empty and Start
  // refuses to run.
  if (mkdtemp(pattern.data())) dir_ = pattern;
}

SimProcess::~SimProcess() {
  // Stop reads the output pipe, so it has to come before the close, and the child must be gone
  // before its folder is removed.
  if (pid_ > 0) Stop(true);
  if (stdoutFd_ >= 0) close(stdoutFd_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool SimProcess::Start(const std::vector<std::string>& args) {
  if (dir_.empty()) return false;
  int out[2];
  // The close-on-exec flag keeps both pipe ends out of the child; the copy that dup2 makes as its
  // standard output does not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> all{BREVANT_SIM_EXE};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--report");
  all.push_back(ReportPath());
  // These pointers refer to the strings in `all`, which must therefore be complete before this
  // loop and stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With a write end still open here, the pipe would never reach end of file and Stop would run
  // into its time-out.
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return false;
  }
  stdoutFd_ = out[0];

  // The first line is the port path.
  const auto deadline = Clock::now() + SAFETY_TIMEOUT;
  std::string line;
  // Reading single bytes stops exactly at the newline. A failure from here on leaves pid_ set, so
  // Stop or the destructor still ends the child.
  while (line.empty() || line.back() != '\n') {
    pollfd p{stdoutFd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    char c;
    const ssize_t n = read(stdoutFd_, &c, 1);
    if (n <= 0) return false;
    line.push_back(c);
  }
  line.pop_back();
  portPath_ = line;
  return !portPath_.empty();
}

ExitStatus SimProcess::Stop(bool terminate) {
  ExitStatus status;
  if (pid_ <= 0) return status;
  if (terminate) kill(pid_, SIGTERM);
  // The output pipe reaches end of file when the process has ended.
  const auto deadline = Clock::now() + SAFETY_TIMEOUT;
  bool ended = false;
  while (!ended) {
    pollfd p{stdoutFd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    char buffer[256];
    // Whatever the child still prints is read and dropped, so it cannot block on a full pipe while
    // it shuts down.
    ended = read(stdoutFd_, buffer, sizeof buffer) <= 0;
  }
  // After a time-out the child is killed, so that wait4() below does not hang; the status then
  // reports exited as false.
  if (!ended) kill(pid_, SIGKILL);
  int wstatus = 0;
  rusage usage{};
  if (wait4(pid_, &wstatus, 0, &usage) == pid_) {
    status.exited = ended && WIFEXITED(wstatus);
    status.code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    status.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    status.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
  }
  // A reaped process id may be reused by the system. Clearing it makes a second Stop return a
  // default status without signalling anything.
  pid_ = -1;
  return status;
}

std::map<std::string, std::string> SimProcess::ReadReport() const {
  std::ifstream in(ReportPath());
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  std::map<std::string, std::string> values;
  // Flat keys, and the members of the one nested object with the outer key as prefix.
  const std::regex nested(R"re("(\w+)"\s*:\s*\{([^}]*)\})re");
  const std::regex member(R"re("(\w+)"\s*:\s*"?([\w.]+)"?)re");
  std::string flat = json;
  for (std::sregex_iterator it(json.begin(), json.end(), nested), end; it != end; ++it) {
    const std::string inner = (*it)[2];
    for (std::sregex_iterator m(inner.begin(), inner.end(), member); m != end; ++m) {
      // For example, {"frames_received": {"write": 5}} gives the key "frames_received.write" with
      // the value "5".
      values[(*it)[1].str() + "." + (*m)[1].str()] = (*m)[2];
    }
    // The nested object is cut out of the copy, or its members would turn up again below as flat
    // keys without their prefix.
    flat.replace(flat.find(it->str()), it->length(), "");
  }
  for (std::sregex_iterator m(flat.begin(), flat.end(), member), end; m != end; ++m) {
    values[(*m)[1]] = (*m)[2];
  }
  return values;
}

HostPort::~HostPort() {
  Close();
}

bool HostPort::Open(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios t{};
  if (tcgetattr(fd_, &t) == 0) {
    // Without raw mode the terminal layer could echo, translate or hold back bytes of the binary
    // frames.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  return true;
}

void HostPort::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool HostPort::Send(const Bytes& bytes) {
  std::size_t done = 0;
  const auto deadline = Clock::now() + SAFETY_TIMEOUT;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A full buffer or an interrupted call is no error: the loop waits until the port takes more,
    // with one deadline for the whole send.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
  }
  return true;
}

Bytes HostPort::ReadBytes(std::size_t count, Millis timeout) {
  Bytes got;
  const auto deadline = Clock::now() + timeout;
  while (got.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    std::uint8_t buffer[512];
    // Never asks for more than is still missing, so bytes beyond `count` stay in the port for the
    // next read. A time-out or a closed port returns the shorter result.
    const std::size_t want = std::min(sizeof buffer, count - got.size());
    const ssize_t n = read(fd_, buffer, want);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

std::vector<ReplyEvent> HostPort::ReadEvents(std::size_t count, Millis timeout) {
  // The parser is reset only before the first use, so a reply split between two calls is still
  // decoded.
  if (!parserReady_) {
    parser_.ResetParser();
    parserReady_ = true;
  }
  std::vector<ReplyEvent> events;
  const auto deadline = Clock::now() + timeout;
  while (events.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    std::uint8_t b;
    const ssize_t n = read(fd_, &b, 1);  // one byte at a time: stop right after the last event
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
    if (parser_.Feed(b) == PARSE_COMPLETE) events.push_back(parser_.DecodeReply());
  }
  return events;
}

}  // namespace brevant::simtest
