// The wait on a records server's socket (store_socket.h) on Windows: the
// socket's readiness is asked first (WSAPoll, no wait); then Winsock signals
// an event for it (WSAEventSelect), waited for together with the wake's
// event. Winsock signals writing only after a send found no room, hence the
// look before each wait.

#include <windows.h>
#include <winsock2.h>

#include "records/store_socket.h"

namespace brevant::records {

struct StoreSocket::Handles {
  HANDLE wake = nullptr;      // manual reset: set by Wake until Clear
  WSAEVENT socket = nullptr;  // the socket's events
};

StoreSocket::StoreSocket() : handles_(std::make_unique<Handles>()) {
  handles_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  handles_->socket = WSACreateEvent();
}

StoreSocket::~StoreSocket() {
  if (handles_->wake != nullptr) CloseHandle(handles_->wake);
  if (handles_->socket != WSA_INVALID_EVENT) WSACloseEvent(handles_->socket);
}

namespace {

bool ReadyNow(SOCKET s, SHORT events, bool& failed) {
  WSAPOLLFD fd{s, events, 0};
  const int n = WSAPoll(&fd, 1, 0);
  failed = n == SOCKET_ERROR;
  return n > 0;
}

}  // namespace

SocketWaitEnd StoreSocket::Wait(int socket, SocketReady ready, int ms) {
  if (handles_->wake == nullptr || handles_->socket == WSA_INVALID_EVENT) {
    return SocketWaitEnd::kFailed;
  }
  const SOCKET s = static_cast<SOCKET>(socket);
  SHORT events = POLLRDNORM | POLLWRNORM;
  long mask = FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT;
  if (ready == SocketReady::kRead) {
    events = POLLRDNORM;
    mask = FD_READ | FD_CLOSE;
  } else if (ready == SocketReady::kWrite) {
    events = POLLWRNORM;
    mask = FD_WRITE | FD_CLOSE | FD_CONNECT;
  }
  bool failed = false;
  if (ReadyNow(s, events, failed)) return SocketWaitEnd::kReady;
  if (failed) return SocketWaitEnd::kFailed;
  if (WaitForSingleObject(handles_->wake, 0) == WAIT_OBJECT_0) return SocketWaitEnd::kWoken;
  WSAResetEvent(handles_->socket);
  if (WSAEventSelect(s, handles_->socket, mask) == SOCKET_ERROR) return SocketWaitEnd::kFailed;
  // What came between the first look and the events' start.
  SocketWaitEnd end = SocketWaitEnd::kTimedOut;
  if (ReadyNow(s, events, failed)) {
    end = SocketWaitEnd::kReady;
  } else if (failed) {
    end = SocketWaitEnd::kFailed;
  } else {
    const HANDLE both[2] = {handles_->socket, handles_->wake};
    const DWORD got = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(ms));
    if (got == WAIT_OBJECT_0) {
      end = SocketWaitEnd::kReady;
    } else if (got == WAIT_OBJECT_0 + 1) {
      end = SocketWaitEnd::kWoken;
    } else if (got != WAIT_TIMEOUT) {
      end = SocketWaitEnd::kFailed;
    }
  }
  // The socket's events off again; it stays non-blocking, as libpq keeps it.
  WSAEventSelect(s, nullptr, 0);
  return end;
}

void StoreSocket::Wake() {
  if (handles_->wake != nullptr) SetEvent(handles_->wake);
}

void StoreSocket::Clear() {
  if (handles_->wake != nullptr) ResetEvent(handles_->wake);
}

}  // namespace brevant::records
