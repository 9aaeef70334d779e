#pragma once
// The read loop of the POSIX device backends (posix/serial_device.cpp,
// posix/network_serial_device.cpp): waits with poll() on the device's
// descriptor and on the eventfds that end a pending read, and applies the
// read-interval rule of SerialDevice::Read. What "taking bytes" means is the
// backend's: read() on a terminal, recv() and Telnet decoding on a socket.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/serial_device.h"

namespace brevant::platform::posix {

// The eventfds that end a pending read: `close` is readable once Close() has
// begun, `interrupt` while reads are interrupted.
struct WakeFds {
  int close = -1;
  int interrupt = -1;
};

// Makes both eventfds, non-blocking and closed on exec. Returns 0, or the
// system error code with neither left open.
int OpenWakeFds(WakeFds& wake);
void CloseWakeFds(const WakeFds& wake);

// What one look at the ready descriptor gave: `count` bytes placed in the
// buffer, or, with `error` nonzero, the system code of a descriptor that
// failed or ended. Neither: nothing to deliver yet, wait again.
struct Taken {
  std::size_t count = 0;
  int error = 0;
};

// Takes what the descriptor holds now, without waiting, into `data` (at most
// `max` bytes). `revents` is what poll() reported for the descriptor.
using TakeBytes = std::function<Taken(short revents, std::uint8_t* data, std::size_t max)>;

// Reads up to `max` bytes from `fd` into `buffer` under the read-interval
// rule: complete once `max` bytes are there, or once a byte is there and no
// further byte follows within `intervalMs` (0: at once; read anew after each
// byte, so a changed interval applies to a pending read). With no byte it
// stays pending until the descriptor fails (Failed), or the close or
// interrupt eventfd becomes readable (Aborted, ECANCELED); bytes that
// arrived before either are delivered as Complete.
ReadResult ReadWithInterval(int fd, const WakeFds& wake, const std::atomic<int>& intervalMs,
                            std::uint8_t* buffer, std::size_t max, const TakeBytes& take);

}  // namespace brevant::platform::posix
