/*
 * Sends one text and a line end to standard output in a single write, flushes it, and tells a
 * failure on standard error only.
 */
#include "cli/output/json_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brevant::cli {

void WriteJson(const std::string& json) {
  const std::string line = json + "\n";
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  // Buffered text may meet a full disk only at this flush.
  const bool flushed = std::fflush(stdout) == 0;
  if (!written || !flushed) {
    const int error = errno;
    std::fprintf(stderr,
                 "brevant-cli: the JSON outcome could not be written to standard output%s%s\n",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
  }
}

}  // namespace brevant::cli
