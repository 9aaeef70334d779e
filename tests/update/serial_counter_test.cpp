// --serial-file shared by processes taking numbers as fast as they can: every
// number is handed out exactly once.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "support/scratch_dir.h"
#include "update/serial_counter.h"

namespace brevant::cli {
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

TEST(SerialCounter, AFileWithoutANumberIsRefusedAndKept) {
  testing::ScratchDir dir;
  const auto path = dir.Write("serial", "next: 12\n");
  const SerialTake t = TakeSerialNumber(path.string());
  EXPECT_FALSE(t.number);
  EXPECT_NE(t.error.find("holds no number"), std::string::npos) << t.error;
  EXPECT_EQ(testing::ReadAll(path), "next: 12\n");
}

}  // namespace
}  // namespace brevant::cli
