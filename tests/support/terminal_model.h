#pragma once
// A small terminal for tests: it applies what the command line writes to a
// terminal (text, CR, LF, BEL, cursor up and down, erase in line, erase
// below; colours are taken and ignored) to a screen of a given width and
// height, with the rows that scrolled off kept above it. A character written
// past the last column wraps to the next row, as a real terminal does, and
// is counted: a display that fits its terminal never wraps. The cursor
// cannot go up into the rows that scrolled off, as on a real terminal, so a
// display taller than the screen leaves stacked copies there.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevant::testing {

class TerminalModel {
 public:
  TerminalModel(std::size_t columns, std::size_t rows) : columns_(columns), height_(rows) {
    rows_.emplace_back();
  }

  void Feed(std::string_view bytes) {
    for (const char c : bytes) Take(static_cast<unsigned char>(c));
  }

  // Every row, those scrolled off first, each with its trailing blanks cut.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) {
      std::string text;
      for (const std::string& cell : row) text += cell.empty() ? " " : cell;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out.push_back(text);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  // The rows that hold `part`.
  std::size_t RowsWith(std::string_view part) const {
    std::size_t n = 0;
    for (const std::string& row : Rows()) n += row.find(part) != std::string::npos;
    return n;
  }

  std::size_t Wraps() const { return wraps_; }  // characters that went past the last column
  std::size_t Bells() const { return bells_; }

 private:
  void Take(unsigned char c) {
    if (escape_) return TakeEscape(c);
    if (c == 0x1B) {
      escape_ = true;
      sequence_.clear();
    } else if (c == '\r') {
      column_ = 0;
    } else if (c == '\n') {
      Down(1);
    } else if (c == '\a') {
      ++bells_;
    } else if (c == '\b') {
      column_ = column_ > 0 ? column_ - 1 : 0;
    } else if ((c & 0xC0) == 0x80) {
      if (column_ > 0) Row()[column_ - 1] += static_cast<char>(c);  // the rest of a character
    } else if (c >= 0x20) {
      if (column_ >= columns_) {
        ++wraps_;
        column_ = 0;
        Down(1);
      }
      Row()[column_++] = std::string(1, static_cast<char>(c));
    }
  }

  void TakeEscape(unsigned char c) {
    sequence_ += static_cast<char>(c);
    if (sequence_.size() == 1 && c != '[') {  // not a control sequence: ESC and one character
      escape_ = false;
      return;
    }
    if (sequence_.size() == 1 || c < 0x40 || c > 0x7E) return;
    escape_ = false;
    const std::string params = sequence_.substr(1, sequence_.size() - 2);
    std::size_t n = 0;
    for (const char d : params)
      n = d >= '0' && d <= '9' ? n * 10 + static_cast<std::size_t>(d - '0') : n;
    switch (c) {
      case 'A':
        row_ = std::max(Top(), row_ - std::min(row_, std::max<std::size_t>(n, 1)));
        break;
      case 'B':
        Down(std::max<std::size_t>(n, 1));
        break;
      case 'K':  // 0: to the end, 1: to the cursor, 2: the whole row
        for (std::size_t i = 0; i < columns_; ++i) {
          if ((n == 0 && i >= column_) || (n == 1 && i <= column_) || n == 2) Row()[i].clear();
        }
        break;
      case 'J':  // below the cursor (only this form is used)
        for (std::size_t i = column_; i < columns_; ++i) Row()[i].clear();
        rows_.resize(row_ + 1);
        break;
      default:  // 'm' (colours) and the rest: nothing to draw
        break;
    }
  }

  std::vector<std::string>& Row() {
    if (rows_[row_].size() < columns_) rows_[row_].resize(columns_);
    return rows_[row_];
  }

  void Down(std::size_t n) {
    row_ += n;
    while (rows_.size() <= row_) rows_.emplace_back();
  }

  // The first row on the screen: those above it scrolled off.
  std::size_t Top() const { return rows_.size() > height_ ? rows_.size() - height_ : 0; }

  std::size_t columns_;
  std::size_t height_;
  std::vector<std::vector<std::string>> rows_;  // one cell per column, a UTF-8 character each
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool escape_ = false;
  std::string sequence_;
  std::size_t wraps_ = 0;
  std::size_t bells_ = 0;
};

}  // namespace brevant::testing
