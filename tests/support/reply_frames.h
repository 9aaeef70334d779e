#pragma once
// Reply frames as a device sends them, for tests that feed the reply parser
// or the update machine: a four-byte reply (op code and result) and the
// execute information with its 16-character text.

#include <cstdint>
#include <string>
#include <vector>

namespace brevant::test {

inline std::vector<std::uint8_t> ReplyFrame(std::uint8_t op, std::uint8_t result) {
  return {0xAA, 0x55, 0x04, op, result, static_cast<std::uint8_t>(0x04 + op + result)};
}

inline std::vector<std::uint8_t> ExecInfoFrame(const std::string& text) {
  std::vector<std::uint8_t> f{0xAA, 0x55, 0x14, 0x02, 0x8E};
  std::uint8_t sum = 0x14 + 0x02 + 0x8E;
  for (int i = 0; i < 16; ++i) {
    const auto b = static_cast<std::uint8_t>(i < static_cast<int>(text.size()) ? text[i] : 0);
    f.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  f.push_back(sum);
  return f;
}

}  // namespace brevant::test
