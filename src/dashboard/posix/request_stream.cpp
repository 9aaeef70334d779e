/*
 * Presents a connection whose request has already been read as a stream: reads are served from the
 * stored text, writes go to the socket. The stream owns the socket and closes it when destroyed.
 * Waiting for a slow peer is bounded by writeTimeout_, both in the writable check and across a
 * whole write.
 */
#include "dashboard/request_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brevant::dashboard {
namespace {

using Clock = std::chrono::steady_clock;

void AddressText(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  // The numeric flags avoid name lookups, which could block. On failure ip and port keep the
  // caller's values.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// Whether the socket takes more within `timeout`, and has not failed.
bool WaitWritable(int socket, std::chrono::milliseconds timeout) {
  pollfd p{socket, POLLOUT, 0};
  int n = 0;
  do {
    // Clamped at 0 because poll takes a negative timeout as waiting without end.
    n = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
  } while (n < 0 && errno == EINTR);
  // POLLOUT can be set together with an error or hangup, so those are ruled out separately.
  return n > 0 && (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
}

}  // namespace

RequestStream::RequestStream(int socket, std::string request,
                             std::chrono::milliseconds writeTimeout)
    : socket_(socket), request_(std::move(request)), writeTimeout_(writeTimeout) {}

RequestStream::~RequestStream() {
  close(socket_);
}

bool RequestStream::is_readable() const {
  return read_ < request_.size();
}

bool RequestStream::is_writable() const {
  return WaitWritable(socket_, writeTimeout_);
}

ssize_t RequestStream::read(char* ptr, size_t size) {
  // read_ never passes the size, so the subtraction cannot wrap. A 100-byte request read 64 at a
  // time gives 64, then 36, then 0 for the end.
  const std::size_t n = std::min(size, request_.size() - read_);
  std::memcpy(ptr, request_.data() + read_, n);
  read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
  // One deadline for the whole call: bytes taken in between do not extend it. It is checked when
  // the socket's buffer is full.
  const Clock::time_point deadline = Clock::now() + writeTimeout_;
  std::size_t sent = 0;
  while (sent < size) {
    // Without MSG_NOSIGNAL, a peer that has closed could end the process with SIGPIPE instead of
    // an error here.
    const ssize_t n = send(socket_, ptr + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Rounded up, so 0.4 ms left waits 1 ms rather than counting as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() > 0 && WaitWritable(socket_, left)) continue;
    }
    // Also returned after part was sent: the caller learns only that the write is incomplete.
    return -1;
  }
  return static_cast<ssize_t>(sent);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  // Large enough for IPv4 and IPv6 addresses alike.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    AddressText(address, length, ip, port);
  }
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    AddressText(address, length, ip, port);
  }
}

socket_t RequestStream::socket() const {
  return socket_;
}

}  // namespace brevant::dashboard
