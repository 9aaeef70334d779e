// The dashboard's HTTP server on a real socket with a line in memory: the
// headers every answer carries, 20 live pages at once while pages and
// searches are still answered, a stream beyond the limit sent away, a slow
// page that holds up nobody, clients that send their request slowly or not
// at all and hold up nobody either, and a taken address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "dashboard/memory_production_line_source.h"
#include "dashboard/production_line_server.h"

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
    server = std::make_unique<ProductionLineServer>(source, feed, settings);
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
  MemoryProductionLineSource source;
  LiveFeed feed{source, SystemWallClock, 60s};
  std::unique_ptr<ProductionLineServer> server;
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

TEST(ProductionLineServer, EveryAnswerCarriesTheSecurityHeaders) {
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

TEST(ProductionLineServer, TwentyLivePagesGetEachChangeAndPagesAreStillAnswered) {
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

TEST(ProductionLineServer, AStreamBeyondTheLimitIsToldToComeBack) {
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

TEST(ProductionLineServer, APageThatReadsNothingHoldsUpNobody) {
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

// A plain client's connection to the server, blocking.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  return fd;
}

// What the server sent on `fd` before it closed it, or nothing (and false)
// when it has not closed it within `wait`.
bool ReadToClose(int fd, std::chrono::milliseconds wait, std::string& got) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// The page and the line's figures with a plain client, each within a second.
void LoadPage(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);
  for (const char* path : {"/", "/line.json"}) {
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.Get(path);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res) << path << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_LT(took, 1s) << path;
  }
}

// 200 clients that each send their request's head a byte every 2 s: the
// page still comes within a second while they drip, and the server closes
// each (408) once its request has taken the bound, 5 s.
TEST(ProductionLineServer, ClientsThatSendSlowlyHoldNoThreadThatServesPages) {
  Served s;
  const ServerSettings settings;
  constexpr int kDrippers = 200;
  static constexpr char kHead[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\n";
  struct Dripper {
    int fd = -1;
    std::chrono::steady_clock::time_point connected, closed;
    std::string got;
  };
  std::vector<Dripper> drippers(kDrippers);
  for (Dripper& d : drippers) {
    d.fd = Connect(s.port);
    d.connected = std::chrono::steady_clock::now();
    ASSERT_EQ(send(d.fd, kHead, 1, MSG_NOSIGNAL), 1);
  }
  // The drips, and the times the server closed them, on a thread of their
  // own; the test ends any still open after 10 s.
  std::mutex mutex;
  std::condition_variable dripped;
  int rounds = 1;
  std::thread dripping([&] {
    const auto start = std::chrono::steady_clock::now();
    auto nextDrip = start + 2s;
    std::size_t sent = 1;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= start + 10s) break;
      if (now >= nextDrip) {
        for (Dripper& d : drippers) {
          if (d.fd >= 0) send(d.fd, kHead + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ++sent;
        nextDrip += 2s;
        std::lock_guard lock(mutex);
        ++rounds;
        dripped.notify_all();
      }
      std::vector<pollfd> fds;
      std::vector<Dripper*> open;
      for (Dripper& d : drippers) {
        if (d.fd < 0) continue;
        fds.push_back({d.fd, POLLIN, 0});
        open.push_back(&d);
      }
      if (open.empty()) break;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
          std::min(nextDrip, start + 10s) - std::chrono::steady_clock::now());
      if (poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) <=
          0) {
        continue;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[256];
        const ssize_t n = recv(open[i]->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          open[i]->got.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        open[i]->closed = std::chrono::steady_clock::now();
        close(open[i]->fd);
        open[i]->fd = -1;
      }
    }
    std::lock_guard lock(mutex);
    rounds = 1000;
    dripped.notify_all();
  });
  // A page after the first byte, and after each drip while all still wait.
  for (int round = 1; round <= 3; ++round) {
    {
      std::unique_lock lock(mutex);
      dripped.wait(lock, [&] { return rounds >= round; });
    }
    LoadPage(s.port);
  }
  dripping.join();
  for (const Dripper& d : drippers) {
    EXPECT_LT(d.fd, 0) << "not closed by the server";
    if (d.fd >= 0) close(d.fd);
    if (d.fd >= 0) continue;
    // The server's clock starts at its accept, which can come before this
    // thread reads its own after connect() on a loaded machine: a little
    // slack for that, none for a server that closes early.
    EXPECT_GE(d.closed - d.connected, settings.requestTimeout - std::chrono::milliseconds(100));
    EXPECT_EQ(d.got.rfind("HTTP/1.1 408 ", 0), 0u) << d.got;
  }
}

// Idle connections beyond the bound close the oldest; a request that comes
// in parts within its time is answered, and not before it is whole.
TEST(ProductionLineServer, IdleConnectionsAreBoundedAndARequestInPartsIsAnswered) {
  ServerSettings settings;
  settings.maxWaitingRequests = 4;
  settings.requestTimeout = 60s;  // only the bound closes a connection here
  Served s(settings);
  int idle[5];
  for (int& fd : idle) fd = Connect(s.port);
  std::string got;
  EXPECT_TRUE(ReadToClose(idle[0], 5s, got)) << "the oldest is still open";
  EXPECT_EQ(got.rfind("HTTP/1.1 408 ", 0), 0u) << got;
  EXPECT_NE(got.find("\r\nContent-Security-Policy: default-src 'self'\r\n"), std::string::npos)
      << got;
  for (int i = 1; i < 5; ++i) {
    pollfd p{idle[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << i;  // still waiting
  }
  const int last = idle[4];
  const std::string first = "GET /line.json HTTP/1.1\r\nHost: 127";
  ASSERT_EQ(send(last, first.data(), first.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(first.size()));
  pollfd p{last, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "answered before the request was whole";
  const std::string rest = ".0.0.1\r\n\r\n";
  ASSERT_EQ(send(last, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  got.clear();
  EXPECT_TRUE(ReadToClose(last, 5s, got));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  for (const int fd : idle) close(fd);
}

TEST(ProductionLineServer, ATakenAddressSaysSo) {
  Served first;
  MemoryProductionLineSource source;
  LiveFeed feed(source, SystemWallClock, 60s);
  ServerSettings settings;
  settings.listen = {"127.0.0.1", first.port};
  ProductionLineServer second(source, feed, settings);
  const ListenResult r = second.Listen();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem, "the address is already in use: another program listens there");
}

}  // namespace
