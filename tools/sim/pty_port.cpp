/*
 * Opens the master side, asks it for the slave's path, opens that too and puts the line in raw
 * mode. A failure closes what is open and returns both descriptors as -1, so a caller needs to
 * test only Ok(). After success the port is released through ClosePtyPort.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevant::sim {
namespace {

// Reads errno, so it must run before close, which may overwrite it.
std::string Failure(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool SetCloseOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Raw 8-bit line: no echo, no line editing, no character translation, no
// signals, reads return whatever has arrived.
bool MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

PtyPort OpenPtyPort() {
  PtyPort port;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    port.error = Failure("posix_openpt");
    return port;
  }
  char name[256];
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    port.error = Failure("grantpt/unlockpt");
  } else if (ptsname_r(master, name, sizeof name) != 0) {
    port.error = Failure("ptsname_r");
  }
  if (!port.error.empty()) {
    close(master);
    return port;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    port.error = Failure("open slave");
    close(master);
    return port;
  }
  // The line settings live with the slave; setting them there covers both ends.
  const int masterFlags = fcntl(master, F_GETFL);
  if (!MakeRaw(slave) || !SetCloseOnExec(master) || masterFlags < 0 ||
      fcntl(master, F_SETFL, masterFlags | O_NONBLOCK) != 0) {
    port.error = Failure("configure pty");
    close(slave);
    close(master);
    return port;
  }
  // Ok() looks at master alone, so it is set only once every step has succeeded.
  port.master = master;
  port.slaveHold = slave;
  port.slavePath = name;
  return port;
}

void ClosePtyPort(PtyPort& port) {
  // The -1 marks make a second call do nothing, even if the descriptor numbers have been reused.
  if (port.slaveHold >= 0) close(port.slaveHold);
  if (port.master >= 0) close(port.master);
  port.slaveHold = -1;
  port.master = -1;
}

}  // namespace brevant::sim
