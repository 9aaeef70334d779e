/*
 * Finds out why an address cannot be listened on by trying it: the host is resolved, and each
 * address found is bound and listened on with a socket that is closed straight away. The first
 * address that works ends the search. Otherwise the error of the last one tried picks the text
 * returned.
 */
#include "dashboard/listen_address.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevant::dashboard {

std::string ListenProblem(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int e = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); e != 0) {
    return std::string("the host name cannot be resolved: ") + gai_strerror(e);
  }
  int error = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // As the server binds: a port in TIME_WAIT is no obstacle.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool bound = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
    // errno is taken before close, which may overwrite it; a success clears the error of an
    // earlier address.
    error = bound ? 0 : errno;
    close(fd);
    if (bound) break;
  }
  freeaddrinfo(found);
  switch (error) {
    case 0:
      // Reached when the trial itself succeeded, so there is no cause to name.
      return "the address could not be listened on";
    case EADDRINUSE:
      return "the address is already in use: another program listens there";
    case EACCES:
      return "permission denied: ports below 1024 need root";
    case EADDRNOTAVAIL:
      return "the address is not one of this machine's";
    default:
      return std::strerror(error);
  }
}

}  // namespace brevant::dashboard
