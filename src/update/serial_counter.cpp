/*
 * Holds the rules of the serial file that are the same on every system: which text is a number,
 * what is handed out and written back, and the words for a refusal. DecideSerial works on text its
 * caller has already read under the lock and does no I/O itself. CheckSerialFile puts the file
 * through the same parser ahead of time, without a lock.
 */
#include "update/serial_counter.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "settings/utf8_path.h"

namespace brevant {
namespace {

std::string HoldsNoNumber(const std::string& path) {
  return "the serial file " + path +
         " holds no number (one decimal number and at most a line end are needed)";
}

}  // namespace

std::string SerialLockTimeoutText(const std::string& path, std::chrono::milliseconds waited) {
  return "another process holds the lock of the serial file " + path + " (waited " +
         std::to_string(waited.count()) + " ms)";
}

SerialDecision DecideSerial(const std::string& path, const std::string& text,
                            const SerialTakeOptions& options) {
  SerialDecision d;
  // Readers ask for one byte more than the limit, so a text of 33 bytes shows that the file is too
  // long without reading the rest.
  const auto current = text.size() > kSerialFileMaxBytes ? std::nullopt : ParseSerialFileText(text);
  // The largest value is refused because its successor, computed below, would wrap to 0.
  if (!current || *current == UINT64_MAX) {
    d.take.problem = SerialProblem::kUnusable;
    d.take.error = HoldsNoNumber(path);
    return d;
  }
  if (options.refuse) {
    if (std::string why = options.refuse(*current); !why.empty()) {
      d.take.problem = SerialProblem::kTooLarge;
      d.take.error = why + " (the serial file " + path + " was left as it was)";
      return d;
    }
  }
  // Empty text hands out 1 and writes back "2\n"; "41\r\n" hands out 41 and writes back "42\n",
  // with LF alone.
  d.take.number = current;
  d.next = std::to_string(*current + 1) + "\n";
  return d;
}

std::string SerialNotAFileText(const std::string& path) {
  return "the serial file " + path +
         " is not a regular file (a link, a FIFO, a device or a folder); it is never read or "
         "written through one: give the file's own path";
}

std::string CheckSerialFile(const std::string& path) {
  const std::filesystem::path p = PathFromUtf8(path);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link, even a dangling one, counts as existing
  // and is refused below.
  const std::filesystem::file_status status = std::filesystem::symlink_status(p, ec);
  if (!std::filesystem::exists(status)) {
    // A bare file name has no parent path; its folder is the current one.
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, ec)) {
      return "the serial file " + path + " cannot be made: its folder does not exist";
    }
    return {};
  }
  if (!std::filesystem::is_regular_file(status)) return SerialNotAFileText(path);
  // Opening for both reading and writing without truncation tests the access but neither creates
  // nor empties the file.
  std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return "cannot open the serial file " + path + " for reading and writing";
  std::string text;
  text.resize(kSerialFileMaxBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kSerialFileMaxBytes || !ParseSerialFileText(text)) return HoldsNoNumber(path);
  return {};
}

std::optional<std::uint64_t> ParseSerialFileText(const std::string& text) {
  if (text.empty()) return 1;
  // `e` ends the digits once one LF or CR LF is dropped: "7\r\n" leaves 1. A lone "\n" leaves 0
  // and is refused, although empty text counts as 1.
  std::size_t e = text.size();
  if (text[e - 1] == '\n') {
    --e;
    if (e > 0 && text[e - 1] == '\r') --e;
  }
  // 19 digits always fit 64 bits.
  if (e == 0 || e > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Leading zeros are accepted: "042" runs through 0 and 4 to 42.
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return v;
}

}  // namespace brevant
