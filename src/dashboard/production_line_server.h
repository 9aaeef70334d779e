#pragma once
// The dashboard's HTTP server: read-only, GET only.
//   /            the line's page (production_line_page.h)
//   /unit?serial=N  the page with that unit's history
//   /app.js, /app.css  the page's script and style (page_assets.h)
//   /events      the line as Server-Sent Events: one "line" event per
//                message of the feed (live_feed.h), a comment every
//                `keepAlive` while nothing changes
//   /line.json   the line as the last event carried it
// A request's head is at most 8 KiB, its body 4 KiB (request_reader.h).
// Every answer carries Content-Security-Policy: default-src 'self'.
//
// Threads. Serve's thread is the front reader (request_reader.h): it
// accepts every connection and reads its request whole, within
// `requestTimeout` of the accept, before handing it to a fixed pool of
// workers; a client that sends slowly or not at all holds a socket there,
// never a worker, and at most `maxWaitingRequests` of them wait at once. The
// workers answer through the HTTP library's request handling
// (request_stream.h), one request per connection. An event stream keeps its
// worker for as long as the page is open, so the pool has a thread for each
// of `maxStreams` streams and kSpareThreads more for everything else:
// pages, scripts and searches are answered however many streams are open. A
// stream beyond `maxStreams` is told to come back in 5 s (the browser's
// EventSource does) and closed, so the spare threads are never taken by
// streams. A stream waits on the feed, never on another page: a slow page
// blocks only its own thread, until a write that has not gone out within
// `writeTimeout` gives up and the stream ends; a vanished one is noticed at
// the next write (a change, or the keep-alive comment).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "dashboard/listen_address.h"
#include "dashboard/live_feed.h"
#include "dashboard/production_line_source.h"

namespace brevant::dashboard {

class RequestReader;

struct ServerSettings {
  ListenAddress listen{"127.0.0.1", 8080};
  std::size_t maxStreams = 64;
  std::chrono::seconds keepAlive{15};
  std::chrono::seconds writeTimeout{5};
  // The request line, the headers and any body, from the connection's accept.
  std::chrono::milliseconds requestTimeout{5000};
  std::size_t maxWaitingRequests = 256;
};

inline constexpr std::size_t kSpareThreads = 8;

struct ListenResult {
  bool ok = false;
  int port = 0;         // the port listened on (the one chosen, for port 0)
  std::string problem;  // why not
};

class ProductionLineServer {
 public:
  ProductionLineServer(ProductionLineSource& source, LiveFeed& feed, ServerSettings settings);
  ~ProductionLineServer();
  ProductionLineServer(const ProductionLineServer&) = delete;
  ProductionLineServer& operator=(const ProductionLineServer&) = delete;

  ListenResult Listen();
  // Answers requests until Stop (another thread); after Listen only.
  void Serve();
  // Ends Serve, also one that has not begun to accept yet (or has not been
  // called yet: it then returns at once). The feed must be stopped first,
  // which ends the streams; Serve returns once the requests being answered
  // have been.
  void Stop();

  // The event streams open now.
  std::size_t OpenStreams() const;

 private:
  class Http;
  void Route();

  ProductionLineSource& source_;
  LiveFeed& feed_;
  const ServerSettings settings_;
  std::unique_ptr<Http> http_;
  std::unique_ptr<RequestReader> reader_;
  std::shared_ptr<std::atomic<std::size_t>> streams_;
};

}  // namespace brevant::dashboard
