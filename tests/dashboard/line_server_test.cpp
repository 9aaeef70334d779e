// The dashboard's HTTP server on a real socket with a line in memory: the
// headers every answer carries, 20 live pages at once while pages and
// searches are still answered, a stream beyond the limit sent away, a slow
// page that holds up nobody, and a taken address.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "dashboard/line_server.h"
#include "dashboard/memory_line_source.h"

using namespace brevant::dashboard;
using namespace std::chrono_literals;

namespace {

PortTile Tile(const std::string& station, PortState state, int percent) {
  PortTile t;
  t.station = station;
  t.port = "ttyUSB0";
  t.state = state;
  t.percent = percent;
  t.updatedMs = SystemWallClock();
  return t;
}

// A dashboard on a free port of the loopback address, serving on a thread.
struct Served {
  explicit Served(ServerSettings settings = {}) {
    settings.listen = {"127.0.0.1", 0};
    feed.Start();
    server = std::make_unique<LineServer>(source, feed, settings);
    const ListenResult r = server->Listen();
    EXPECT_TRUE(r.ok) << r.problem;
    port = r.port;
    thread = std::thread([this] { server->Serve(); });
  }
  ~Served() {
    feed.Stop();
    server->Stop();
    thread.join();
  }
  MemoryLineSource source;
  LiveFeed feed{source, SystemWallClock, 60s};
  std::unique_ptr<LineServer> server;
  int port = 0;
  std::thread thread;
};

// One page's event stream on a thread: counts the events that name `want`.
class StreamReader {
 public:
  StreamReader(int port, std::string want) : want_(std::move(want)) {
    thread_ = std::thread([this, port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      client.Get("/events", [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        opened_ = true;
        if (text_.find(want_) != std::string::npos) seen_ = true;
        changed_.notify_all();
        return !seen_;
      });
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~StreamReader() { thread_.join(); }
  bool WaitOpened() {
    return Wait([this] { return opened_ || ended_; }) && opened_;
  }
  bool WaitSeen() {
    return Wait([this] { return seen_ || ended_; }) && seen_;
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  template <typename P>
  bool Wait(P done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, done);
  }
  const std::string want_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool opened_ = false, seen_ = false, ended_ = false;
  std::thread thread_;
};

TEST(LineServer, EveryAnswerCarriesTheSecurityHeaders) {
  Served s;
  s.source.SetTile(Tile("st-1", PortState::kOk, 0));
  httplib::Client client("127.0.0.1", s.port);
  for (const char* path :
       {"/", "/app.js", "/app.css", "/line.json", "/unit?serial=5", "/nothing"}) {
    const auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'") << path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  EXPECT_EQ(client.Get("/nothing")->status, 404);
  EXPECT_EQ(client.Post("/", "x", "text/plain")->status, 404);  // read-only
  const auto js = client.Get("/app.js");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(js->body.find("new EventSource('/events')"), std::string::npos);
}

TEST(LineServer, TwentyLivePagesGetEachChangeAndPagesAreStillAnswered) {
  Served s;
  std::vector<std::unique_ptr<StreamReader>> pages;
  for (int i = 0; i < 20; ++i) {
    pages.push_back(std::make_unique<StreamReader>(s.port, "\"percent\":37"));
  }
  for (auto& p : pages) ASSERT_TRUE(p->WaitOpened());
  EXPECT_EQ(s.server->OpenStreams(), 20u);
  // With 20 streams open, the page and a search still come at once.
  httplib::Client client("127.0.0.1", s.port);
  client.set_read_timeout(2, 0);
  for (const char* path : {"/", "/unit?serial=1", "/app.css"}) {
    const auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
  s.source.SetTile(Tile("st-1", PortState::kFlashing, 37));
  for (auto& p : pages) {
    EXPECT_TRUE(p->WaitSeen());
    EXPECT_NE(p->Text().find("event: line\ndata: {"), std::string::npos);
  }
}

TEST(LineServer, AStreamBeyondTheLimitIsToldToComeBack) {
  ServerSettings settings;
  settings.maxStreams = 2;
  Served s(settings);
  StreamReader a(s.port, "\"percent\":5"), b(s.port, "\"percent\":5");
  ASSERT_TRUE(a.WaitOpened());
  ASSERT_TRUE(b.WaitOpened());
  httplib::Client client("127.0.0.1", s.port);
  client.set_read_timeout(2, 0);
  const auto third = client.Get("/events");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "retry: 5000\n\n");
  s.source.SetTile(Tile("st-1", PortState::kFlashing, 5));
  EXPECT_TRUE(a.WaitSeen());
  EXPECT_TRUE(b.WaitSeen());
}

TEST(LineServer, APageThatReadsNothingHoldsUpNobody) {
  Served s;
  // A page that asks for the stream and never reads it: the changes fill its
  // socket until its write gives up.
  httplib::Client stuck("127.0.0.1", s.port);
  std::atomic<bool> release{false};
  std::thread stuckThread([&] {
    stuck.Get("/events", [&](const char*, std::size_t) {
      while (!release) std::this_thread::sleep_for(10ms);
      return false;
    });
  });
  StreamReader reader(s.port, "\"percent\":99");
  ASSERT_TRUE(reader.WaitOpened());
  PortTile t = Tile("st-1", PortState::kFlashing, 0);
  t.cause = std::string(64 * 1024, 'x');  // each event fills the socket sooner
  for (int p = 0; p < 100; ++p) {
    t.percent = p;
    s.source.SetTile(t);
  }
  EXPECT_TRUE(reader.WaitSeen());
  release = true;
  stuckThread.join();
}

TEST(LineServer, ATakenAddressSaysSo) {
  Served first;
  MemoryLineSource source;
  LiveFeed feed(source, SystemWallClock, 60s);
  ServerSettings settings;
  settings.listen = {"127.0.0.1", first.port};
  LineServer second(source, feed, settings);
  const ListenResult r = second.Listen();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem, "the address is already in use: another program listens there");
}

}  // namespace
