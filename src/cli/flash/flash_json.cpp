// The JSON object of one flash run (flash_json.h).

#include "cli/flash/flash_json.h"

#include <cstdio>

#include "brevant_version.h"
#include "cli/output/json_text.h"
#include "update/exit_codes.h"
#include "update/failure_text.h"
#include "update/image_check.h"

namespace brevant::cli {

std::string FlashJson(const BoardJob& job, const BoardOutcome& o) {
  char num[64];
  std::string j = "{";
  j += "\"result\":" + JsonString(o.result);
  j += ",\"exit_code\":" + std::to_string(o.exitCode);
  j += ",\"retryable\":" + std::string(Retryable(o.exitCode) ? "true" : "false");
  j += ",\"port\":" + JsonString(job.port);
  if (!job.file.empty()) {
    j += ",\"file\":" + JsonString(AbsoluteFileName(job.file));
    j += ",\"file_sha256\":" + JsonString(o.fileSha256);
    j += ",\"image_sha256\":" + JsonString(o.imageSha256);
    j += ",\"size\":" + std::to_string(o.size);
    j += ",\"checksum\":" + JsonString(ChecksumText(o.checksum));
    j += ",\"blocks_sent\":" + std::to_string(o.blocksSent);
    j += ",\"bytes_acknowledged\":" + std::to_string(o.bytesAcknowledged);
    std::snprintf(num, sizeof num, "%.3f", o.attemptSeconds);
    j += ",\"seconds\":" + std::string(num);
    std::snprintf(num, sizeof num, "%.3f", o.seconds);
    j += ",\"transfer_seconds\":" + std::string(num);
    std::snprintf(num, sizeof num, "%.1f", o.seconds > 0 ? o.size / o.seconds : 0.0);
    j += ",\"bytes_per_second\":" + std::string(num);
    j += ",\"execute_text\":" + JsonString(o.executeText);
    j += ",\"recovered_from_dfu\":" + std::string(o.recoveredFromDfu ? "true" : "false");
  }
  j += ",\"dfu_exit_confirmed\":" + std::string(o.dfuExitConfirmed ? "true" : "false");
  if (o.serial) j += ",\"serial\":" + std::to_string(*o.serial);
  if (!o.message.empty()) j += ",\"message\":" + JsonString(o.message);
  j += ",\"attempt\":" + std::to_string(job.attempt);
  j += ",\"station\":" + JsonString(job.tags.station);
  if (!job.tags.lot.empty()) j += ",\"lot\":" + JsonString(job.tags.lot);
  if (!job.tags.operatorName.empty()) j += ",\"operator\":" + JsonString(job.tags.operatorName);
  if (o.hook) {
    j += ",\"hook\":" + JsonString(o.hook->name);
    j += ",\"hook_exit\":" + std::to_string(o.hook->exitCode);
    j += ",\"hook_failed\":" + std::string(o.hook->failed ? "true" : "false");
  }
  j += ",\"version\":" + JsonString(BREVANT_VERSION);
  return j + "}";
}

}  // namespace brevant::cli
