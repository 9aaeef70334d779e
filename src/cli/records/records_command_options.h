#pragma once
// What `brevant-cli records init` and `records sync` take: the store's URL,
// and for init the serial pool's bounds.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

class CommandParser;

struct RecordsInitOptions {
  std::string recordsUrl;
  // The pool's first and last numbers (--first-serial, --last-serial).
  std::optional<std::uint64_t> firstSerial;
  std::optional<std::uint64_t> lastSerial;
};

struct RecordsSyncOptions {
  std::string recordsUrl;
};

// The records command and its init and sync on `parser`; what is given
// lands in `init` or `sync`.
struct RecordsCommands {
  CLI::App* init = nullptr;
  CLI::App* sync = nullptr;
};
RecordsCommands AddRecordsCommands(CommandParser& parser, RecordsInitOptions& init,
                                   RecordsSyncOptions& sync);

}  // namespace brevant::cli
