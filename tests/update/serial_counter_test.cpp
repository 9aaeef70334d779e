// --serial-file shared by processes taking numbers as fast as they can: every
// number is handed out exactly once.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "support/scratch_dir.h"
#include "update/serial_counter.h"

namespace brevant {
namespace {

TEST(SerialCounter, ProcessesNeverShareANumber) {
  testing::ScratchDir dir;
  const std::string path = (dir / "serial").string();  // missing: starts at 1
  const std::string taken = (dir / "taken").string();
  constexpr int kProcesses = 4;
  constexpr int kEach = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string numbers;
      for (int i = 0; i < kEach; ++i) {
        const SerialTake t = TakeSerialNumber(path);
        if (!t.number) _exit(2);
        numbers += std::to_string(*t.number) + "\n";
      }
      std::ofstream(taken + std::to_string(p)) << numbers;
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::uint64_t> all;
  std::size_t count = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(taken + std::to_string(p));
    std::uint64_t n = 0;
    while (in >> n) {
      all.insert(n);
      ++count;
    }
  }
  EXPECT_EQ(count, std::size_t{kProcesses * kEach});
  EXPECT_EQ(all.size(), count);  // none twice
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), std::uint64_t{kProcesses * kEach});  // none skipped
  EXPECT_EQ(testing::ReadAll(path), std::to_string(kProcesses * kEach + 1) + "\n");
}

// Missing or empty means 1; otherwise one decimal number and at most one line
// end. Anything else is refused rather than read as 1 (which would hand out
// numbers again from the start).
TEST(SerialCounter, ReadsOneNumberAndAtMostALineEnd) {
  const std::string blankLinesFirst = std::string(300, '\n') + "5000\n";
  struct Case {
    std::string text;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"", 1},
      {"1000", 1000},
      {"1000\n", 1000},
      {"1000\r\n", 1000},
      {"0007\n", 7},
      {"9999999999999999999\n", 9999999999999999999u},
      {"\n", std::nullopt},
      {" 7 ", std::nullopt},
      {"1000\n\n", std::nullopt},
      {"1000 units\n", std::nullopt},
      {"12a", std::nullopt},
      {"-3", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {blankLinesFirst, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSerialFileText(c.text), c.number) << ::testing::PrintToString(c.text);
  }
  // Through the file too: a long file is not cut to a part that parses.
  testing::ScratchDir dir;
  const auto path = dir.Write("serial", blankLinesFirst);
  const SerialTake t = TakeSerialNumber(path.string());
  EXPECT_FALSE(t.number);
  EXPECT_EQ(t.problem, SerialProblem::kUnusable);
  EXPECT_FALSE(CheckSerialFile(path.string()).empty());
  EXPECT_EQ(testing::ReadAll(path), blankLinesFirst);
}

// A number the caller cannot use is refused under the lock, and the file
// stays as it was: the next board is not refused for the same reason forever
// with numbers lost on the way.
TEST(SerialCounter, ANumberThatDoesNotFitLeavesTheFileAsItWas) {
  testing::ScratchDir dir;
  const auto path = dir.Write("serial", "4294967296\n");
  SerialTakeOptions options;
  options.refuse = [](std::uint64_t n) {
    return n > 0xFFFFFFFFu ? std::string("does not fit u32") : std::string();
  };
  const SerialTake t = TakeSerialNumber(path.string(), options);
  EXPECT_FALSE(t.number);
  EXPECT_EQ(t.problem, SerialProblem::kTooLarge);
  EXPECT_EQ(testing::ReadAll(path), "4294967296\n");
}

// The lock is waited for a bounded time, and a cancelled wait ends at once.
TEST(SerialCounter, TheLockWaitIsBoundedAndCanBeCancelled) {
  testing::ScratchDir dir;
  const auto path = dir.Write("serial", "41\n");
  const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  SerialTakeOptions options;
  options.lockWait = std::chrono::milliseconds(50);
  SerialTake t = TakeSerialNumber(path.string(), options);
  EXPECT_EQ(t.problem, SerialProblem::kLockTimeout);
  EXPECT_NE(t.error.find("another process holds the lock"), std::string::npos) << t.error;
  options.lockWait = std::chrono::hours(1);
  options.cancelled = [] { return true; };
  t = TakeSerialNumber(path.string(), options);
  EXPECT_EQ(t.problem, SerialProblem::kCancelled);
  ::close(holder);
  options.cancelled = {};
  t = TakeSerialNumber(path.string(), options);
  EXPECT_EQ(t.number, std::optional<std::uint64_t>(41));
  EXPECT_EQ(testing::ReadAll(path), "42\n");
}

// Before any board: a serial file in a folder that does not exist, or one
// without a number, is found before the device is touched.
TEST(SerialCounter, TheCheckBeforeAnyBoardFindsWhatTakingWouldRefuse) {
  testing::ScratchDir dir;
  EXPECT_EQ(CheckSerialFile((dir / "serial").string()), "");  // missing: starts at 1
  EXPECT_NE(CheckSerialFile((dir / "no-such-folder" / "serial").string()), "");
  EXPECT_EQ(CheckSerialFile(dir.Write("good", "12\n").string()), "");
  EXPECT_NE(CheckSerialFile(dir.Write("bad", "twelve\n").string()), "");
  EXPECT_NE(CheckSerialFile(dir.Path().string()), "");  // a folder
}

TEST(SerialCounter, AFileWithoutANumberIsRefusedAndKept) {
  testing::ScratchDir dir;
  const auto path = dir.Write("serial", "next: 12\n");
  const SerialTake t = TakeSerialNumber(path.string());
  EXPECT_FALSE(t.number);
  EXPECT_NE(t.error.find("holds no number"), std::string::npos) << t.error;
  EXPECT_EQ(testing::ReadAll(path), "next: 12\n");
}

}  // namespace
}  // namespace brevant
