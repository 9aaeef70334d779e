#pragma once
// Reads a text file one line at a time, without its line ending. A line ends
// at LF; a CR right before the LF (or at the end of the file) belongs to the
// ending. Only the first kMaxLine characters of a line are kept, the rest is
// skipped, so a file without line breaks never grows a line without bound.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brevant {

class TextLines {
 public:
  static constexpr std::size_t kMaxLine = 1024;

  explicit TextLines(const std::filesystem::path& path);

  bool IsOpen() const { return file_.is_open(); }

  // Fills `line` with the next line; false at the end of the file or on a
  // read error.
  bool Next(std::string& line);

  // True when the line Next gave last was longer than kMaxLine: what it did
  // not keep is unknown, so its end says nothing about the line's end.
  bool LastLineCut() const { return lastLineCut_; }

  // Starts again from the first line. False when the file cannot be rewound.
  bool Rewind();

 private:
  bool Refill();

  std::ifstream file_;
  std::vector<char> chunk_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool lastLineCut_ = false;
};

}  // namespace brevant
