#include "dashboard/request_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

namespace brevant::dashboard {
namespace {

using Clock = std::chrono::steady_clock;

// Out of descriptors with no waiting connection to close: the listening
// socket is left alone this long (it stays readable, and polling it again at
// once would spin).
constexpr std::chrono::milliseconds kAcceptPause{100};
// Connections accepted in one turn, so that a flood of them cannot keep the
// waiting ones from being read.
constexpr int kAcceptBurst = 64;

// The reader's own answer: a status, the headers every answer carries, no
// body.
std::string Answer(std::string_view status, std::string_view headers) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
         "Connection: close\r\nContent-Length: 0\r\n\r\n";
}

struct Waiting {
  int socket = -1;
  std::string bytes;
  Clock::time_point deadline;
};

// A last word if the socket takes it at once, then the end.
void CloseWith(int socket, std::string_view answer) {
  if (!answer.empty()) {
    [[maybe_unused]] const ssize_t sent =
        send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  close(socket);
}

}  // namespace

RequestReader::RequestReader(RequestLimits limits, std::string_view answerHeaders)
    : limits_(limits),
      timedOut_(Answer("408 Request Timeout", answerHeaders)),
      tooLarge_(Answer("431 Request Header Fields Too Large", answerHeaders)) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

RequestReader::~RequestReader() {
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

bool RequestReader::Ready() const {
  return wake_[0] >= 0;
}

void RequestReader::Stop() {
  if (wake_[1] >= 0) {
    [[maybe_unused]] const ssize_t n = write(wake_[1], "x", 1);  // a full pipe has one already
  }
}

void RequestReader::Run(int listenSocket, const Handler& handler) {
  if (!Ready()) return;
  // In arrival order, which is deadline order: the oldest is at the front.
  std::deque<Waiting> waiting;
  std::deque<Waiting> still;
  std::vector<pollfd> fds;
  Clock::time_point acceptFrom{};

  // Reads what `w` sent; false when the connection left the waiting ones
  // (handed on or closed).
  const auto read = [this, &handler](Waiting& w) {
    for (;;) {
      char buffer[4096];
      const ssize_t got = recv(w.socket, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) {  // gone, or broken
        close(w.socket);
        return false;
      }
      w.bytes.append(buffer, static_cast<std::size_t>(got));
      const RequestSoFar so = RequestEnd(w.bytes, limits_);
      if (so.progress == RequestProgress::kTooLarge) {
        CloseWith(w.socket, tooLarge_);
        return false;
      }
      if (so.progress == RequestProgress::kComplete) {
        w.bytes.resize(so.length);  // one request per connection: the rest is not read
        handler(w.socket, std::move(w.bytes));
        return false;
      }
    }
  };

  for (;;) {
    Clock::time_point now = Clock::now();
    while (!waiting.empty() && waiting.front().deadline <= now) {
      CloseWith(waiting.front().socket, timedOut_);
      waiting.pop_front();
    }
    const bool accepting = now >= acceptFrom;
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    if (accepting) fds.push_back({listenSocket, POLLIN, 0});
    const std::size_t first = fds.size();
    for (const Waiting& w : waiting) fds.push_back({w.socket, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    if (!waiting.empty()) next = waiting.front().deadline;
    if (!accepting) next = std::min(next, acceptFrom);
    const int timeoutMs =
        next == Clock::time_point::max()
            ? -1
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;  // Stop

    still.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (fds[first + i].revents == 0 || read(waiting[i])) still.push_back(std::move(waiting[i]));
    }
    waiting.swap(still);

    if (!accepting || (fds[1].revents & POLLIN) == 0) continue;
    now = Clock::now();
    for (int n = 0; n < kAcceptBurst; ++n) {
      const int socket = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (socket < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Out of descriptors (or memory): the oldest waiting connection makes
        // room, or accepting waits a moment.
        if (!waiting.empty()) {
          CloseWith(waiting.front().socket, timedOut_);
          waiting.pop_front();
          continue;
        }
        acceptFrom = now + kAcceptPause;
        break;
      }
      if (waiting.size() >= limits_.maxWaiting) {
        CloseWith(waiting.front().socket, timedOut_);
        waiting.pop_front();
      }
      waiting.push_back({socket, {}, now + limits_.timeout});
    }
  }
  for (const Waiting& w : waiting) close(w.socket);
}

}  // namespace brevant::dashboard
