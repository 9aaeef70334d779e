// A line of stations on one records store, as processes: four brevant-cli
// stations, each on a port where brevant-sim boards come and go (a fresh
// simulator linked at the port's path, removed once its result is out),
// with stations killed (SIGKILL) at random moments and restarted, and the
// PostgreSQL server stopped and started again in the middle of a run. What
// the line must keep: every number of the pool used once or void, never
// twice; every ok record's board holds its record's image and number;
// every result a station announced is in the store; no new board starts
// while the store is away.
//
// And one station whose boards pass, recover on a retry, fail on every
// attempt, fail their identity and never answer: its totals, `report` and
// the dashboard count the same boards and attempts.
//
// Runs through tests/records/with-postgres (a throwaway cluster); SQLite
// needs none. BREVANT_LINE_SEED repeats a run's random choices.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/station_process.h"
#include "image/sha256.h"
#include "platform/loaded_module.h"
#include "records/pg_cluster.h"
#include "records/records_store.h"
#include "records/records_url.h"
#include "sim/sim_harness.h"
#include "support/flat_json.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::StationProcess;
using Json = std::map<std::string, std::string>;

constexpr std::uint64_t kFirstSerial = 1000;
constexpr std::size_t kSerialAt = 0x100;

enum class Engine { kSqlite, kPostgres };

std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = kSerialAt; i < kSerialAt + 4; ++i) s[i] = '\xFF';
  return s;
}

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

unsigned Seed() {
  if (const char* s = std::getenv("BREVANT_LINE_SEED"); s && *s) {
    return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  }
  return std::random_device{}();
}

std::vector<Json> EventLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (auto j = testing::ParseFlatJsonObject(line)) lines.push_back(std::move(*j));
  }
  return lines;
}

// One station's place on the line: its port, and every event its
// processes wrote, in order.
struct Slot {
  std::string name;
  std::string port;
  std::string events;
  int kills = 0;
  int lastExit = -1;  // of its last process, ended with Ctrl-C
  std::string failure;
};

class ProductionLineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      if (const std::string why = test::NoPostgresReason(); !why.empty()) GTEST_SKIP() << why;
      url_ = test::FreshPostgresDatabase();
    } else {
      url_ = "sqlite:" + (dir_.Path() / "line.db").string();
    }
    // One spool for the line's stations on this machine, and their port locks.
    ::setenv("XDG_STATE_HOME", dir_.Path().c_str(), 1);
    ::setenv("BREVANT_LOCK_DIR", dir_.Path().c_str(), 1);
    fw_ = dir_.Write("fw.bin", Image()).string();
    const test::CliRun init =
        test::RunCli({"records", "init", url_, "--first-serial", std::to_string(kFirstSerial)});
    ASSERT_EQ(init.exitCode, 0) << init.err;
  }

  // A station of the line, its event stream and its lines in one output,
  // once it waits for its first board.
  std::unique_ptr<StationProcess> StartStation(Slot& s) {
    auto station = std::make_unique<StationProcess>(std::vector<std::string>{
        "--json", "-p", s.port, "--stamp", "0x100:u32le", "--records", url_, "--station", s.name,
        "--lot", "L7", "--operator", "ann", fw_});
    if (!station->WaitFor("waiting for a board")) s.failure = "no start:\n" + station->Out();
    return station;
  }

  // `boards` boards one after another on the slot's port; with
  // `killPercent`, that share of them sees the station killed at a random
  // moment (before, during or after the board's update), the board set
  // aside and the station started again.
  void RunSlot(Slot& s, int boards, unsigned seed, int killPercent, std::atomic<int>& finished) {
    std::mt19937 random(seed);
    auto station = StartStation(s);
    if (!s.failure.empty()) return;
    std::size_t done = 0;  // boards finished by this process
    const std::string finish = "\"event\":\"totals\",\"port\":\"" + s.port + "\"";
    // The board before stays until the next one's simulator runs: a new
    // pseudo-terminal never takes the number of the one just gone (which
    // would be the same device node, the same board, to the station).
    std::unique_ptr<simtest::SimProcess> before;
    for (int b = 0; b < boards; ++b) {
      auto sim = std::make_unique<simtest::SimProcess>();
      const std::string dump =
          (dir_.Path() / (s.name + "-" + std::to_string(b) + ".flash")).string();
      if (!sim->Start({"--baud", "0", "--dump", dump})) {
        s.failure = "no simulator";
        return;
      }
      if (before) before->Stop();
      before = std::move(sim);
      std::filesystem::create_symlink(before->PortPath(), s.port);
      if (static_cast<int>(random() % 100) < killPercent) {
        // The moment of the kill is the random choice here.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
        station->Signal(SIGKILL);
        station->Wait();
        s.events += station->Out();
        ++s.kills;
        std::filesystem::remove(s.port);
        station = StartStation(s);
        if (!s.failure.empty()) return;
        done = 0;
        continue;
      }
      if (!station->WaitFor(finish, ++done, std::chrono::seconds(40))) {
        s.failure = "board " + std::to_string(b) + " did not finish:\n" + station->Out();
        return;
      }
      std::filesystem::remove(s.port);
      ++finished;
    }
    if (before) before->Stop();
    station->Signal(SIGINT);
    s.lastExit = station->Wait();
    s.events += station->Out();
  }

  // Four stations with `boards` boards each; `during` runs meanwhile, told
  // how many boards have finished and how many stations are done.
  std::vector<Slot> RunProductionLine(
      int boards, int killPercent,
      const std::function<void(std::atomic<int>&, std::atomic<int>&)>& during = {}) {
    const unsigned seed = Seed();
    std::printf("BREVANT_LINE_SEED=%u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::vector<Slot> slots(4);
    std::atomic<int> finished{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].name = "st" + std::to_string(i + 1);
      slots[i].port = (dir_.Path() / ("fixture" + std::to_string(i + 1))).string();
      threads.emplace_back([&, i] {
        RunSlot(slots[i], boards, seed + static_cast<unsigned>(i), killPercent, finished);
        ++ended;
      });
    }
    if (during) during(finished, ended);
    for (std::thread& t : threads) t.join();
    for (const Slot& s : slots) EXPECT_EQ(s.failure, "") << s.name << " (seed " << seed << ")";
    return slots;
  }

  std::unique_ptr<records::RecordsStore> Store() const {
    platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);  // this test is not beside brevant-cli
    auto store = records::MakeRecordsStore(*records::ParseRecordsUrl(url_).url);
    EXPECT_TRUE(store->Connect().Ok());
    return store;
  }

  // What the line must keep, whatever happened to its stations.
  void CheckTheProductionLine(const std::vector<Slot>& slots) {
    auto store = Store();
    std::vector<records::AttemptRecord> attempts;
    ASSERT_TRUE(store->Attempts({}, attempts).Ok());
    std::vector<records::TakenNumber> taken;  // taken with no attempt: void in an hour
    ASSERT_TRUE(store->VoidNumbers(-1000, taken).Ok());

    // Every number from the first to the last taken is used by one
    // attempt, or by none (void); never by two.
    std::map<std::uint64_t, const records::AttemptRecord*> bySerial;
    for (const records::AttemptRecord& a : attempts) {
      EXPECT_EQ(a.lot, "L7");
      EXPECT_EQ(a.operatorName, "ann");
      if (!a.serial) continue;
      EXPECT_TRUE(bySerial.emplace(*a.serial, &a).second) << "number " << *a.serial << " twice";
    }
    std::set<std::uint64_t> all;
    for (const auto& [serial, a] : bySerial) all.insert(serial);
    for (const records::TakenNumber& t : taken) {
      EXPECT_FALSE(bySerial.count(t.serial)) << t.serial;
      all.insert(t.serial);
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(*all.begin(), kFirstSerial);
    EXPECT_EQ(*all.rbegin() - kFirstSerial + 1, all.size()) << "a number of the pool went missing";

    // No two boards hold one number; every ok record's board holds its
    // record's image, number included.
    std::map<std::uint64_t, std::string> boards;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      if (entry.path().extension() != ".flash") continue;
      const std::string flash = testing::ReadAll(entry.path());
      if (flash.size() < kSerialAt + 4) continue;
      std::uint32_t serial = 0;
      std::memcpy(&serial, flash.data() + kSerialAt, 4);
      if (serial == 0xFFFFFFFF) continue;
      EXPECT_TRUE(boards.emplace(serial, flash).second) << "two boards hold number " << serial;
    }
    std::size_t ok = 0;
    for (const auto& [serial, a] : bySerial) {
      if (a->result != "ok") continue;
      ++ok;
      ASSERT_TRUE(boards.count(serial)) << "no board holds number " << serial;
      EXPECT_EQ(Sha256Of(boards[serial].substr(0, a->size)), a->imageSha256) << serial;
    }
    EXPECT_GT(ok, 0u);
    std::printf("%zu attempts, %zu ok, %zu numbers taken with no attempt\n", attempts.size(), ok,
                taken.size());

    // Every result a station announced reached the store (sent at once, or
    // from the spool later).
    for (const Slot& s : slots) {
      for (const Json& e : EventLines(s.events)) {
        if (e.at("event") != "result" || !e.count("serial") || e.at("serial") == "null") continue;
        const auto a = bySerial.find(std::stoull(e.at("serial")));
        ASSERT_NE(a, bySerial.end()) << s.name << ": result of " << e.at("serial") << " lost";
        EXPECT_EQ(a->second->result, e.at("result"));
        EXPECT_EQ(a->second->station, s.name);
      }
    }
  }

  testing::ScratchDir dir_;
  std::string url_;
  std::string fw_;
};

