#pragma once
// The dashboard's front reader: one thread accepts every connection and
// reads its whole request (the request line, the headers and a body the
// headers announce) before any of the server's threads sees it. A client
// that sends its request a byte at a time, or not at all, therefore holds
// no thread that serves pages; it holds one socket, for at most
// `timeout` from its accept (the whole request, not each read), and at most
// `maxWaiting` connections wait at once: a new one closes the oldest, which
// is the nearest to its time-out (a browser's request arrives in
// milliseconds, so the oldest is never one of those).
//
// A request that arrived whole goes, with its socket, to Run's handler,
// which runs on the reader's thread and must only hand it on (to the
// workers);
// one that does not arrive in time is answered 408, a head longer than
// `maxHead` 431, and closed.
//
// RequestEnd is pure (request_reader.cpp); the loop is posix/
// request_reader.cpp (poll, non-blocking sockets).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brevant::dashboard {

struct RequestLimits {
  std::chrono::milliseconds timeout{5000};
  std::size_t maxHead = 8192;    // request line and headers, with the blank line
  std::size_t maxBody = 4096;    // a longer body is not waited for (the server answers 413)
  std::size_t maxWaiting = 256;  // connections whose request is still arriving
};

enum class RequestProgress {
  kIncomplete,  // more is to come
  kComplete,    // `length` bytes are the request
  kTooLarge,    // no blank line within maxHead
};

struct RequestSoFar {
  RequestProgress progress = RequestProgress::kIncomplete;
  std::size_t length = 0;
};

// Where the request that `bytes` begin with ends: after the blank line, and
// after as many more bytes as a Content-Length of at most maxBody names. A
// length that is larger or no number ends the request at the blank line;
// the server then answers it without waiting for a body.
RequestSoFar RequestEnd(std::string_view bytes, const RequestLimits& limits);

class RequestReader {
 public:
  // Takes a connected, non-blocking socket (which it then owns) and the
  // bytes of its request.
  using Handler = std::function<void(int socket, std::string request)>;

  // `answerHeaders` ("Name: value\r\n" each) go into its own answers, 408
  // and 431, as into the server's.
  RequestReader(RequestLimits limits, std::string_view answerHeaders);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Whether the reader could be made (its wake-up pipe).
  bool Ready() const;
  // Accepts on `listenSocket` (non-blocking) and reads requests until Stop,
  // handing each to `handler`; then closes the connections still waiting.
  void Run(int listenSocket, const Handler& handler);
  // Ends Run, from any thread; one that comes before Run makes it return at
  // once.
  void Stop();

 private:
  const RequestLimits limits_;
  const std::string timedOut_;
  const std::string tooLarge_;
  int wake_[2] = {-1, -1};
};

}  // namespace brevant::dashboard
