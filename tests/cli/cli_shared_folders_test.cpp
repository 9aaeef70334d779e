// What another local user can leave in a folder brevant-cli shares never
// holds a run up nor has it write elsewhere: a FIFO, a device or a link under
// a port's lock-file name is refused at once (exit 4); a link under the
// spool's or the serial file's name is refused (exit 10) and its target kept.
// The spool's folder is checked before the first board, a station runs as
// the packaged unit runs it (another user, its state folder, HOME=/), an
// earlier version's spool is taken over, and an interruption ends the wait
// for the spool's lock with the outcome said.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/station_process.h"
#include "image/sha256.h"
#include "platform/port_lock.h"
#include "records/spool.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::CliRun;
using test::RunProgram;
using test::Watch;

constexpr uid_t kNobody = 65534;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool CanBeNobody() {
  return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// The sanitizers' options for a program run as nobody: a suppressions file
// named there lies in the source tree, which nobody may not read (a clone in
// /root), so it is copied into `dir` and named there instead.
std::vector<std::string> SanitizerOptionsForNobody(const std::filesystem::path& dir) {
  std::vector<std::string> set;
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string options = value;
    const std::string key = "suppressions=";
    const std::size_t at = options.find(key);
    if (at == std::string::npos) continue;
    const std::size_t from = at + key.size();
    const std::size_t end = options.find_first_of(": ", from);
    const std::string path = options.substr(from, end == std::string::npos ? end : end - from);
    const auto copy = dir / (std::string(name) + ".supp");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0644);
    options.replace(from, path.size(), copy.string());
    set.push_back(std::string(name) + "=" + options);
  }
  return set;
}

std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0x100; i < 0x108; ++i) s[i] = '\xFF';
  return s;
}

// env's words: the state variables unset, then `set` ("NAME=VALUE").
std::vector<std::string> StateEnv(const std::vector<std::string>& set) {
  std::vector<std::string> words{"/usr/bin/env", "-u",  "STATE_DIRECTORY", "-u", "XDG_STATE_HOME",
                                 "-u",           "HOME"};
  words.insert(words.end(), set.begin(), set.end());
  return words;
}

// brevant-cli with `args`, started by `launcher` (env, timeout, setpriv, in
// that order).
CliRun RunThrough(std::vector<std::string> launcher, const std::vector<std::string>& args,
                  const Watch& watch = {}) {
  launcher.push_back(BREVANT_CLI_EXE);
  launcher.insert(launcher.end(), args.begin(), args.end());
  const std::string program = launcher.front();
  launcher.erase(launcher.begin());
  return RunProgram(program, launcher, watch);
}

// A run that would hang is killed after 10 s (exit 137) instead.
std::vector<std::string> Bounded(std::vector<std::string> launcher,
                                 const std::vector<std::string>& as = {}) {
  for (const char* word : {"/usr/bin/timeout", "-s", "KILL", "10"}) launcher.push_back(word);
  launcher.insert(launcher.end(), as.begin(), as.end());
  return launcher;
}

std::string SpoolOf(const std::string& url, const std::string& stateDirectory) {
  return records::SpoolPlaceFor(url, *records::ParseRecordsUrl(url).url,
                                {stateDirectory, "", "", ""})
      .path;
}

