#include "settings/settings_location.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/program_dir.h"
#include "support/scratch_dir.h"
#include "trace/trace.h"

namespace brevant {
namespace {

TEST(SettingsDirectory, ProgramDirectoryWhenWritableElseTheUserConfigDirectory) {
  // An absolute path needs a drive on Windows.
  const std::string root = std::filesystem::path("/").is_absolute() ? "" : "C:";
  struct Case {
    const char* name;
    const char* programDir;
    bool writable;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"writable program directory", "/opt/brevant", true, {{"HOME", "/home/op"}}, "/opt/brevant"},
      {"XDG_CONFIG_HOME",
       "/opt/brevant",
       false,
       {{"XDG_CONFIG_HOME", root + "/home/op/cfg"}, {"HOME", "/home/op"}},
       root + "/home/op/cfg/brevant"},
      {"relative XDG_CONFIG_HOME is ignored",
       "/opt/brevant",
       false,
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/op"}},
       "/home/op/.config/brevant"},
      {"empty XDG_CONFIG_HOME is ignored",
       "/opt/brevant",
       false,
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/op"}},
       "/home/op/.config/brevant"},
      {"APPDATA",
       "/opt/brevant",
       false,
       {{"APPDATA", "/users/op/AppData/Roaming"}},
       "/users/op/AppData/Roaming/brevant"},
      {"no home at all", "/opt/brevant", false, {}, "/opt/brevant"},
  };
  for (const auto& c : cases) {
    std::vector<std::filesystem::path> asked;
    SettingsLocationInputs in{c.programDir,
                              [&](const std::filesystem::path& p) {
                                asked.push_back(p);
                                return c.writable;
                              },
                              [&](const char* name) -> std::optional<std::string> {
                                const auto it = c.env.find(name);
                                if (it == c.env.end()) return std::nullopt;
                                return it->second;
                              }};
    EXPECT_EQ(SettingsDirectory(in), std::filesystem::path(c.want)) << c.name;
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{c.programDir}) << c.name;
    EXPECT_EQ(SettingsFilePath(SettingsDirectory(in)),
              std::filesystem::path(c.want) / "SettingAndPath.ini");
  }
}

TEST(SettingsDirectory, UnknownProgramDirectoryTracesAndUsesTheBareFileName) {
  std::vector<std::string> lines;
  auto previous = SetTraceSink([&](std::string_view l) { lines.emplace_back(l); });
  SettingsLocationInputs in{{},
                            [](const std::filesystem::path&) { return true; },
                            [](const char*) { return std::optional<std::string>("/home/op"); }};
  const auto dir = SettingsDirectory(in);
  SetTraceSink(previous);
  EXPECT_TRUE(dir.empty());
  EXPECT_EQ(SettingsFilePath(dir), std::filesystem::path("SettingAndPath.ini"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Failed to get current path! (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\r\n");
}

TEST(ProgramDirectory, HoldsThisTestProgram) {
  const auto dir = platform::ProgramDirectory();
  ASSERT_TRUE(dir.is_absolute()) << dir;
  EXPECT_TRUE(std::filesystem::exists(dir / "settings_test") ||
              std::filesystem::exists(dir / "settings_test.exe"))
      << dir;
}

TEST(DirectoryIsWritable, TellsWhetherFilesCanBeCreated) {
  testing::ScratchDir dir;
  EXPECT_TRUE(platform::DirectoryIsWritable(dir.Path()));
  EXPECT_FALSE(platform::DirectoryIsWritable(dir / "missing"));
  EXPECT_FALSE(platform::DirectoryIsWritable(dir.Write("file", "x")));
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The superuser may write anywhere, and a read-only directory still takes
  // new files on Windows: only where the lock holds must the answer be no.
  const bool lockHolds = !std::ofstream(locked / "probe").is_open();
  if (lockHolds) {
    EXPECT_FALSE(platform::DirectoryIsWritable(locked));
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace brevant
