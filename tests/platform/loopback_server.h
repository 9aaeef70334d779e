#pragma once
// A TCP server on 127.0.0.1 for tests of the network serial backend, one
// per system with the same interface: posix/loopback_server.h (BSD
// sockets), win32/loopback_server.h (Winsock). Each also names the system
// codes of a refused connection and of a port name that does not parse.

#ifdef _WIN32
#include "platform/win32/loopback_server.h"
#else
#include "platform/posix/loopback_server.h"
#endif
