#include "cli/options/record_options.h"

#include <CLI/CLI.hpp>

#include "records/records_store.h"
#include "records/records_url.h"

namespace brevant::cli {

void AddRecordsOption(CLI::App& cmd, RecordOptions& o) {
  cmd.add_option("--records", o.recordsUrl,
                 "Keep every attempt's record in the store at URL\n"
                 "(sqlite:PATH or postgresql://USER@HOST/DB); with\n"
                 "--stamp and no --serial-file, numbers come from its\n"
                 "pool")
      ->option_text("URL");
}

void AddStoreOption(CLI::App& cmd, std::string& url) {
  cmd.add_option("--records", url, "The records store")->option_text("URL")->required();
}

void AddLogOption(CLI::App& cmd, RecordOptions& o, const char* what) {
  cmd.add_option("--log", o.logPath, what)->option_text("FILE");
}

void AddRecordTagOptions(CLI::App& cmd, RecordOptions& o) {
  cmd.add_option("--station", o.stationName,
                 "The station's NAME in every record (default: the\n"
                 "host name)")
      ->option_text("NAME");
  cmd.add_option("--lot", o.lot, "The production lot ID in every record")->option_text("ID");
  cmd.add_option("--operator", o.operatorName, "The operator's NAME in every record")
      ->option_text("NAME");
}

std::string RecordsUrlUsageError(const std::string& url) {
  if (url.empty()) return {};
  const records::RecordsUrlParse parsed = records::ParseRecordsUrl(url);
  if (!parsed.url) return parsed.error;
  return {};
}

}  // namespace brevant::cli
