// brevant-cli with --records against brevant-sim: a URL with a password (in
// any spelling) is refused and never repeated; a store that cannot be reached, or has no
// schema, ends the run before DFU on (flash, several boards) or before the
// first board (a station); numbers come from the pool into the boards'
// flash, and a hostile execute text reaches the report as the device sent
// it; a station whose spool cannot take a record stops for its records; a
// number another board holds, from a serial file or the pool, is refused
// before the erase.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/station_process.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"
#include "support/sqlite_write_lock.h"

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0x100; i < 0x108; ++i) s[i] = '\xFF';
  return s;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char h[4];
  for (const char c : bytes) {
    std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
    out += h;
  }
  return out;
}

class CliRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", dir_.Path().c_str(), 1);
    ::setenv("BREVANT_LOCK_DIR", dir_.Path().c_str(), 1);
  }
  testing::ScratchDir dir_;
};

TEST_F(CliRecords, AStoreThatIsNotThereEndsTheRunBeforeDfuOn) {
  const auto fw = dir_.Write("fw.bin", Image());
  const auto empty = dir_.Write("empty.db", "");
  struct Case {
    std::string url;
    int exitCode;
    const char* said;
  };
  const Case cases[] = {
      {"postgresql://st1:hunter2@127.0.0.1:1/line", 2, "~/.pgpass"},
      {"postgresql://st1@127.0.0.1:1/line?connect_timeout=2", 10, "cannot reach the records store"},
      {"sqlite:" + (dir_.Path() / "missing" / "line.db").string(), 10, "records init"},
      {"sqlite:" + empty.string(), 10, "run `brevant-cli records init URL`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    const CliRun run = RunCli({"flash", "--json", "-p", sim.PortPath(), "--stamp", "0x100:u32le",
                               "--records", c.url, fw.string()});
    sim.Stop();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Has(run.err, c.said)) << run.err;
    EXPECT_FALSE(Has(run.err + run.out, "hunter2"));
    EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");
  }
}

// A password in the URL, in any spelling, is refused by every command that
// takes one, with the pointer to the password file; nothing the run writes
// repeats it. A '%' that begins no escape is refused the same way, without
// the value around it.
TEST_F(CliRecords, AUrlWithASecretIsRefusedAndTheSecretShowsNowhere) {
  const auto fw = dir_.Write("fw.bin", Image());
  const std::string log = (dir_.Path() / "update.log").string();
  const std::string host = "postgresql://station1@127.0.0.1:1/line";
  struct Case {
    std::string url;
    const char* said;
  };
  const Case cases[] = {
      {"postgresql://station1:S3CRET@127.0.0.1:1/line", "~/.pgpass"},
      {host + "?password=S3CRET", "~/.pgpass"},
      {host + "?PASSWORD=S3CRET", "~/.pgpass"},
      {host + "?pass%77ord=S3CRET", "~/.pgpass"},
      {host + "?%70assword=S3CRET", "~/.pgpass"},
      {host + "?sslmode=disable&PassWord=S3CRET", "~/.pgpass"},
      {host + "?sslpassword=S3CRET", "~/.pgpass"},
      {host + "?pass%77ord=S3CRET%zz", "two hexadecimal digits"},
      {host + "?sslkey=S3CRET%zz", "two hexadecimal digits"},
      {"host=127.0.0.1 password=S3CRET", "key=value"},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> commands = {
        {"flash", "--json", "--log", log, "-p", "/dev/null", "--stamp", "0x100:u32le", "--records",
         c.url, fw.string()},
        {"station", "-p", "/dev/null", "--log", log, "--records", c.url, fw.string()},
        {"records", "sync", c.url},
        {"records", "init", c.url},
        {"report", "--records", c.url},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(c.url + " " + args[0] + " " + args[1]);
      const CliRun run = RunCli(args);
      EXPECT_EQ(run.exitCode, 2) << run.err;
      EXPECT_TRUE(Has(run.err, c.said)) << run.err;
      const std::string logged =
          std::filesystem::exists(log) ? testing::ReadAll(log) : std::string();
      EXPECT_FALSE(Has(run.out + run.err + logged, "S3CRET")) << run.out << run.err << logged;
    }
  }
}

