#pragma once
// The simulator's end-of-run report. Pure: composes the JSON text.

#include <cstdint>
#include <string>

#include "device.h"

namespace brevant::sim {

struct SimReport {
  FrameCounts frames;
  std::uint64_t strayBytes = 0;
  std::uint64_t blocksWritten = 0;
  std::string flashSha256;  // hex digest of the written span
  std::uint64_t writtenLength = 0;
  bool dfuExited = false;
};

SimReport MakeSimReport(const Device& device, std::uint64_t strayBytes);

// {
//   "frames_received": {"dfu_on": n, "dfu_off": n, "erase": n, "write": n, "other": n},
//   "bad_frames": n, "stray_bytes": n, "blocks_written": n,
//   "flash_sha256": "hex", "written_length": n, "dfu_exited": true|false
// }
std::string ComposeReportJson(const SimReport& report);

}  // namespace brevant::sim
