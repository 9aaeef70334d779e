#pragma once
// The wait on a records server's connection (postgres_store.cpp): until its
// socket is ready to be read or written, a time passes, or another thread
// wakes the wait. One per store; Wake may be called from any thread, the
// rest from the store's own. posix/store_socket.cpp: poll and an eventfd;
// win32/store_socket.cpp: Winsock's socket events and a wake event.

#include <memory>

namespace brevant::records {

enum class SocketReady {
  kRead,       // the answer's bytes, or the server closing
  kWrite,      // room for the statement's bytes
  kReadWrite,  // either
};

enum class SocketWaitEnd {
  kReady,
  kTimedOut,
  kWoken,  // by Wake, or by a signal on POSIX: the caller looks again
  kFailed,
};

class StoreSocket {
 public:
  StoreSocket();
  ~StoreSocket();
  StoreSocket(const StoreSocket&) = delete;
  StoreSocket& operator=(const StoreSocket&) = delete;

  // Up to `ms` for `socket` (as libpq's PQsocket gives it) to be ready.
  SocketWaitEnd Wait(int socket, SocketReady ready, int ms);
  // Ends the wait under way at once, and the next one, until Clear.
  void Wake();
  void Clear();

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace brevant::records
