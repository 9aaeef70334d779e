#include "image/text_lines.h"

#include <algorithm>
#include <cstring>

namespace brevant {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

TextLines::TextLines(const std::filesystem::path& path) : file_(path, std::ios::binary) {}

bool TextLines::Refill() {
  if (!file_.is_open() || !file_.good()) return false;
  if (chunk_.empty()) chunk_.resize(kChunk);
  file_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
  pos_ = 0;
  end_ = static_cast<std::size_t>(file_.gcount());
  return end_ > 0;
}

bool TextLines::Next(std::string& line) {
  line.clear();
  lastLineCut_ = false;
  bool any = false;
  std::size_t length = 0;  // the whole line's, its LF aside
  char last = '\0';        // its last character, wherever the line was cut
  for (;;) {
    if (pos_ == end_ && !Refill()) break;
    any = true;
    const char* start = chunk_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t n = lf ? static_cast<std::size_t>(lf - start) : avail;
    if (n > 0) last = start[n - 1];
    length += n;
    if (line.size() < kMaxLine) line.append(start, std::min(n, kMaxLine - line.size()));
    pos_ += lf ? n + 1 : n;
    if (lf) break;
  }
  if (!any) return false;
  // A CR is the ending's only when it is the line's last character, not
  // merely the last one kept.
  if (last == '\r') --length;
  lastLineCut_ = length > kMaxLine;
  line.resize(std::min(length, kMaxLine));
  return true;
}

bool TextLines::Rewind() {
  file_.clear();
  pos_ = end_ = 0;
  return static_cast<bool>(file_.seekg(0));
}

}  // namespace brevant
