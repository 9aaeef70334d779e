#pragma once
// The identity and stamp group (flash, station): what the device must say it
// is (--expect) and the serial number each board gets written into its image
// (--stamp, --serial-file, --stamp-over).

#include <optional>
#include <string>
#include <vector>

#include "cli/options/cli11_app.h"
#include "update/image_stamp.h"

namespace brevant::cli {

struct IdentityOptions {
  std::vector<std::string> expect;  // --expect, any of them
  std::optional<StampSpec> stamp;
  std::string serialFile;
  bool stampOver = false;
};

// --expect, --stamp (kept as typed in `stampText` until StampUsageError
// reads it), --serial-file, --stamp-over.
void AddIdentityOptions(CLI::App& command, IdentityOptions& o, std::string& stampText);

// --stamp as typed (empty: not given) into o.stamp; empty, or the usage error.
std::string StampTextUsageError(const std::string& stampText, IdentityOptions& o);
// --stamp and where its numbers come from (--serial-file, or the store at
// `recordsUrl`) go together; empty, or the usage error.
std::string StampPairUsageError(const IdentityOptions& o, const std::string& recordsUrl);
// Every --expect has a pattern; empty, or the usage error.
std::string ExpectUsageError(const IdentityOptions& o);

}  // namespace brevant::cli
