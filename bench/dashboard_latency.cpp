// One dashboard (the real brevant-cli dashboard, a process of its own) with
// 20 open pages, for a line of 8 stations x 4 ports fed into its store at the
// stations' rate: each port's progress 4 times a second while a board runs
// (a board every ~6 s, some failing, each with its attempt), and a
// heartbeat every 2 s while idle. Each write carries a sequence number in
// the tile's serial; a page has "seen" a write when its stream shows that
// number or a later one for that port. Prints the latency from write to
// page (median, 95th percentile, worst) against its 1 s target, and the
// dashboard's CPU against 2 % of one core.
//   dashboard_latency BREVANT_CLI RECORDS_URL [SECONDS]   (default 60)
// For PostgreSQL run it through tests/records/with-postgres (bench/dashboard-latency).

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/loaded_module.h"
#include "records/records_store.h"
#include "records/records_url.h"

using namespace brevant::records;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStations = 8;
constexpr int kPorts = 4;
constexpr int kPages = 20;

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The CPU seconds a process used so far (user + system).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  std::vector<std::string> v;
  while (fields >> f) v.push_back(f);
  return (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Write {
  int port;  // station * kPorts + port
  std::uint64_t seq;
  double at;
};

std::mutex seenMutex;
// Per page, per port: the sequence numbers seen and when (first time).
std::vector<std::map<int, std::vector<std::pair<std::uint64_t, double>>>> seen(kPages);

void ReadPage(int page, int port, std::atomic<bool>& stop) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  std::string buffer;
  client.Get("/events", [&](const char* data, std::size_t size) {
    const double now = Seconds(Clock::now());
    buffer.append(data, size);
    std::size_t end;
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      const std::string event = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      // Each tile: "station":"s3","port":"p1",...,"serial":N
      std::size_t at = 0;
      std::lock_guard lock(seenMutex);
      while ((at = event.find("{\"station\":\"s", at)) != std::string::npos) {
        const int s = event[at + 13] - '0';
        const std::size_t p = event.find("\"port\":\"p", at) + 9;
        const std::size_t serial = event.find("\"serial\":", at) + 9;
        at = serial;
        if (event.compare(serial, 4, "null") == 0) continue;
        const int key = s * kPorts + (event[p] - '0');
        auto& list = seen[page][key];
        const std::uint64_t n = std::stoull(event.substr(serial));
        if (list.empty() || list.back().first != n) list.emplace_back(n, now);
      }
    }
    return !stop.load();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dashboard_latency BREVANT_CLI RECORDS_URL [SECONDS]\n");
    return 2;
  }
  const std::string cli = argv[1];
  const std::string url = argv[2];
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  const auto parsed = ParseRecordsUrl(url);
  if (!parsed.url) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  brevant::platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);  // not beside brevant-cli
  auto store = MakeRecordsStore(*parsed.url);
  if (InitReport r = store->Init({}); !r.status.Ok()) {
    std::fprintf(stderr, "init: %s\n", r.status.message.c_str());
    return 1;
  }

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t dashboard = fork();
  if (dashboard == 0) {
    dup2(out[1], 1);
    execl(cli.c_str(), cli.c_str(), "dashboard", "--records", url.c_str(), "--listen",
          "127.0.0.1:0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char line[256] = {};
  const ssize_t n = read(out[0], line, sizeof line - 1);
  const std::string first(line, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t colon = first.find(':', first.find("127.0.0.1"));
  if (colon == std::string::npos) {
    std::fprintf(stderr, "the dashboard did not start: %s\n", first.c_str());
    return 1;
  }
  const int port = std::atoi(first.c_str() + colon + 1);

  std::atomic<bool> stop{false};
  std::vector<std::thread> pages;
  for (int i = 0; i < kPages; ++i) pages.emplace_back(ReadPage, i, port, std::ref(stop));
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The line: each port runs boards of ~6 s (24 progress writes at 4 a
  // second), then waits 1 to 3 s with heartbeats every 2 s.
  std::vector<Write> writes;
  std::mt19937 random(7);
  std::uint64_t seq = 0;
  struct Port {
    double nextAt = 0;
    int percent = -1;  // -1: idle
    double idleUntil = 0;
    double lastWrite = 0;
    PortStateRow last;
  };
  std::vector<Port> ports(kStations * kPorts);
  const double start = Seconds(Clock::now());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ports[i].idleUntil = start + (i % 12) * 0.5;  // the boards do not start together
    ports[i].last.station = "s" + std::to_string(i / kPorts);
    ports[i].last.port = "p" + std::to_string(i % kPorts);
    ports[i].last.changedMs = WallMs();
  }
  const double cpuBefore = CpuSeconds(dashboard);
  const auto t0 = Clock::now();
  while (Seconds(Clock::now()) < start + seconds) {
    const double now = Seconds(Clock::now());
    double next = now + 1;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      Port& p = ports[i];
      PortStateRow row;
      row.station = "s" + std::to_string(i / kPorts);
      row.port = "p" + std::to_string(i % kPorts);
      bool write = false;
      bool shown = false;
      if (p.percent < 0 && now >= p.idleUntil) {
        p.percent = 0;
      }
      if (p.percent >= 0 && now >= p.nextAt) {
        p.percent = std::min(100, p.percent + 4);
        p.nextAt = now + 0.25;
        write = shown = true;
        row.state = "flashing";
        row.percent = p.percent;
        if (p.percent == 100) {
          const bool ok = random() % 10 != 0;
          row.state = ok ? "ok" : "failed";
          row.cause = ok ? "" : "the device refused block 9";
          AttemptRecord a;
          a.id = NewRecordId();
          a.station = row.station;
          a.port = row.port;
          a.result = ok ? "ok" : "write";
          a.exitCode = ok ? 0 : 7;
          a.startedMs = WallMs() - 6000;
          a.endedMs = WallMs();
          store->Insert(a);
          p.percent = -1;
          p.idleUntil = now + 1 + (random() % 200) / 100.0;
        }
      } else if (p.percent < 0 && now >= p.lastWrite + 2) {
        write = true;  // the heartbeat
      }
      if (write && shown) {
        row.serial = ++seq;
        row.updatedMs = row.changedMs = WallMs();
        store->WritePortState(row, true);
        writes.push_back({static_cast<int>(i), seq, Seconds(Clock::now())});
        p.last = row;
        p.lastWrite = now;
      } else if (write) {
        // A heartbeat: the state as last shown, only its time moves.
        p.last.updatedMs = WallMs();
        store->WritePortState(p.last, false);
        p.lastWrite = now;
      }
      next = std::min(next, p.percent >= 0 ? p.nextAt : std::max(p.idleUntil, p.lastWrite + 2));
    }
    std::this_thread::sleep_until(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(next, Seconds(Clock::now()))))));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds(dashboard) - cpuBefore;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  kill(dashboard, SIGTERM);
  int status = 0;
  waitpid(dashboard, &status, 0);
  for (std::thread& t : pages) t.join();

  // Latency: per write and page, the first time the page showed it or a later one.
  std::vector<double> latencies;
  std::size_t missed = 0;
  for (int page = 0; page < kPages; ++page) {
    for (const Write& w : writes) {
      const auto& list = seen[page][w.port];
      auto it =
          std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.first >= w.seq; });
      if (it == list.end()) {
        ++missed;
      } else {
        latencies.push_back(std::max(0.0, it->second - w.at));
      }
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  std::printf("%zu writes shown in %d s (%.0f a second), %d pages: %zu arrivals, %zu never seen\n",
              writes.size(), seconds, writes.size() / wall, kPages, latencies.size(), missed);
  std::printf("write to page: median %.3f s, 95th percentile %.3f s (target 1 s), worst %.3f s\n",
              at(0.5), at(0.95), latencies.empty() ? 0.0 : latencies.back());
  std::printf("dashboard CPU: %.2f %% of one core (target < 2 %%)\n", 100 * cpu / wall);
  return at(0.95) <= 1.0 && 100 * cpu / wall < 2 ? 0 : 1;
}
