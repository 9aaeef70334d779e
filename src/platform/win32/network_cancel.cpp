#include "platform/serial_device.h"

namespace brevant::platform {

// The Windows network open is bounded by its own connect time-out and is not
// cancelled from outside.
void CancelNetworkOpens() {}

}  // namespace brevant::platform
