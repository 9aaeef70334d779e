// brevant-sim: plays the device on a pseudo-terminal so that the updater can
// be run and tested without hardware. The first line on standard output is
// the port's path; SIGTERM or SIGINT ends the run, after which the report
// and the flash dump are written.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "brevant_version.h"
#include "pty_port.h"
#include "sim_loop.h"
#include "sim_options.h"
#include "sim_report.h"
#include "trace/trace.h"

namespace {

using namespace brevant::sim;

int g_stopWrite = -1;

void OnStopSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = write(g_stopWrite, &b, 1);
  errno = saved;
}

bool InstallStopSignals(int stopPipe[2]) {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_stopWrite = stopPipe[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0 &&
         sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Points `linkPath` at the port. A symlink left behind by an earlier run is
// replaced; any other file there is left alone and is an error.
bool MakeLink(const std::string& linkPath, const std::string& target) {
  struct stat st {};
  if (lstat(linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "brevant-sim: %s exists and is not a symlink\n", linkPath.c_str());
      return false;
    }
    unlink(linkPath.c_str());
  }
  if (symlink(target.c_str(), linkPath.c_str()) != 0) {
    std::fprintf(stderr, "brevant-sim: symlink %s: %s\n", linkPath.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only while it still points at this run's port.
void RemoveLink(const std::string& linkPath, const std::string& target) {
  char buffer[512];
  const ssize_t n = readlink(linkPath.c_str(), buffer, sizeof buffer);
  if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == target) {
    unlink(linkPath.c_str());
  }
}

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "brevant-sim: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) std::fprintf(stderr, "brevant-sim: writing %s failed\n", path.c_str());
  return ok && closed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseSimOptions(args);
  if (!parsed.ok) {
    std::fprintf(stderr, "brevant-sim: %s\n%s", parsed.error.c_str(), SimUsage().c_str());
    return 2;
  }
  const SimOptions& options = parsed.options;
  if (options.help) {
    std::fputs(SimUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("brevant-sim %s\n", BREVANT_VERSION);
    return 0;
  }
  if (options.verbose) {
    brevant::SetTraceSink(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }

  int stopPipe[2] = {-1, -1};
  if (!InstallStopSignals(stopPipe)) {
    std::fprintf(stderr, "brevant-sim: signals: %s\n", std::strerror(errno));
    return 1;
  }
  PtyPort port = OpenPtyPort();
  if (!port.Ok()) {
    std::fprintf(stderr, "brevant-sim: %s\n", port.error.c_str());
    return 1;
  }
  if (!options.linkPath.empty() && !MakeLink(options.linkPath, port.slavePath)) {
    ClosePtyPort(port);
    return 1;
  }
  std::printf("%s\n", port.slavePath.c_str());
  std::fflush(stdout);

  SimLoop loop(options, port.master, port.slaveHold, stopPipe[0]);
  const bool ran = loop.Run();
  if (!ran) std::fprintf(stderr, "brevant-sim: %s\n", loop.Error().c_str());

  bool written = true;
  if (!options.reportPath.empty()) {
    const std::string json = ComposeReportJson(MakeSimReport(loop.GetDevice(), loop.StrayBytes()));
    written = WriteFile(options.reportPath, json.data(), json.size()) && written;
  }
  if (!options.dumpPath.empty()) {
    const auto span = loop.GetDevice().WrittenSpan();
    written = WriteFile(options.dumpPath, span.data(), span.size()) && written;
  }
  if (!options.linkPath.empty()) RemoveLink(options.linkPath, port.slavePath);
  ClosePtyPort(port);
  return ran && written ? 0 : 1;
}