// nobody plants a FIFO and a link, and root a device node, under a port's
// lock-file name in a shared lock folder: flash, leave-dfu and station are
// refused at once, exit 4, naming the file.
TEST(SharedFolders, WhatAnotherUserLeavesUnderALocksNameIsRefusedAtOnce) {
  if (!CanBeNobody()) GTEST_SKIP() << "needs root and setpriv: nobody plants the files";
  testing::ScratchDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const auto fw = dir.Write("fw.bin", Image());
  ::chmod(fw.c_str(), 0644);
  const auto locks = dir / "locks";
  std::filesystem::create_directory(locks);
  ::chmod(locks.c_str(), 01777);
  const std::string port = (dir / "board").string();  // not there: its lock comes first
  const std::string lockFile = (locks / platform::PortLockFileName(port)).string();
  struct Plant {
    const char* what;
    std::vector<std::string> command;
    std::vector<std::string> as;
  };
  const Plant plants[] = {
      {"a FIFO", {"/usr/bin/mkfifo", lockFile}, kAsNobody},
      {"a link to a device", {"/bin/ln", "-s", "/dev/null", lockFile}, kAsNobody},
      {"a device node", {"/usr/bin/mknod", lockFile, "c", "1", "3"}, {}},
  };
  const std::vector<std::string> commands[] = {
      {"flash", "--json", "-p", port, fw.string()},
      {"leave-dfu", "-p", port},
      {"station", "-p", port, fw.string()},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    std::filesystem::remove(lockFile);
    std::vector<std::string> planting = plant.as;
    planting.insert(planting.end(), plant.command.begin(), plant.command.end());
    const std::string planter = planting.front();
    planting.erase(planting.begin());
    ASSERT_EQ(RunProgram(planter, planting).exitCode, 0);
    for (const auto& args : commands) {
      SCOPED_TRACE(args.front());
      const CliRun run =
          RunThrough(Bounded(StateEnv({"BREVANT_LOCK_DIR=" + locks.string()})), args);
      EXPECT_EQ(run.exitCode, 4) << run.err;
      EXPECT_TRUE(Has(run.err, lockFile + " is not a regular file")) << run.err;
      if (args.front() == "flash") {
        EXPECT_TRUE(Has(run.out, "\"result\":\"port\",\"exit_code\":4")) << run.out;
      }
    }
  }
}

// A link under the spool's name or the serial file's: refused before any
// board, and the file it points at is as it was (the spool is emptied when
// all its records were sent; the serial file is rewritten).
TEST(SharedFolders, ALinkUnderTheSpoolsOrTheSerialFilesNameIsRefusedAndItsTargetKept) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir / "line.db").string();
  ASSERT_EQ(test::RunCli({"records", "init", url}).exitCode, 0);
  const std::string state = (dir / "state").string();
  const std::string spool = SpoolOf(url, state);
  std::filesystem::create_directory(state);
  const auto victim = dir.Write("victim", "precious\n");
  std::filesystem::create_symlink(victim, spool);
  const auto counter = dir.Write("counter", "41\n");
  const std::string serialLink = (dir / "serial").string();
  std::filesystem::create_symlink(counter, serialLink);
  const std::string absent = (dir / "absent").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string named;  // the file the refusal names
    bool board;         // given a simulated board: it saw no DFU on
  };
  const std::vector<std::string> serial = {"--stamp", "0x100:u32le", "--serial-file", serialLink};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end() - 1, b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"records sync", {"records", "sync", url}, spool, false},
      {"station, spool", {"station", "-p", absent, "--records", url, fw.string()}, spool, false},
      {"flash, spool", {"flash", "--json", "--records", url, fw.string()}, spool, true},
      {"station, serial file", with({"station", "-p", absent, fw.string()}, serial), serialLink,
       false},
      {"flash, serial file", with({"flash", "--json", fw.string()}, serial), serialLink, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simtest::SimProcess sim;
    std::vector<std::string> args = c.args;
    if (c.board) {
      ASSERT_TRUE(sim.Start({"--baud", "0"}));
      args.insert(args.begin() + 1, {"-p", sim.PortPath()});
    }
    const CliRun run = RunThrough(Bounded(StateEnv({"STATE_DIRECTORY=" + state})), args);
    EXPECT_EQ(run.exitCode, 10) << run.err;
    EXPECT_TRUE(Has(run.err, c.named + " is not a regular file")) << run.err;
    if (c.board) {
      EXPECT_TRUE(Has(run.out, "\"result\":\"records\",\"exit_code\":10")) << run.out;
      sim.Stop();
      EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");
    }
    EXPECT_EQ(testing::ReadAll(victim), "precious\n");
    EXPECT_EQ(testing::ReadAll(counter), "41\n");
  }
}

