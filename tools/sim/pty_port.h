#pragma once
// The simulator's end of a pseudo-terminal pair. The master side is the
// device's line; the slave side is the port that the host opens by path.
//
// The simulator keeps one descriptor of the slave open itself, so the
// master never sees a hangup when the host closes the port (on Linux the
// master would otherwise read EIO until the port is opened again), and the
// host may close and re-open the port as often as it likes.

#include <string>

namespace brevant::sim {

struct PtyPort {
  int master = -1;     // non-blocking, close-on-exec
  int slaveHold = -1;  // kept open for the life of the port
  std::string slavePath;
  std::string error;  // set when opening failed

  bool Ok() const { return master >= 0; }
};

// Creates the pair, sets the line to raw 8-bit mode and the master to
// non-blocking. On failure returns a port with master -1 and `error` set.
PtyPort OpenPtyPort();

void ClosePtyPort(PtyPort& port);

}  // namespace brevant::sim
