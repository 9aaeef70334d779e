#include "cli/options/image_options.h"

#include <CLI/CLI.hpp>

namespace brevant::cli {

void AddFileOperand(CLI::App& cmd, ImageOptions& o) {
  cmd.add_option("FILE", o.file, "Raw binary image, Intel HEX, S-records or ELF program")
      ->required();
}

void AddFileOrRecipeOperand(CLI::App& cmd, ImageOptions& o) {
  cmd.add_option("FILE", o.file,
                 "Raw binary image, Intel HEX, S-records or ELF\n"
                 "program; required unless --recipe names it");
}

void AddRawOption(CLI::App& cmd, ImageOptions& o) {
  cmd.add_flag("--raw", o.raw,
               "Take FILE as a raw image, byte for byte, whatever its\n"
               "name and content (without it, a .bin holding Intel\n"
               "HEX text, an ELF program or text, and a .hex that is\n"
               "no Intel HEX text are refused)");
}

void AddBaseOption(CLI::App& cmd, std::string& text) {
  cmd.add_option("--base", text,
                 "The address of APROM's first byte in the file's terms\n"
                 "(decimal or 0x hex; default 0): a HEX, S-record or ELF\n"
                 "file's bytes go to APROM at their address minus ADDR,\n"
                 "and a file with data outside [ADDR, ADDR + 64 KiB) is\n"
                 "refused")
      ->option_text("ADDR");
}

std::string BaseUsageError(const std::string& text, ImageOptions& o) {
  if (text.empty()) return {};
  const std::optional<std::uint32_t> base = ParseBaseAddress(text);
  if (!base) {
    return "--base needs an address from 0 to 0xFFFFFFFF (decimal or 0x hex), got '" + text + "'";
  }
  o.base = *base;
  return {};
}

std::optional<std::uint32_t> ParseBaseAddress(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace brevant::cli