// A spool that cannot be made ends flash, several boards and a station
// before any board is touched, naming the folder or the variables to set;
// as nobody with HOME=/ (the packaged unit's account without its state
// folder) too.
TEST(SharedFolders, TheSpoolIsCheckedBeforeTheFirstBoard) {
  testing::ScratchDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const auto fw = dir.Write("fw.bin", Image());
  ::chmod(fw.c_str(), 0644);
  const std::string url = "sqlite:" + (dir / "line.db").string();
  ASSERT_EQ(test::RunCli({"records", "init", url}).exitCode, 0);
  const auto aFile = dir.Write("a-file", "");
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool nobody;
    std::string said;
  };
  std::vector<Case> cases = {
      {"a folder under a file",
       {"STATE_DIRECTORY=" + (aFile / "state").string()},
       false,
       "cannot make the records spool's folder " + (aFile).string()},
      {"no folder at all",
       {},
       false,
       "set STATE_DIRECTORY (a service's state folder), XDG_STATE_HOME or HOME"},
  };
  if (CanBeNobody()) {
    std::vector<std::string> env{"HOME=/"};
    for (const std::string& set : SanitizerOptionsForNobody(dir.Path())) env.push_back(set);
    cases.push_back(
        {"nobody with HOME=/", env, true, "cannot make the records spool's folder /.local"});
  }
  for (const Case& c : cases) {
    for (const char* command : {"flash", "gang", "station"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command);
      simtest::SimProcess sims[2];
      const int boards = std::string(command) == "flash" ? 1 : 2;
      std::vector<std::string> args{std::string(command) == "station" ? "station" : "flash"};
      for (int i = 0; i < boards; ++i) {
        ASSERT_TRUE(sims[i].Start({"--baud", "0"}));
        if (c.nobody) {
          ASSERT_EQ(::chown(sims[i].PortPath().c_str(), kNobody, kNobody), 0);
        }
        args.insert(args.end(), {"-p", sims[i].PortPath()});
      }
      args.insert(args.end(), {"--records", url, fw.string()});
      const CliRun run = RunThrough(
          Bounded(StateEnv(c.env), c.nobody ? kAsNobody : std::vector<std::string>{}), args);
      EXPECT_EQ(run.exitCode, 10) << run.err;
      EXPECT_TRUE(Has(run.err, c.said)) << run.err;
      for (int i = 0; i < boards; ++i) {
        sims[i].Stop();
        EXPECT_EQ(sims[i].ReadReport().at("frames_received.dfu_on"), "0");
      }
    }
  }
}

