#include "image/text_lines.h"

namespace brevant {

TextLines::TextLines(const std::filesystem::path& path) : file_(path, std::ios::binary) {}

bool TextLines::Next(std::string& line) {
  line.clear();
  std::streambuf* buf = file_.rdbuf();
  if (!file_.is_open() || !file_.good()) return false;
  bool any = false;
  for (;;) {
    const auto c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      file_.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() < MAX_LINE + 1) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > MAX_LINE) line.resize(MAX_LINE);
  return true;
}

bool TextLines::Rewind() {
  file_.clear();
  return static_cast<bool>(file_.seekg(0));
}

}  // namespace brevant