// A station refuses to start, and several boards end before DFU on, when
// the store cannot be reached or its schema is not this program's.
// The engines are a module of brevant-cli's own, loaded only from its own
// folder: not a library the program starts with, and never a file of that
// name in the folder it is run from (here one that is no library at all).
TEST_F(CliRecords, TheEnginesComeFromTheProgramsOwnFolderOnly) {
  const CliRun needed = test::RunProgram("/bin/sh", {"-c", "readelf -d \"$0\"", BREVANT_CLI_EXE});
  ASSERT_EQ(needed.exitCode, 0) << needed.err;
  EXPECT_TRUE(Has(needed.out, "(NEEDED)")) << needed.out;
  for (const char* library : {"libpq", "libsqlite3", "libcpp-httplib"}) {
    EXPECT_FALSE(Has(needed.out, library)) << library << " in\n" << needed.out;
  }
  // No run path either: the modules are loaded by their full path.
  EXPECT_FALSE(Has(needed.out, "RUNPATH") || Has(needed.out, "RPATH")) << needed.out;
  dir_.Write("libbrevant-engines.so", "not a library");
  dir_.Write("libbrevant-dashboard.so", "not a library");
  const std::string url = "sqlite:" + (dir_.Path() / "line.db").string();
  const CliRun init =
      test::RunProgram("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" records init \"$2\"",
                                   dir_.Path().string(), BREVANT_CLI_EXE, url});
  EXPECT_EQ(init.exitCode, 0) << init.err;
  EXPECT_TRUE(Has(init.out, "made the schema")) << init.out;
  const CliRun dashboard = test::RunProgram(
      "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" dashboard --records \"$2\" --listen nowhere",
                  dir_.Path().string(), BREVANT_CLI_EXE, url});
  // The dashboard's own answer to its listen address: its module was loaded.
  EXPECT_EQ(dashboard.exitCode, 2) << dashboard.err;
  EXPECT_TRUE(Has(dashboard.err, "--listen needs ADDRESS:PORT")) << dashboard.err;
}

TEST_F(CliRecords, AStationAndSeveralBoardsRefuseAStoreThatIsNotThere) {
  const auto fw = dir_.Write("fw.bin", Image());
  const auto empty = dir_.Write("empty.db", "");
  const std::string urls[] = {
      "postgresql://st1@127.0.0.1:1/line?connect_timeout=2",
      "sqlite:" + empty.string(),
  };
  const char* said[] = {"cannot reach the records store", "run `brevant-cli records init URL`"};
  for (std::size_t u = 0; u < 2; ++u) {
    for (const bool station : {true, false}) {
      SCOPED_TRACE(urls[u] + (station ? " station" : " several -p"));
      simtest::SimProcess a;
      simtest::SimProcess b;
      ASSERT_TRUE(a.Start({"--baud", "0"}));
      ASSERT_TRUE(b.Start({"--baud", "0"}));
      std::vector<std::string> args{station ? "station" : "flash",
                                    "-p",
                                    a.PortPath(),
                                    "-p",
                                    b.PortPath(),
                                    "--stamp",
                                    "0x100:u32le",
                                    "--records",
                                    urls[u],
                                    fw.string()};
      if (!station) args.insert(args.begin() + 1, "--json");
      const CliRun run = RunCli(args);
      a.Stop();
      b.Stop();
      EXPECT_EQ(run.exitCode, 10) << run.err;
      EXPECT_TRUE(Has(run.err, said[u])) << run.err;
      if (station) {
        EXPECT_TRUE(Has(run.err, "the station takes no board without its records")) << run.err;
      } else {
        EXPECT_TRUE(Has(run.out, "\"result\":\"records\",\"exit_code\":10")) << run.out;
      }
      EXPECT_EQ(a.ReadReport().at("frames_received.dfu_on"), "0");
      EXPECT_EQ(b.ReadReport().at("frames_received.dfu_on"), "0");
    }
  }
}

