#pragma once
// Test-side harness for the simulator as a process: starts brevant-sim with
// a report file in a fresh temporary folder, reads the port path from its
// first output line, talks to it as the host over the pty, and stops it with
// SIGTERM. Every wait is a poll() with a generous time-out as a safety net.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/reply_parser.h"

namespace brevant::simtest {

using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;

inline constexpr Millis SAFETY_TIMEOUT{10000};

// A host command frame built with the updater's composer.
Bytes CommandFrame(std::uint8_t op, std::uint8_t param, std::uint8_t addressHigh = 0,
                   std::uint8_t addressLow = 0, const Bytes& data = {});
Bytes BlockFrame(std::uint32_t offset, const Bytes& block);

struct ExitStatus {
  bool exited = false;  // ended within the time-out
  int code = -1;        // exit code, or -1 when killed by a signal
  double cpuSeconds = 0;
  long contextSwitches = 0;  // voluntary and involuntary
};

class SimProcess {
 public:
  SimProcess();
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the simulator with `args` plus "--report <dir>/report.json".
  // Returns false when it did not print a port path in time.
  bool Start(const std::vector<std::string>& args);

  const std::string& PortPath() const { return portPath_; }
  const std::string& Dir() const { return dir_; }
  std::string ReportPath() const { return dir_ + "/report.json"; }

  // Sends SIGTERM (when `terminate`) and waits for the process to end.
  ExitStatus Stop(bool terminate = true);

  // The report's values by key ("frames_received.write", "flash_sha256", ...),
  // as their JSON text without quotes. Empty when there is no report.
  std::map<std::string, std::string> ReadReport() const;

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string dir_;
  std::string portPath_;
};

// The host's end of the port.
class HostPort {
 public:
  HostPort() = default;
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool Send(const Bytes& bytes);

  // Reads until `count` bytes have arrived or `timeout` has passed.
  Bytes ReadBytes(std::size_t count, Millis timeout = SAFETY_TIMEOUT);

  // Reads until `count` reply events have been decoded or `timeout` has
  // passed; each event is decoded with the updater's ReplyParser.
  std::vector<ReplyEvent> ReadEvents(std::size_t count, Millis timeout = SAFETY_TIMEOUT);

  // The parser that decoded the events (execute text, system mode).
  const ReplyParser& Parser() const { return parser_; }

 private:
  int fd_ = -1;
  ReplyParser parser_;
  bool parserReady_ = false;
};

// The fixed replies.
inline const Bytes DFU_ON_REPLY{0xAA, 0x55, 0x04, 0x01, 0x01, 0x06};
inline const Bytes DFU_OFF_REPLY{0xAA, 0x55, 0x04, 0x01, 0x00, 0x05};
inline const Bytes ERASE_OK_REPLY{0xAA, 0x55, 0x04, 0x07, 0x01, 0x0C};
inline const Bytes ERASE_FAIL_REPLY{0xAA, 0x55, 0x04, 0x07, 0x00, 0x0B};
inline const Bytes WRITE_OK_REPLY{0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D};
inline const Bytes WRITE_FAIL_REPLY{0xAA, 0x55, 0x04, 0x08, 0x00, 0x0C};

// A block of 256 bytes whose content depends on `seed`.
Bytes PatternBlock(std::uint32_t seed);

Bytes Concat(const std::vector<Bytes>& parts);

}  // namespace brevant::simtest