// The station as brevant-station@.service starts it: a user of its own, its
// state folder in STATE_DIRECTORY, HOME=/ that it may not write. Boards end
// ok on the event stream, in the log and in the store, and the spool lies
// in the state folder.
TEST(SharedFolders, AStationRunsAsThePackagedUnitRunsIt) {
  if (!CanBeNobody()) GTEST_SKIP() << "needs root and setpriv: the station runs as nobody";
  testing::ScratchDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const auto fw = dir.Write("fw.bin", Image());
  ::chmod(fw.c_str(), 0644);
  const auto state = dir / "state";
  const auto store = dir / "store";
  for (const auto& folder : {state, store}) {
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  const std::string url = "sqlite:" + (store / "line.db").string();
  ASSERT_EQ(test::RunCli({"records", "init", url}).exitCode, 0);
  ASSERT_EQ(::chown((store / "line.db").c_str(), kNobody, kNobody), 0);
  const std::string port = (dir / "port").string();
  const std::string log = (state / "log.jsonl").string();
  // Installed, the program and its modules are readable by everyone; the
  // build folder may lie where nobody cannot read (a clone in /root): run a
  // copy laid out as the build lays them out, the modules in ../lib.
  const std::filesystem::path built = std::filesystem::path(BREVANT_CLI_EXE);
  const auto installed = dir / "installed";
  std::filesystem::create_directories(installed / "cli");
  std::filesystem::copy_file(built, installed / "cli" / built.filename());
  std::filesystem::copy(built.parent_path().parent_path() / "lib", installed / "lib",
                        std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(installed)) {
    std::filesystem::permissions(
        entry.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec);
  }
  std::vector<std::string> env{"STATE_DIRECTORY=" + state.string(), "HOME=/"};
  for (const std::string& set : SanitizerOptionsForNobody(dir.Path())) env.push_back(set);
  std::vector<std::string> launcher = StateEnv(env);
  launcher.insert(launcher.end(), kAsNobody.begin(), kAsNobody.end());
  test::StationProcess station({"--json", "-p", port, "--records", url, "--log", log, fw.string()},
                               {}, launcher, "station",
                               (installed / "cli" / built.filename()).string());
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  for (int board = 1; board <= 2; ++board) {
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    ASSERT_EQ(::chown(sim.PortPath().c_str(), kNobody, kNobody), 0);
    std::filesystem::create_symlink(sim.PortPath(), port);
    ASSERT_TRUE(station.WaitFor("\"event\":\"result\"", static_cast<std::size_t>(board)))
        << station.Out();
    std::filesystem::remove(port);
    ASSERT_TRUE(station.WaitFor("waiting for a board", static_cast<std::size_t>(board) + 1))
        << station.Out();
  }
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Out();  // stopped between boards, all ok
  EXPECT_EQ(test::Count(station.Out(), "\"result\":\"ok\""), 2u) << station.Out();
  EXPECT_FALSE(Has(station.Out(), "FAILED")) << station.Out();
  EXPECT_EQ(test::Count(testing::ReadAll(log), "\"result\":\"ok\""), 2u);
  const CliRun report = test::RunCli({"report", "--records", url, "--by", "station", "--csv"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  EXPECT_TRUE(Has(report.out, ",2,0")) << report.out;
  struct stat st {};
  ASSERT_EQ(::stat(SpoolOf(url, state.string()).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A spool an earlier version named after the URL's whole text: its unsent
// records are sent, and the file goes.
TEST(SharedFolders, AnEarlierVersionsSpoolIsTakenOver) {
  testing::ScratchDir dir;
  // Its text is not the store's identity (sqlite:PATH), so the names differ.
  const std::string url = "sqlite://" + (dir / "line.db").string();
  ASSERT_EQ(test::RunCli({"records", "init", url}).exitCode, 0);
  const std::string earlier =
      (dir / "brevant").string() + "/records-" +
      Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(url.data()), url.size()))
          .substr(0, 16) +
      ".spool";
  records::AttemptRecord r;
  r.id = "from-an-earlier-version";
  r.station = "st-earlier";
  r.result = "ok";
  r.startedMs = 1;
  r.endedMs = 2;
  ASSERT_EQ(records::Spool(earlier).Append(r), "");
  const CliRun sync =
      RunThrough(StateEnv({"XDG_STATE_HOME=" + dir.Path().string()}), {"records", "sync", url});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_TRUE(Has(sync.out, "1 record(s) sent")) << sync.out;
  EXPECT_FALSE(std::filesystem::exists(earlier));
  const CliRun report = test::RunCli({"report", "--records", url, "--by", "station", "--csv"});
  EXPECT_TRUE(Has(report.out, "st-earlier,1,1,0")) << report.out;
}

// Another process holds the spool's lock: the run says it waits, and
// Ctrl-C or a termination request ends the wait at once, with the outcome
// (flash's JSON) said and no board touched.
TEST(SharedFolders, AnInterruptionEndsTheWaitForTheSpoolsLock) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir / "line.db").string();
  ASSERT_EQ(test::RunCli({"records", "init", url}).exitCode, 0);
  const std::string state = (dir / "state").string();
  std::filesystem::create_directory(state);
  const std::string spool = SpoolOf(url, state);
  const int holder = ::open(spool.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    for (const bool station : {false, true}) {
      SCOPED_TRACE(std::string(station ? "station" : "flash") + " " + std::to_string(code));
      simtest::SimProcess sim;
      ASSERT_TRUE(sim.Start({"--baud", "0"}));
      std::chrono::steady_clock::time_point sent;
      Watch watch;
      watch.onOutput = [&, sig = sig](const std::string&, const std::string& err, pid_t pid) {
        if (!Has(err, "waiting for the lock of the records spool " + spool)) return false;
        sent = std::chrono::steady_clock::now();
        ::kill(pid, sig);
        return true;
      };
      std::vector<std::string> args{
          station ? "station" : "flash", "-p", sim.PortPath(), "--records", url, fw.string()};
      if (!station) args.insert(args.begin() + 1, "--json");
      const CliRun run = RunThrough(StateEnv({"STATE_DIRECTORY=" + state}), args, watch);
      const auto took = std::chrono::steady_clock::now() - sent;
      // The lock's own bound is 2 s, and ends in exit 10: this is the signal.
      EXPECT_EQ(run.exitCode, code) << run.err;
      EXPECT_LT(took, records::kSpoolLockWait);
      EXPECT_TRUE(Has(run.err, code == 130 ? "interrupted" : "terminated")) << run.err;
      if (!station) {
        EXPECT_TRUE(
            Has(run.out, "\"result\":\"interrupted\",\"exit_code\":" + std::to_string(code)))
            << run.out;
      }
      sim.Stop();
      EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");
    }
  }
  ::close(holder);
}

}  // namespace
}  // namespace brevant