// Several boards at once take their numbers from the pool, each its own,
// and each attempt is one record with the run's tags.
TEST_F(CliRecords, SeveralBoardsTakeTheirOwnNumbersFromThePool) {
  const auto fw = dir_.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir_.Path() / "line.db").string();
  ASSERT_EQ(RunCli({"records", "init", url, "--first-serial", "70"}).exitCode, 0);
  simtest::SimProcess sims[3];
  std::vector<std::string> args{"flash", "--json"};
  for (int i = 0; i < 3; ++i) {
    const std::string dump = (dir_.Path() / ("flash" + std::to_string(i))).string();
    ASSERT_TRUE(sims[i].Start({"--baud", "0", "--dump", dump}));
    args.insert(args.end(), {"-p", sims[i].PortPath()});
  }
  args.insert(args.end(), {"--stamp", "0x100:u32le", "--records", url, "--lot", "L3", fw.string()});
  const CliRun run = RunCli(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::uint32_t> held;
  for (int i = 0; i < 3; ++i) {
    sims[i].Stop();
    const std::string flash = testing::ReadAll(dir_.Path() / ("flash" + std::to_string(i)));
    ASSERT_GE(flash.size(), 0x104u);
    std::uint32_t serial = 0;
    std::memcpy(&serial, flash.data() + 0x100, 4);
    held.insert(serial);
  }
  EXPECT_EQ(held, (std::set<std::uint32_t>{70, 71, 72}));
  const CliRun report = RunCli({"report", "--records", url, "--by", "lot", "--csv"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  // boards, ok, failed
  EXPECT_TRUE(Has(report.out, "L3,3,3,0")) << report.out;
}

// The spool replaced by a folder mid-run: the next board's record cannot
// be kept on this machine, and the station stops taking boards for it.
TEST_F(CliRecords, AStationWhoseSpoolFailsStopsForItsRecords) {
  const auto fw = dir_.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir_.Path() / "line.db").string();
  ASSERT_EQ(RunCli({"records", "init", url}).exitCode, 0);
  const std::string port = (dir_.Path() / "fixture").string();
  test::StationProcess station(
      {"-p", port, "--stamp", "0x100:u32le", "--records", url, fw.string()});
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  simtest::SimProcess first;
  ASSERT_TRUE(first.Start({"--baud", "0"}));
  std::filesystem::create_symlink(first.PortPath(), port);
  ASSERT_TRUE(station.WaitFor("ok #1 serial 1")) << station.Out();
  const std::string spool = (dir_.Path() / "brevant").string();
  std::filesystem::path file;
  for (const auto& e : std::filesystem::directory_iterator(spool)) file = e.path();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  simtest::SimProcess second;
  ASSERT_TRUE(second.Start({"--baud", "0"}));
  std::filesystem::remove(port);
  std::filesystem::create_symlink(second.PortPath(), port);
  ASSERT_TRUE(station.WaitFor("records failed")) << station.Out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 10) << station.Out();
  EXPECT_TRUE(
      Has(station.Out(), "FAILED #2 serial 2: records, exit 10: the board's record was lost"))
      << station.Out();
  EXPECT_TRUE(Has(station.Out(), "1 ok, 1 failed")) << station.Out();
}