TEST_P(ProductionLineTest, StationsKilledAtRandomNeverGiveANumberTwice) {
  const std::vector<Slot> slots = RunProductionLine(25, 12);
  int kills = 0;
  for (const Slot& s : slots) {
    kills += s.kills;
    EXPECT_EQ(s.lastExit, 0) << s.name << "\n" << s.events;
  }
  EXPECT_GT(kills, 0);
  std::printf("%d stations killed\n", kills);
  CheckTheProductionLine(slots);
}

// The flat object that follows `"name":` (or `"name":[`) in `text` and
// whose fields include `has`, parsed; empty when there is none.
std::optional<Json> ObjectAfter(const std::string& text, const std::string& name,
                                const std::string& has = {}) {
  const auto at = text.find("\"" + name + "\":");
  if (at == std::string::npos) return std::nullopt;
  for (auto open = text.find('{', at); open != std::string::npos; open = text.find('{', open + 1)) {
    const auto close = text.find('}', open);
    if (close == std::string::npos) return std::nullopt;
    auto j = testing::ParseFlatJsonObject(text.substr(open, close - open + 1));
    if (j && (has.empty() || text.substr(open, close - open).find(has) != std::string::npos)) {
      return j;
    }
  }
  return std::nullopt;
}

// The body of GET `path` on 127.0.0.1:`port` (empty: no answer in 5 s).
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string ask =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size())) {
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      ssize_t n = 0;
      while (poll(&p, 1, 5000) > 0 && (n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, n);
    }
  }
  close(fd);
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// One station, one board of each kind one after another (`--retries 1`):
// the station's last totals, `report --json` (the whole and by station) and
// the dashboard's /line.json (the line's totals and the station's row) give
// the same figures, and they are the ones these boards make.
TEST_P(ProductionLineTest, TheStationReportAndDashboardCountTheSameBoards) {
  struct Board {
    const char* what;
    std::vector<std::string> sim;
  };
  const Board kinds[] = {
      {"passes", {}},
      {"recovers on its retry", {"--fail-write-at", "1"}},  // strikes once
      {"fails on every attempt", {"--fail-erase"}},
      {"fails its identity", {"--exec-text", "OTHER-2.0"}},
      {"never answers", {"--silent"}},
  };
  // boards, ok, failed, attempts (1 + 2 + 2 + 1 + 1), failed attempts, first-pass yield
  const Json expected = {{"boards", "5"},
                         {"ok", "2"},
                         {"failed", "3"},
                         {"retrying", "0"},
                         {"attempts", "7"},
                         {"failed_attempts", "5"},
                         {"first_pass_yield", "0.2000"}};
  const std::string port = (dir_.Path() / "fixture").string();
  StationProcess station({"--json", "-p", port, "--retries", "1", "--connect-timeout", "300",
                          "--expect", "SIM-1.*", "--stamp", "0x100:u32le", "--records", url_,
                          "--station", "st1", fw_});
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  const std::string finish = "\"event\":\"totals\",\"port\":\"" + port + "\"";
  std::unique_ptr<simtest::SimProcess> before;  // as RunSlot: never the same device node twice
  std::size_t done = 0;
  for (const Board& b : kinds) {
    std::vector<std::string> args = {"--baud", "0"};
    args.insert(args.end(), b.sim.begin(), b.sim.end());
    auto sim = std::make_unique<simtest::SimProcess>();
    ASSERT_TRUE(sim->Start(args)) << b.what;
    if (before) before->Stop();
    before = std::move(sim);
    std::filesystem::create_symlink(before->PortPath(), port);
    ASSERT_TRUE(station.WaitFor(finish, ++done)) << "the board that " << b.what << ":\n"
                                                 << station.Out();
    std::filesystem::remove(port);
  }
  before->Stop();
  ASSERT_TRUE(station.WaitFor("board gone", done)) << station.Out();
  station.Signal(SIGINT);
  // The code of the first board that failed (the erase), not of the
  // recovered board's failed attempt (a write, 7).
  EXPECT_EQ(station.Wait(), 6) << station.Out();

  // The same names and numbers from each reader; the station's totals give
  // boards as ok + failed + retrying.
  auto same = [&](const std::string& who, std::optional<Json> got) {
    ASSERT_TRUE(got) << who;
    if (who.starts_with("station")) {
      (*got)["boards"] = std::to_string(std::stoul(got->at("ok")) + std::stoul(got->at("failed")) +
                                        std::stoul(got->at("retrying")));
    }
    for (const auto& [name, value] : expected) {
      ASSERT_TRUE(got->count(name)) << who << ": no " << name;
      EXPECT_EQ(got->at(name), value) << who << ": " << name;
    }
  };
  std::optional<Json> last;
  for (const Json& e : EventLines(station.Out())) {
    if (e.at("event") == "totals" && e.at("port") == "null" && e.count("final")) last = e;
  }
  same("station's totals", last);

  const test::CliRun whole = test::RunCli({"report", "--records", url_, "--json"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  same("report --json", ObjectAfter(whole.out, "total"));
  const test::CliRun byStation =
      test::RunCli({"report", "--records", url_, "--json", "--by", "station"});
  ASSERT_EQ(byStation.exitCode, 0) << byStation.err;
  same("report --json --by station", ObjectAfter(byStation.out, "groups", "\"key\":\"st1\""));

  StationProcess dashboard({"--records", url_, "--listen", "127.0.0.1:0"}, {}, {}, "dashboard");
  ASSERT_TRUE(dashboard.WaitFor("\n")) << dashboard.Out();
  const std::string prefix = "Serving the line on http://127.0.0.1:";
  ASSERT_TRUE(dashboard.Out().starts_with(prefix)) << dashboard.Out();
  const int listen = std::stoi(dashboard.Out().substr(prefix.size()));
  const std::string line = HttpGet(listen, "/line.json");
  same("/line.json totals", ObjectAfter(line, "totals"));
  same("/line.json stations", ObjectAfter(line, "stations", "\"station\":\"st1\""));
}

INSTANTIATE_TEST_SUITE_P(Engines, ProductionLineTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
                         });

class PostgresProductionLineTest : public ProductionLineTest {};

// The server stopped in the middle of a run and started again 2 s later:
// the boards under way finish, their records wait in the spool and are sent
// once it is back; no station starts a new board while it is away, and each
// says so in its event stream.
TEST_P(PostgresProductionLineTest, AServerRestartMidRunLosesNothingAndHoldsNewBoards) {
  const std::vector<Slot> slots =
      RunProductionLine(10, 0, [](std::atomic<int>& finished, std::atomic<int>& ended) {
        while (finished.load() < 8) {
          ASSERT_EQ(ended.load(), 0) << "a station ended before the server stopped";
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(test::ClusterControl("stop"), 0);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the server's absence
        ASSERT_EQ(test::ClusterControl("start"), 0);
      });
  int held = 0;
  for (const Slot& s : slots) {
    EXPECT_EQ(s.lastExit, 0) << s.name << "\n" << s.events;
    bool away = false;
    for (const Json& e : EventLines(s.events)) {
      if (e.at("event") == "totals" && e.at("port") == "null" && !e.count("final")) {
        away = e.count("records_waiting") > 0;
        held += away;
      }
      EXPECT_FALSE(away && e.at("event") == "arrived") << s.name << ": a board started";
    }
    EXPECT_FALSE(away) << s.name << ": the store never came back";
  }
  EXPECT_GT(held, 0) << "no station noticed the server's absence";
  CheckTheProductionLine(slots);
  // Every attempt a station announced is in the store, those whose records
  // waited in the spool included.
  std::vector<records::AttemptRecord> attempts;
  ASSERT_TRUE(Store()->Attempts({}, attempts).Ok());
  for (const Slot& s : slots) {
    std::size_t announced = 0;
    for (const Json& e : EventLines(s.events)) announced += e.at("event") == "result";
    EXPECT_EQ(std::count_if(attempts.begin(), attempts.end(),
                            [&](const records::AttemptRecord& a) { return a.station == s.name; }),
              static_cast<std::ptrdiff_t>(announced))
        << s.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresProductionLineTest, ::testing::Values(Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>&) { return "PostgreSQL"; });

}  // namespace
}  // namespace brevant
