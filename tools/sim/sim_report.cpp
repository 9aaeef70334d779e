/*
 * Copies the device's final counters and flash state into a plain struct, then renders that struct
 * as JSON text by hand. The split lets the text be composed without a device.
 */
#include "sim_report.h"

#include "image/sha256.h"

namespace brevant::sim {

SimReport MakeSimReport(const Device& device, std::uint64_t strayBytes) {
  SimReport report;
  report.frames = device.Counts();
  report.strayBytes = strayBytes;
  report.blocksWritten = device.BlocksWritten();
  // The digest and the length below describe the same span, so the device must not change between
  // the calls.
  report.flashSha256 = Sha256Hex(device.WrittenSpan());
  report.writtenLength = device.WrittenSpan().size();
  report.dfuExited = device.DfuExited();
  return report;
}

std::string ComposeReportJson(const SimReport& r) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::string json = "{\n";
  json += "  \"frames_received\": {\"dfu_on\": " + n(r.frames.dfuOn) +
          ", \"dfu_off\": " + n(r.frames.dfuOff) + ", \"erase\": " + n(r.frames.erase) +
          ", \"write\": " + n(r.frames.write) + ", \"other\": " + n(r.frames.other) + "},\n";
  json += "  \"bad_frames\": " + n(r.frames.bad) + ",\n";
  json += "  \"stray_bytes\": " + n(r.strayBytes) + ",\n";
  json += "  \"blocks_written\": " + n(r.blocksWritten) + ",\n";
  // Inserted without escaping, which hex digits don't need.
  json += "  \"flash_sha256\": \"" + r.flashSha256 + "\",\n";
  json += "  \"written_length\": " + n(r.writtenLength) + ",\n";
  // The std::string makes this a concatenation, as two C strings can't be added. Being the last
  // member, it has no trailing comma.
  json += std::string("  \"dfu_exited\": ") + (r.dfuExited ? "true" : "false") + "\n";
  json += "}\n";
  return json;
}

}  // namespace brevant::sim
