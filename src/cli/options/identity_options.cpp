#include "cli/options/identity_options.h"

#include <CLI/CLI.hpp>

namespace brevant::cli {

void AddIdentityOptions(CLI::App& cmd, IdentityOptions& o, std::string& stampText) {
  cmd.add_option("--expect", o.expect,
                 "The device's execute text must match PATTERN\n"
                 "(shell-style: * ? [a-z]); else nothing is erased,\n"
                 "DFU mode is switched off again, exit 9. Repeat it:\n"
                 "any of them")
      ->option_text("PATTERN")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd.add_option("--stamp", stampText,
                 "Write each board's serial number into its image at\n"
                 "ADDRESS, the offset in the image (decimal or 0x hex,\n"
                 "up to 0xFFFFFFFF), as FORMAT: u32le, u32be, u64le or\n"
                 "ascii:WIDTH (zero-padded decimal, WIDTH 1 to 20);\n"
                 "needs --serial-file or --records")
      ->option_text("ADDRESS:FORMAT");
  cmd.add_option("--serial-file", o.serialFile,
                 "The file holding the next serial number (missing or\n"
                 "empty: 1); taken and advanced under a lock once a\n"
                 "board passed --expect, before its erase")
      ->option_text("PATH");
  cmd.add_flag("--stamp-over", o.stampOver,
               "Let --stamp write over image bytes that are not\n"
               "blank (all 0xFF or 0x00)");
}

std::string StampTextUsageError(const std::string& stampText, IdentityOptions& o) {
  if (stampText.empty()) return {};
  StampSpecParse stamp = ParseStampSpec(stampText);
  if (!stamp.spec) return stamp.error;
  o.stamp = stamp.spec;
  return {};
}

std::string StampPairUsageError(const IdentityOptions& o, const std::string& recordsUrl) {
  if (o.stamp && o.serialFile.empty() && recordsUrl.empty()) {
    return "--stamp needs --serial-file or --records";
  }
  if (!o.stamp && !o.serialFile.empty()) return "--serial-file needs --stamp";
  return {};
}

std::string ExpectUsageError(const IdentityOptions& o) {
  for (const std::string& pattern : o.expect) {
    if (pattern.empty()) return "--expect needs a pattern";
  }
  return {};
}

}  // namespace brevant::cli
