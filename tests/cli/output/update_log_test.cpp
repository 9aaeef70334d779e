/*
 * Checks the update log from the text of one line up to several processes sharing a file. Most
 * tests start from the record that Sample returns, change a few fields, and compare what
 * UpdateLogLine builds with what AppendUpdateLog leaves on disk. CheckUpdateLog is held to the
 * same verdicts as the append, but must not create or change anything. Both report a problem as
 * text, with an empty string for success. The last tests hold the file's lock through a second
 * descriptor to measure how long an append waits.
 */
#include "cli/output/update_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "support/scratch_dir.h"

namespace brevant::cli {
namespace {

using namespace std::chrono;

// The cast is needed because the clock's own tick may differ from a millisecond.
system_clock::time_point At(long long msSinceEpoch) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(milliseconds(msSinceEpoch)));
}

// Besides the epoch, the rows cover a leap day in a century year and a time before 1970. For -1
// the seconds must round down, not toward zero: that gives second -1 with 999 ms left over, hence
// 23:59:59.999 of the day before.
TEST(UpdateLog, TimesAreUtcWithMilliseconds) {
  struct Case {
    long long ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000 + 1, "2000-02-29T00:00:00.001Z"},
      {1797395796250, "2026-12-16T04:36:36.250Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(UtcTimestamp(At(c.ms)), c.text) << c.ms;
}

// A record with all the optional texts filled in. The quotes in executeText force the JSON
// escaping to work, and the fixed time makes the line the same on each run, which the comparisons
// with expected lines rely on.
UpdateLogRecord Sample() {
  UpdateLogRecord r;
  r.time = At(1797395796250);
  r.port = "/dev/ttyUSB0";
  r.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  r.executeText = "BOARD \"A\" 1.2";
  r.file = "/srv/fw/board.hex";
  r.size = 65536;
  r.checksum = 0xBEEF;
  r.result = "write";
  r.exitCode = 7;
  // Exactly representable in binary and halfway between 5.812 and 5.813; the expected line has
  // 5.812.
  r.seconds = 5.8125;
  r.fileSha256 = std::string(64, 'a');
  r.imageSha256 = std::string(64, 'b');
  r.message = "the device refused block 3";
  r.attempt = 2;
  r.station = "line-3";
  r.lot = "L42";
  r.operatorName = "ana";
  r.version = "1.2.3";
  return r;
}

TEST(UpdateLog, OneJsonLinePerRecord) {
  // Comparing the whole line also fixes the order of the fields and the closing newline. The
  // checksum is a hex string while the size is a number, and `retryable` is not set in the record:
  // the line derives it.
  EXPECT_EQ(UpdateLogLine(Sample()),
            "{\"time\":\"2026-12-16T04:36:36.250Z\",\"port\":\"/dev/ttyUSB0\",\"stable_name\":"
            "\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\","
            "\"execute_text\":\"BOARD \\\"A\\\" 1.2\",\"file\":\"/srv/fw/board.hex\","
            "\"file_sha256\":\"" +
                std::string(64, 'a') + "\",\"image_sha256\":\"" + std::string(64, 'b') +
                "\",\"size\":65536,\"checksum\":\"0xBEEF\",\"result\":\"write\","
                "\"exit_code\":7,\"retryable\":true,\"seconds\":5.812,\"message\":\"the device "
                "refused block 3\","
                "\"attempt\":2,\"station\":\"line-3\",\"lot\":\"L42\",\"operator\":\"ana\","
                "\"version\":\"1.2.3\"}\n");
  // No message on success; no lot or operator when none was given.
  UpdateLogRecord ok = Sample();
  ok.message.clear();
  ok.lot.clear();
  ok.operatorName.clear();
  const std::string line = UpdateLogLine(ok);
  // An empty field must leave out its key as well, not write an empty string.
  for (const char* absent : {"message", "\"lot\"", "operator"}) {
    EXPECT_EQ(line.find(absent), std::string::npos) << absent;
  }
}

// Several processes append to one log at once: every line arrives whole.
TEST(UpdateLog, ProcessesSharingTheFileNeverInterleave) {
  testing::ScratchDir dir;
  const std::string log = (dir / "updates.jsonl").string();
  constexpr int kProcesses = 4;
  constexpr int kLines = 300;
  // Depends on nothing but its two arguments, so the parent can later rebuild exactly what each
  // child wrote. Port and size together make every record different.
  auto recordOf = [](int process, int line) {
    UpdateLogRecord r = Sample();
    r.port = "/dev/ttyUSB" + std::to_string(process);
    r.size = static_cast<std::uint32_t>(line);
    // Lines of different lengths, some beyond what one small write carries.
    r.file = std::string(static_cast<std::size_t>(50 + (line * 37) % 5000), 'f');
    return r;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child counts its failures and hands them over as its exit status, because a gtest
    // failure recorded here would stay in the child's memory. _exit skips destructors and exit
    // handlers, so the child does not run the cleanup that belongs to the parent.
    if (pid == 0) {
      int failures = 0;
      for (int i = 1; i <= kLines; ++i)
        failures += AppendUpdateLog(log, recordOf(p, i)).empty() ? 0 : 1;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children must have ended before the file is read, or lines still to come would count as
  // lost.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Holds 4 * 300 = 1200 different lines. The order in the file is not fixed between processes, so
  // a set is compared instead of a sequence.
  std::set<std::string> expected;
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 1; i <= kLines; ++i) expected.insert(UpdateLogLine(recordOf(p, i)));
  }
  std::ifstream in(log);
  std::string line;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    ++count;
    // getline drops the newline, so it is put back for the lookup. Erasing returns 1 only for the
    // first sight of a whole line: a torn one is not in the set, and a repeated one is already
    // gone. What remains in the set at the end was never written.
    EXPECT_EQ(expected.erase(line + "\n"), 1u) << "line " << count << " is torn or repeated";
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kProcesses * kLines));
  EXPECT_TRUE(expected.empty());
}

