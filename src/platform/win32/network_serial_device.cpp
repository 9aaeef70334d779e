// Network ports ("tcp://HOST:PORT", "rfc2217://HOST:PORT") are not built for
// Windows yet: opening one fails with the system's "not supported" code, so
// the operator is told why rather than seeing a device path that does not
// exist.

#include <windows.h>

#include "platform/serial_device.h"

namespace brevant::platform {

SerialOpenResult OpenNetworkSerialDevice(const std::string&) {
  return {nullptr, ERROR_NOT_SUPPORTED, {}};
}

}  // namespace brevant::platform
