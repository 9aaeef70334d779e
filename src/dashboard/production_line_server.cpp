#include "dashboard/production_line_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <utility>

#include "dashboard/page_assets.h"
#include "dashboard/production_line_page.h"
#include "dashboard/request_reader.h"
#include "dashboard/request_stream.h"

namespace brevant::dashboard {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Every answer's, also the front reader's own.
constexpr std::pair<const char*, const char*> kCommonHeaders[] = {
    {"Content-Security-Policy", "default-src 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

void SetCommonHeaders(httplib::Response& res) {
  for (const auto& [name, value] : kCommonHeaders) res.set_header(name, value);
}

std::string CommonHeaderLines() {
  std::string lines;
  for (const auto& [name, value] : kCommonHeaders) {
    lines += std::string(name) + ": " + value + "\r\n";
  }
  return lines;
}

// A serial number as typed: digits only, within 64 bits.
std::optional<std::uint64_t> SerialNumber(const std::string& text) {
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || stop != end) return std::nullopt;
  return n;
}

// Connections the system keeps for the front reader to accept (the
// library's own listen asks for 5, which a burst of connections overflows:
// the system then drops them and their clients try again a second later).
constexpr int kListenBacklog = 512;

// What one event stream remembers between its writes.
struct StreamState {
  std::uint64_t sent = 0;  // the number of the last message sent
};

}  // namespace

// The library's routing and answers, for a request the front reader has
// read; its listening socket (made by its bind, with its handling of
// addresses) is the front reader's to accept on. The library's own accept
// loop is never run: its threads would wait for each request's bytes.
class ProductionLineServer::Http : public httplib::Server {
 public:
  void Answer(httplib::Stream& stream) {
    bool closed = false;
    process_request(stream, /*close_connection=*/true, closed, {});
  }
  int ListeningSocket() const { return svr_sock_; }
  // Also tells the library's event streams that the server is going.
  void CloseListeningSocket() {
    const int socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) close(socket);
  }
};

ProductionLineServer::ProductionLineServer(ProductionLineSource& source, LiveFeed& feed,
                                           ServerSettings settings)
    : source_(source),
      feed_(feed),
      settings_(std::move(settings)),
      http_(std::make_unique<Http>()),
      streams_(std::make_shared<std::atomic<std::size_t>>(0)) {
  RequestLimits limits;
  limits.timeout = settings_.requestTimeout;
  limits.maxWaiting = settings_.maxWaitingRequests;
  reader_ = std::make_unique<RequestReader>(limits, CommonHeaderLines());
  http_->set_payload_max_length(limits.maxBody);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a
  // second dashboard on a taken port would share it instead of failing.
  http_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Route();
}

ProductionLineServer::~ProductionLineServer() {
  Stop();
  http_->CloseListeningSocket();
}

std::size_t ProductionLineServer::OpenStreams() const {
  return streams_->load();
}

void ProductionLineServer::Route() {
  http_->set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { SetCommonHeaders(res); });
  http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    SetCommonHeaders(res);
    res.set_content("<!DOCTYPE html><title>" + std::to_string(res.status) + "</title><p>" +
                        std::to_string(res.status) + "</p>\n",
                    kHtml);
  });

  const auto page = [this](std::optional<UnitSearch> search) {
    PageContent content;
    ProductionLineView view;
    const SourceStatus s = source_.Read(SystemWallClock(), view);
    if (s.ok) {
      content.view = std::move(view);
    } else {
      content.problem = "the records cannot be read: " + s.message;
    }
    content.search = std::move(search);
    return ProductionLinePage(content);
  };

  http_->Get("/", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page(std::nullopt), kHtml);
  });
  http_->Get("/unit", [this, page](const httplib::Request& req, httplib::Response& res) {
    UnitSearch search;
    search.asked = req.get_param_value("serial");
    search.serial = SerialNumber(search.asked);
    if (search.serial) {
      const SourceStatus s = source_.History(*search.serial, search.attempts);
      if (!s.ok) search.problem = "the records cannot be read: " + s.message;
    }
    res.set_content(page(std::move(search)), kHtml);
  });
  http_->Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    const std::string_view script = PageScript();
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
    const std::size_t open = streams_->fetch_add(1) + 1;
    if (open > settings_.maxStreams) {
      streams_->fetch_sub(1);
      // Full: the browser is told to try again later, and the thread is free.
      res.set_content("retry: 5000\n\n", "text/event-stream");
      return;
    }
    auto state = std::make_shared<StreamState>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state](std::size_t, httplib::DataSink& sink) {
          FeedMessage message;
          const auto deadline = std::chrono::steady_clock::now() + settings_.keepAlive;
          switch (feed_.WaitNext(state->sent, deadline, message)) {
            case FeedWait::kStopped:
              return false;
            case FeedWait::kTimedOut: {
              static constexpr char kComment[] = ": keep-alive\n\n";
              return sink.write(kComment, sizeof kComment - 1);
            }
            case FeedWait::kMessage:
              break;
          }
          state->sent = message.number;
          const std::string event = "event: line\ndata: " + message.json + "\n\n";
          return sink.write(event.data(), event.size());
        },
        [streams = streams_](bool) { streams->fetch_sub(1); });
  });
}

ListenResult ProductionLineServer::Listen() {
  ListenResult r;
  if (!reader_->Ready()) {
    r.problem = "the server cannot make its wake-up pipe (out of descriptors?)";
    return r;
  }
  const ListenAddress& a = settings_.listen;
  if (a.port == 0) {
    r.port = http_->bind_to_any_port(a.host);
    r.ok = r.port > 0;
  } else {
    r.ok = http_->bind_to_port(a.host, a.port);
    r.port = a.port;
  }
  if (!r.ok) {
    r.problem = ListenProblem(a);
    return r;
  }
  const int socket = http_->ListeningSocket();
  listen(socket, kListenBacklog);  // a second listen only changes the backlog
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  return r;
}

void ProductionLineServer::Serve() {
  const int socket = http_->ListeningSocket();
  if (socket == INVALID_SOCKET) return;
  httplib::ThreadPool workers(settings_.maxStreams + kSpareThreads);
  reader_->Run(socket, [this, &workers](int client, std::string request) {
    workers.enqueue([this, client, request = std::move(request)] {
      RequestStream stream(client, request, settings_.writeTimeout);
      http_->Answer(stream);
    });
  });
  http_->CloseListeningSocket();
  workers.shutdown();  // the requests taken are answered; the streams end with the feed
}

void ProductionLineServer::Stop() {
  reader_->Stop();
}

}  // namespace brevant::dashboard
