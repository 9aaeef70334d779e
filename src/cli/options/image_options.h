#pragma once
// The image group (info, flash, station): the firmware file, how it is read
// (--raw) and where its addresses start (--base).

#include <cstdint>
#include <optional>
#include <string>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

struct ImageOptions {
  std::string file;
  bool raw = false;        // --raw: the file is a raw image whatever it looks like
  std::uint32_t base = 0;  // --base: the file's address of APROM's first byte
};

// FILE, required (info).
void AddFileOperand(CLI::App& command, ImageOptions& o);
// FILE, or a recipe that names it (flash, station; the run's check says
// which is missing).
void AddFileOrRecipeOperand(CLI::App& command, ImageOptions& o);
void AddRawOption(CLI::App& command, ImageOptions& o);
// --base ADDR, kept as typed in `text` until BaseUsageError reads it.
void AddBaseOption(CLI::App& command, std::string& text);

// --base as typed (empty: not given) into o.base; empty, or the usage error.
std::string BaseUsageError(const std::string& text, ImageOptions& o);

// An address as --base and the recipe's base take it: decimal or 0x hex,
// 0 to 0xFFFFFFFF. Nothing when `text` is no such address.
std::optional<std::uint32_t> ParseBaseAddress(const std::string& text);

}  // namespace brevant::cli
