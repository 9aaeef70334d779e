#pragma once
// The steps a flash reaches, as a person follows them: one typed value per
// step, with what its line names (the file, the port, the device's execute
// text, the figures). The board update and the wait for a port report these;
// what a step says is worded in one place, StepText (board_wording.h), and a
// display of several boards shows each board's last step from the same value.

#include <cstdint>
#include <string>
#include <variant>

#include "update/image_stamp.h"

namespace brevant {
namespace step {

struct WaitingToStart {};  // several boards: before the board's run began
struct WaitingForPort {    // --wait: the port is not there yet
  std::string port;
  double seconds = 0;  // how long it may take to appear
};
struct Starting {};    // several boards: the port is there, the session begins
struct Connecting {};  // station: a board came, its session begins
struct ImageChecked {  // the image, before the device is touched
  std::string file;
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  std::string sha256;
};
struct PortOpened {
  std::string port;
};
struct DeviceAnswered {  // the device's execute information
  std::string executeText;
};
struct LeavingStaleDfu {};  // already in DFU mode: switching it off and on
struct SerialStamped {      // --stamp: the board's number written into the image
  std::uint64_t number = 0;
  StampSpec stamp;
  std::uint16_t checksum = 0;  // the image's, with the number in it
};
struct Erasing {};
struct Erased {};
struct Written {  // every block acknowledged
  std::uint32_t bytes = 0;
  double seconds = 0;
};
struct StayingInDfu {};      // --stay-in-dfu
struct NewFirmwareRuns {};   // DFU mode off after the update
struct HeldFirmwareRuns {};  // leave-dfu: DFU mode off, nothing was sent

}  // namespace step

using BoardStep =
    std::variant<step::WaitingToStart, step::WaitingForPort, step::Starting, step::Connecting,
                 step::ImageChecked, step::PortOpened, step::DeviceAnswered, step::LeavingStaleDfu,
                 step::SerialStamped, step::Erasing, step::Erased, step::Written,
                 step::StayingInDfu, step::NewFirmwareRuns, step::HeldFirmwareRuns>;

}  // namespace brevant