// A serial file on one run and the pool on another, over one store: a
// board that would get a number another board holds is refused before the
// erase, the number named, whichever way round.
TEST_F(CliRecords, ANumberAnotherBoardHoldsIsRefusedBeforeTheEraseFromAFileOrThePool) {
  const auto fw = dir_.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir_.Path() / "line.db").string();
  ASSERT_EQ(RunCli({"records", "init", url, "--first-serial", "100"}).exitCode, 0);
  struct Run {
    const char* serialFile;  // its next number, or none: the pool's
    int exitCode;
    const char* serial;
  };
  const Run runs[] = {
      {nullptr, 0, "100"},   // the pool's first
      {"100", 10, "100"},    // a file handing out the pool's number
      {"300", 0, "300"},     // a file's own
      {nullptr, 10, "300"},  // the pool, moved on to the file's number below
  };
  int i = 0;
  for (const Run& r : runs) {
    SCOPED_TRACE(i);
    if (i == 3) {
      ASSERT_EQ(RunCli({"records", "init", url, "--first-serial", "300"}).exitCode, 0);
    }
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    std::vector<std::string> args{"flash",   "--json",      "-p",        sim.PortPath(),
                                  "--stamp", "0x100:u32le", "--records", url};
    if (r.serialFile) {
      const auto file = dir_.Write("serial" + std::to_string(i), std::string(r.serialFile) + "\n");
      args.insert(args.end(), {"--serial-file", file.string()});
    }
    args.push_back(fw.string());
    const CliRun run = RunCli(args);
    sim.Stop();
    EXPECT_EQ(run.exitCode, r.exitCode) << run.err;
    if (r.exitCode == 0) {
      EXPECT_TRUE(Has(run.out, std::string("\"serial\":") + r.serial)) << run.out;
    } else {
      EXPECT_TRUE(Has(run.err + run.out, std::string("serial number ") + r.serial +
                                             " is already held by another board"))
          << run.err << run.out;
      EXPECT_TRUE(Has(run.out, "\"result\":\"records\",\"exit_code\":10")) << run.out;
      EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "0");
    }
    ++i;
  }
  // report lists the two refused boards as duplicates and counts them as
  // any failed board.
  const CliRun json = RunCli({"report", "--records", url, "--since", "24h", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "\"total\":{\"key\":\"total\",\"boards\":4,\"ok\":2,\"failed\":2"))
      << json.out;
  const std::size_t at = json.out.find("\"duplicates\":[");
  ASSERT_NE(at, std::string::npos) << json.out;
  const std::string duplicates = json.out.substr(at);
  EXPECT_TRUE(Has(duplicates, "\"serial\":100,")) << duplicates;
  EXPECT_TRUE(Has(duplicates, "\"serial\":300,")) << duplicates;
  EXPECT_FALSE(Has(duplicates, "\"result\":\"ok\"")) << duplicates;
  const CliRun table = RunCli({"report", "--records", url, "--since", "24h"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const std::size_t section = table.out.find("Duplicates");
  ASSERT_NE(section, std::string::npos) << table.out;
  EXPECT_TRUE(Has(table.out.substr(section), "\n  100  ")) << table.out;
  EXPECT_TRUE(Has(table.out.substr(section), "\n  300  ")) << table.out;
}

TEST_F(CliRecords, PoolNumbersReachTheFlashAndTheReportKeepsTheDeviceText) {
  const auto fw = dir_.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir_.Path() / "line.db").string();
  const CliRun init = RunCli({"records", "init", url, "--first-serial", "5000"});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  EXPECT_TRUE(Has(init.out, "numbers 5000 on")) << init.out;
  const std::string hostile = "A'B\";--\xFF\x1b";
  std::string seen;  // the execute text as the run reported it
  for (int board = 0; board < 2; ++board) {
    simtest::SimProcess sim;
    const std::string dump = (dir_.Path() / ("flash" + std::to_string(board))).string();
    ASSERT_TRUE(sim.Start({"--baud", "0", "--exec-text", hostile, "--dump", dump}));
    const CliRun run = RunCli({"flash", "--json", "-p", sim.PortPath(), "--stamp", "0x100:u32le",
                               "--records", url, fw.string()});
    sim.Stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::uint32_t serial = 5000 + static_cast<std::uint32_t>(board);
    EXPECT_TRUE(Has(run.out, "\"serial\":" + std::to_string(serial))) << run.out;
    const std::size_t at = run.out.find("\"execute_text\":");
    ASSERT_NE(at, std::string::npos);
    seen = run.out.substr(at, run.out.find(",\"recovered", at) - at);
    const std::string flash = testing::ReadAll(dump);
    ASSERT_GE(flash.size(), 0x104u);
    EXPECT_EQ(flash.substr(0x100, 4), std::string(reinterpret_cast<const char*>(&serial), 4));
  }
  const CliRun history = RunCli({"report", "--records", url, "--serial", "5001", "--json"});
  ASSERT_EQ(history.exitCode, 0) << history.err;
  // The quotes, the semicolon and the control byte are stored as the device
  // sent them: the report says what the run said.
  EXPECT_TRUE(Has(history.out, seen + ",\"execute_text_hex\":\"" + Hex("A'B\";--"))) << history.out;
  EXPECT_TRUE(Has(history.out, "1b\"")) << history.out;
  EXPECT_TRUE(Has(history.out, "\"result\":\"ok\"")) << history.out;
  const CliRun table = RunCli({"report", "--records", url, "--by", "station"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_TRUE(Has(table.out, "100.0 %")) << table.out;
  EXPECT_FALSE(Has(table.out, "\x1b")) << table.out;
}

// A station with a SQLite store (numbers from 40) whose write lock another
// process holds, and a board arriving on its port.
struct BusyStoreProductionLine {
  explicit BusyStoreProductionLine(testing::ScratchDir& dir) : dir(dir) {}
  void Start() {
    const auto fw = dir.Write("fw.bin", Image());
    const std::string path = (dir.Path() / "line.db").string();
    const std::string url = "sqlite:" + path;
    ASSERT_EQ(RunCli({"records", "init", url, "--first-serial", "40"}).exitCode, 0);
    const std::string port = (dir.Path() / "fixture").string();
    station = std::make_unique<test::StationProcess>(std::vector<std::string>{
        "--json", "-p", port, "--stamp", "0x100:u32le", "--records", url, fw.string()});
    ASSERT_TRUE(station->WaitFor("waiting for a board")) << station->Out();
    lock = std::make_unique<test::SqliteWriteLock>(path);
    ASSERT_TRUE(lock->Held());
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    std::filesystem::create_symlink(sim.PortPath(), port);
  }
  testing::ScratchDir& dir;
  simtest::SimProcess sim;
  std::unique_ptr<test::StationProcess> station;
  std::unique_ptr<test::SqliteWriteLock> lock;
};

// A SQLite store whose write lock another process holds past its busy
// bound when a board's number is taken: the station waits for the store,
// saying so on its screen (stderr with --json) and in its totals events,
// and the board goes on once the lock is let go.
TEST_F(CliRecords, AStationWaitsForABusySqliteStoreAndGoesOnWhenItIsFree) {
  BusyStoreProductionLine line(dir_);
  ASSERT_NO_FATAL_FAILURE(line.Start());
  test::StationProcess& station = *line.station;
  simtest::SimProcess& sim = line.sim;
  test::SqliteWriteLock& lock = *line.lock;
  // Past the store's busy bound (5 s), the board waits for the store.
  ASSERT_TRUE(station.WaitFor("\"records_waiting\"", 1, std::chrono::seconds(20))) << station.Out();
  ASSERT_TRUE(station.WaitFor("records store lost", 1, std::chrono::seconds(10))) << station.Out();
  EXPECT_TRUE(Has(station.Out(), "the board waits for it (nothing was erased)")) << station.Out();
  lock.Release();
  ASSERT_TRUE(station.WaitFor("\"result\":\"ok\"", 1, std::chrono::seconds(20))) << station.Out();
  EXPECT_TRUE(Has(station.Out(), "records store back")) << station.Out();
  EXPECT_TRUE(Has(station.Out(), "\"serial\":40")) << station.Out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  sim.Stop();
}

// The first Ctrl-C while a board waits for a busy store ends the station at
// once: no board is under way, so nothing is left to store.
TEST_F(CliRecords, CtrlCWhileTheStationWaitsForABusyStoreEndsItAtOnce) {
  BusyStoreProductionLine line(dir_);
  ASSERT_NO_FATAL_FAILURE(line.Start());
  test::StationProcess& station = *line.station;
  simtest::SimProcess& sim = line.sim;
  ASSERT_TRUE(station.WaitFor("records store lost", 1, std::chrono::seconds(20))) << station.Out();
  const auto asked = std::chrono::steady_clock::now();
  station.Signal(SIGINT);
  const int code = station.Wait();
  const auto took = std::chrono::steady_clock::now() - asked;
  // The store's busy bound is 5 s: the station does not sit it out.
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << station.Out();
  EXPECT_NE(code, 0) << station.Out();
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "0");
}

}  // namespace
}  // namespace brevant
