/*
 * Connects the HTTP library to the line source and the live feed. Pages and unit searches read the
 * source on the thread that serves the request, while /line.json and /events take finished JSON
 * from the feed. The constructor sets the limits and registers the routes; after that Listen
 * binds, Serve blocks, and Stop, called from another thread, makes Serve return. The count of open
 * streams is the state the request threads share, and it is atomic.
 */
#include "dashboard/line_server.h"

#include <httplib.h>

#include <charconv>

#include "dashboard/line_page.h"
#include "dashboard/page_assets.h"

namespace brevant::dashboard {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

void SetCommonHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy", "default-src 'self'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

// A serial number as typed: digits only, within 64 bits.
std::optional<std::uint64_t> SerialNumber(const std::string& text) {
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  // from_chars takes no sign or leading space for an unsigned type and reports a value past 64
  // bits as an error. "12a" stops before the end and is refused too, while "007" is read as 7.
  const auto [stop, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || stop != end) return std::nullopt;
  return n;
}

// What one event stream remembers between its writes.
struct StreamState {
  std::uint64_t sent = 0;  // the number of the last message sent
};

}  // namespace

LineServer::LineServer(LineSource& source, LiveFeed& feed, ServerSettings settings)
    : source_(source),
      feed_(feed),
      settings_(std::move(settings)),
      http_(std::make_unique<httplib::Server>()),
      streams_(std::make_shared<std::atomic<std::size_t>>(0)) {
  // With the defaults this is 64 + 8 = 72 threads.
  const std::size_t threads = settings_.maxStreams + kSpareThreads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // A connection kept open between requests holds a pool thread: briefly.
  http_->set_keep_alive_timeout(1);
  http_->set_write_timeout(settings_.writeTimeout);
  http_->set_payload_max_length(4096);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a
  // second dashboard on a taken port would share it instead of failing.
  http_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Route();
}

LineServer::~LineServer() {
  Stop();
}

std::size_t LineServer::OpenStreams() const {
  return streams_->load();
}

void LineServer::Route() {
  // Runs for responses after their route's handler, so the routes below need not set these headers
  // themselves.
  http_->set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { SetCommonHeaders(res); });
  http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    SetCommonHeaders(res);
    res.set_content("<!DOCTYPE html><title>" + std::to_string(res.status) + "</title><p>" +
                        std::to_string(res.status) + "</p>\n",
                    kHtml);
  });

  // A failed read still yields a page: the view stays empty and the reason is shown at the top.
  // The handlers keep copies of this lambda, which holds `this`, so the server object must outlive
  // its requests.
  const auto page = [this](std::optional<UnitSearch> search) {
    PageContent content;
    LineView view;
    const SourceStatus s = source_.Read(SystemWallClock(), view);
    if (s.ok) {
      content.view = std::move(view);
    } else {
      content.problem = "the records cannot be read: " + s.message;
    }
    content.search = std::move(search);
    return LinePage(content);
  };

  http_->Get("/", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page(std::nullopt), kHtml);
  });
  http_->Get("/unit", [this, page](const httplib::Request& req, httplib::Response& res) {
    UnitSearch search;
    search.asked = req.get_param_value("serial");
    search.serial = SerialNumber(search.asked);
    // Text that is no serial number never reaches History; the empty `serial` makes the page say
    // so.
    if (search.serial) {
      const SourceStatus s = source_.History(*search.serial, search.attempts);
      if (!s.ok) search.problem = "the records cannot be read: " + s.message;
    }
    res.set_content(page(std::move(search)), kHtml);
  });
  http_->Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    const std::string_view script = PageScript();
    // The size is passed along because a string_view need not end in a NUL.
    res.set_content(script.data(), script.size(), "text/javascript; charset=utf-8");
  });
  http_->Get("/app.css", [](const httplib::Request&, httplib::Response& res) {
    const std::string_view style = PageStyle();
    res.set_content(style.data(), style.size(), "text/css; charset=utf-8");
  });
  // The page has no icon; a browser asks anyway.
  http_->Get("/favicon.ico",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  http_->Get("/line.json", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed_.Latest().json, "application/json");
  });

  http_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    // A reverse proxy (nginx) must pass each event on at once.
    res.set_header("X-Accel-Buffering", "no");
    // Counting first and checking afterwards keeps two simultaneous requests from both taking the
    // last place. With 64 allowed, the 65th sees 65, takes its count back and is turned away.
    const std::size_t open = streams_->fetch_add(1) + 1;
    if (open > settings_.maxStreams) {
      streams_->fetch_sub(1);
      // Full: the browser is told to try again later, and the thread is free.
      res.set_content("retry: 5000\n\n", "text/event-stream");
      return;
    }
    // The library calls the provider again for each write, so what was sent last must live outside
    // the call, one state to a stream.
    auto state = std::make_shared<StreamState>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state](std::size_t, httplib::DataSink& sink) {
          FeedMessage message;
          const auto deadline = std::chrono::steady_clock::now() + settings_.keepAlive;
          // Blocks this thread until the feed has a message other than the last one sent, the
          // keep-alive time passes, or the feed stops. Returning false ends the stream.
          switch (feed_.WaitNext(state->sent, deadline, message)) {
            case FeedWait::kStopped:
              return false;
            case FeedWait::kTimedOut: {
              static constexpr char kComment[] = ": keep-alive\n\n";
              // A line that starts with a colon is a comment to EventSource and raises no event;
              // the - 1 leaves out the literal's closing NUL.
              return sink.write(kComment, sizeof kComment - 1);
            }
            case FeedWait::kMessage:
              break;
          }
          state->sent = message.number;
          // The blank line ends the event. The JSON must stay on one line, since a raw line break
          // in it would cut the data field short.
          const std::string event = "event: line\ndata: " + message.json + "\n\n";
          return sink.write(event.data(), event.size());
        },
        [streams = streams_](bool) { streams->fetch_sub(1); });
  });
}

ListenResult LineServer::Listen() {
  ListenResult r;
  const ListenAddress& a = settings_.listen;
  if (a.port == 0) {
    r.port = http_->bind_to_any_port(a.host);
    // The library returns a negative number when it cannot bind.
    r.ok = r.port > 0;
  } else {
    r.ok = http_->bind_to_port(a.host, a.port);
    r.port = a.port;
  }
  if (!r.ok) r.problem = ListenProblem(a);
  return r;
}

void LineServer::Serve() {
  http_->listen_after_bind();
}

void LineServer::Stop() {
  http_->stop();
}

}  // namespace brevant::dashboard
