/*
 * Draws record ids from the system's random source and reads wall-clock time in milliseconds.
 */
#include "records/attempt_record.h"

#include <chrono>
#include <random>

namespace brevant::records {

std::string NewRecordId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    // Lowest four bits come first: 0x12 gives "21000000".
    for (int k = 0; k < 8; ++k, word >>= 4) id += kHex[word & 0xF];
  }
  return id;
}

std::int64_t NowMs() {
  using namespace std::chrono;
  // system_clock can be set back, so a later call may return less.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace brevant::records