// The parent folder is missing, so the append fails with the system's reason, while the check
// names the folder. The append's message must also say that nothing was written and to which path.
TEST(UpdateLog, AFileThatCannotBeWrittenSaysWhyAndTheCheckBeforehandSaysSoToo) {
  testing::ScratchDir dir;
  const std::string log = (dir / "no-such-folder" / "updates.jsonl").string();
  const std::string error = AppendUpdateLog(log, Sample());
  EXPECT_NE(error.find("nothing was written to the update log " + log), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  const std::string checked = CheckUpdateLog(log);
  EXPECT_NE(checked.find("its folder does not exist"), std::string::npos) << checked;
  // A missing file in a folder that exists is fine, and the check makes none.
  const std::string fresh = (dir / "new.jsonl").string();
  EXPECT_EQ(CheckUpdateLog(fresh), "");
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// Only a log is appended to: never through a link (to a log, to another
// file, or to none, which the open would make); no FIFO, device or directory
// is opened; a file without a write permission bit is left alone even by
// root.
TEST(UpdateLog, OnlyARegularWritableLogIsAppendedTo) {
  testing::ScratchDir dir;
  // An ordinary file that holds no log, reached below through a link; its text must survive.
  const std::string passwd = dir.Write("passwd", "root:x:0:0:root:/root:/bin/bash\n").string();
  const std::string logLine = UpdateLogLine(Sample());
  const std::string goodLog = dir.Write("good.jsonl", logLine).string();
  const std::string readOnly = dir.Write("ro.jsonl", logLine).string();
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const std::string toPasswd = (dir / "to-passwd").string();
  ASSERT_EQ(::symlink(passwd.c_str(), toPasswd.c_str()), 0);
  const std::string toLog = (dir / "to-log").string();
  ASSERT_EQ(::symlink(goodLog.c_str(), toLog.c_str()), 0);
  // The target is never created here, so if it exists at the end, an open has followed the link
  // and made it.
  const std::string dangling = (dir / "dangling").string();
  const std::string madeThrough = (dir / "made-through-a-link").string();
  ASSERT_EQ(::symlink(madeThrough.c_str(), dangling.c_str()), 0);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string empty = dir.Write("empty.jsonl", "").string();
  // `before` is the content expected to remain. It matters only where the path leads to a regular
  // file; for the FIFO, the device and the directory it stays empty and is not compared.
  struct Case {
    std::string path;
    const char* words;  // empty: appended
    std::string before;
  } cases[] = {
      {toPasswd, "a link", "root:x:0:0:root:/root:/bin/bash\n"},
      {toLog, "a link", logLine},
      {dangling, "a link", ""},
      {readOnly, "no write permission bit", logLine},
      {fifo, "not a regular file", ""},
      {"/dev/null", "not a regular file", ""},
      {dir.Path().string(), "not a regular file", ""},
      {empty, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The check before any board gives the same verdict, and writes nothing.
    const std::string checked = CheckUpdateLog(c.path);
    if (*c.words == '\0') {
      EXPECT_EQ(checked, "");
    } else {
      EXPECT_NE(checked.find(c.words), std::string::npos) << checked;
    }
    // Opening a FIFO for writing normally blocks until a reader appears, and there is none here.
    // The limit of one second catches an append that is slow to refuse, though a full block would
    // hang the test.
    const auto start = std::chrono::steady_clock::now();
    const std::string error = AppendUpdateLog(c.path, Sample());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (*c.words == '\0') {
      EXPECT_EQ(error, "");
      std::ifstream in(c.path);
      // The new line must follow the old content, so this would also catch an append that
      // truncates the file.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.before + logLine);
      continue;
    }
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    struct stat st {};
    // stat follows links, so for the two links with a target this reads the file behind them and
    // proves it unchanged. For the dangling link stat fails and the comparison is skipped; the
    // check after the loop covers that case.
    if (::stat(c.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::ifstream in(c.path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.before);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(madeThrough));
}

TEST(UpdateLog, ALockHeldElsewhereIsWaitedForOnlyTwoSeconds) {
  testing::ScratchDir dir;
  const std::string log = dir.Write("held.jsonl", "").string();
  // flock belongs to the open file description, so this separate open conflicts with the one made
  // by the append even inside a single process. A read-only descriptor is enough to take the
  // exclusive lock.
  const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = AppendUpdateLog(log, Sample());
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(holder);
  EXPECT_NE(error.find("held its lock for 2 s"), std::string::npos) << error;
  // The lower bound proves that the append really waited and did not give up at the first refusal.
  // Both bounds leave some room around the 2 s for timer steps and a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// An interruption ends the wait for the lock at once, and nothing is written.
TEST(UpdateLog, AnInterruptionEndsTheWaitForTheLock) {
  testing::ScratchDir dir;
  const std::string log = dir.Write("held.jsonl", "").string();
  const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  int asked = 0;
  const auto start = std::chrono::steady_clock::now();
  // The callback answers false three times and true on the fourth call, so the append has to ask
  // repeatedly while it waits, not just once at the start.
  const std::string error = AppendUpdateLog(log, Sample(), [&] { return ++asked > 3; });
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(holder);
  EXPECT_NE(error.find("the wait for its lock was interrupted"), std::string::npos) << error;
  // Well below the 2 s limit, so the wait cannot have ended by running out of time.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // The file was created empty, so any size above zero would mean that a record went in without
  // the lock.
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
}

}  // namespace
}  // namespace brevant::cli
