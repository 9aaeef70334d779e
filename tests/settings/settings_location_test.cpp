/*
 * Checks where the settings file is placed and the platform queries that decision rests on. The
 * first two tests replace the queries with lambdas, so that writable folders, environment
 * variables and installed programs can be combined freely on one machine, and they capture the
 * trace output to see when a problem is reported. The remaining tests call the real platform
 * functions on the running program, on known system folders and on a scratch directory. Expected
 * results there depend on the system, which is determined at run time.
 */
#include "settings/settings_location.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/program_dir.h"
#include "support/scratch_dir.h"
#include "trace/trace.h"

namespace brevant {
namespace {

TEST(SettingsDirectory, BesideAProgramInItsOwnWritableFolderElseTheUserConfigDirectory) {
  // An absolute path needs a drive on Windows.
  const std::string root = std::filesystem::path("/").is_absolute() ? "" : "C:";
  using platform::UserConfigConvention;
  constexpr auto kXdg = UserConfigConvention::kXdg;
  constexpr auto kAppData = UserConfigConvention::kAppData;
  // With both variables set, the cases show that the kAppData convention prefers APPDATA. HOME
  // serves there when APPDATA is missing, and under kXdg it is the other way round.
  const std::map<std::string, std::string> both{{"HOME", "/home/op"},
                                                {"APPDATA", "/users/op/AppData/Roaming"}};
  struct Case {
    const char* name;
    const char* programDir;
    bool writable;
    bool installed;
    UserConfigConvention convention;
    std::map<std::string, std::string> env;
    // No value means that there is no place for settings at all. That is the outcome for an
    // installed program without a home, while a program in its own folder falls back to that
    // folder even if it is not writable.
    std::optional<std::string> want;
  } cases[] = {
      {"writable folder of its own",
       "/opt/brevant",
       true,
       false,
       kXdg,
       {{"HOME", "/home/op"}},
       "/opt/brevant"},
      {"XDG_CONFIG_HOME",
       "/opt/brevant",
       false,
       false,
       kXdg,
       {{"XDG_CONFIG_HOME", root + "/home/op/cfg"}, {"HOME", "/home/op"}},
       root + "/home/op/cfg/brevant"},
      {"relative XDG_CONFIG_HOME is ignored",
       "/opt/brevant",
       false,
       false,
       kXdg,
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/op"}},
       "/home/op/.config/brevant"},
      {"empty XDG_CONFIG_HOME is ignored",
       "/opt/brevant",
       false,
       false,
       kXdg,
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/op"}},
       "/home/op/.config/brevant"},
      {"APPDATA when nothing else is set",
       "/opt/brevant",
       false,
       false,
       kXdg,
       {{"APPDATA", "/users/op/AppData/Roaming"}},
       "/users/op/AppData/Roaming/brevant"},
      {"no home at all", "/opt/brevant", false, false, kXdg, {}, "/opt/brevant"},
      // Installed programs never write beside themselves, even where they
      // may (the superuser in /usr/bin, an administrator in Program Files).
      {"installed and writable",
       "/usr/bin",
       true,
       true,
       kXdg,
       {{"HOME", "/root"}},
       "/root/.config/brevant"},
      {"installed, APPDATA before HOME", "/pf/Brevant", true, true, kAppData, both,
       "/users/op/AppData/Roaming/brevant"},
      {"own folder on Windows, writable", "/tools/brevant", true, false, kAppData, both,
       "/tools/brevant"},
      {"own folder on Windows, read-only", "/tools/brevant", false, false, kAppData, both,
       "/users/op/AppData/Roaming/brevant"},
      {"Windows without APPDATA falls back to HOME",
       "/pf/Brevant",
       false,
       true,
       kAppData,
       {{"HOME", "/home/op"}},
       "/home/op/.config/brevant"},
      {"installed with no home keeps no settings", "/usr/bin", true, true, kXdg, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Records each folder whose writability is asked about.
    std::vector<std::filesystem::path> asked;
    // The lambdas refer to the current case and to the local list, so this object must not outlive
    // the loop pass.
    SettingsLocationInputs in{c.programDir,
                              [&](const std::filesystem::path& p) {
                                asked.push_back(p);
                                return c.writable;
                              },
                              [&](const char* name) -> std::optional<std::string> {
                                const auto it = c.env.find(name);
                                if (it == c.env.end()) return std::nullopt;
                                return it->second;
                              },
                              [&](const std::filesystem::path& p) {
                                EXPECT_EQ(p, std::filesystem::path(c.programDir)) << c.name;
                                return c.installed;
                              },
                              c.convention};
    std::vector<std::string> traces;
    // The sink is global and this one writes to a local vector. It has to be put back before the
    // vector goes away, and before the ASSERT below, which may leave the test early.
    auto previous = SetTraceSink([&](std::string_view l) { traces.emplace_back(l); });
    const auto dir = SettingsDirectory(in);
    SetTraceSink(previous);
    ASSERT_EQ(dir.has_value(), c.want.has_value()) << c.name;
    // One line is traced when no directory is found, and none otherwise, not even for the fallback
    // to a read-only program folder.
    EXPECT_EQ(traces.size(), c.want ? 0u : 1u) << c.name;
    if (!c.want) continue;
    EXPECT_EQ(*dir, std::filesystem::path(*c.want)) << c.name;
    // For a program in its own folder, writability is asked once and about that folder alone. The
    // user's configuration directory is chosen without being probed. For installed programs the
    // question is left open here.
    if (!c.installed) {
      EXPECT_EQ(asked, std::vector<std::filesystem::path>{c.programDir}) << c.name;
    }
    EXPECT_EQ(SettingsFilePath(*dir), std::filesystem::path(*c.want) / "SettingAndPath.ini");
  }
}

// The program directory is empty, as when it could not be determined. The other answers would
// permit a writable folder or a home, yet the result must be an empty path. Joined with the file
// name, that gives a relative path, resolved against the current directory.
TEST(SettingsDirectory, UnknownProgramDirectoryTracesAndUsesTheBareFileName) {
  std::vector<std::string> lines;
  auto previous = SetTraceSink([&](std::string_view l) { lines.emplace_back(l); });
  SettingsLocationInputs in{{},
                            [](const std::filesystem::path&) { return true; },
                            [](const char*) { return std::optional<std::string>("/home/op"); },
                            [](const std::filesystem::path&) { return false; }};
  const auto dir = SettingsDirectory(in);
  SetTraceSink(previous);
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->empty());
  EXPECT_EQ(SettingsFilePath(*dir), std::filesystem::path("SettingAndPath.ini"));
  ASSERT_EQ(lines.size(), 1u);
  // A search from the end that starts at position 0 can match there alone, so this tests the
  // beginning of the line. What follows the parenthesis is left open.
  EXPECT_EQ(lines[0].rfind("Failed to get current path! (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\r\n");
}

TEST(ProgramDirectory, HoldsThisTestProgram) {
  const auto dir = platform::ProgramDirectory();
  ASSERT_TRUE(dir.is_absolute()) << dir;
  // The executable is looked for under its name with and without the Windows suffix, so renaming
  // the test program breaks this check.
  EXPECT_TRUE(std::filesystem::exists(dir / "settings_test") ||
              std::filesystem::exists(dir / "settings_test.exe"))
      << dir;
}

TEST(IsInstalledProgramFolder, SystemFoldersAgainstFoldersOfTheProgramsOwn) {
  // A path with a root but no drive is not absolute on Windows, which tells the systems apart at
  // run time.
  const bool windows = !std::filesystem::path("/").is_absolute();
  struct Case {
    std::string dir;
    bool installed;
  };
  std::vector<Case> cases;
  if (windows) {
    // Under wine and Windows, Program Files and the Windows folder come from
    // the environment, compared without regard to case.
    const char* programFiles = std::getenv("ProgramFiles");
    const char* systemRoot = std::getenv("SystemRoot");
    // Building a std::string from a null pointer is undefined, so an unset variable has to end the
    // test here.
    ASSERT_NE(programFiles, nullptr);
    ASSERT_NE(systemRoot, nullptr);
    std::string upper = programFiles;
    // std::toupper is undefined for negative values, which a plain char may hold for bytes above
    // 0x7F. Hence the cast to unsigned char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    cases = {{std::string(programFiles) + "\\Brevant", true},
             {upper + "\\Brevant", true},
             {std::string(systemRoot) + "\\system32", true},
             {"C:\\tools\\brevant-1.0.1-windows-x64", false},
             {"C:\\Users\\op\\Downloads\\brevant", false}};
  } else {
    // Some of these catch a plain comparison of prefixes: "/usr2/brevant" begins with the letters
    // "/usr" but is another folder, and "/usr/../home/..." leaves /usr once the dots are resolved.
    // A folder named bin or sbin counts as installed outside /usr too, even with a slash at the
    // end.
    cases = {{"/usr/bin", true},
             {"/usr/local/bin", true},
             {"/usr/lib/brevant", true},
             {"/home/op/.local/bin", true},
             {"/opt/tools/sbin/", true},
             {"/usr/../home/op/brevant/build/default/src/gui", false},
             {"/home/op/brevant/build/default/src/gui", false},
             {"/opt/brevant", false},
             {"/usr2/brevant", false}};
  }
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsInstalledProgramFolder(c.dir), c.installed) << c.dir;
  }
}

TEST(DirectoryIsWritable, TellsWhetherFilesCanBeCreated) {
  testing::ScratchDir dir;
  EXPECT_TRUE(platform::DirectoryIsWritable(dir.Path()));
  EXPECT_FALSE(platform::DirectoryIsWritable(dir / "missing"));
  // A regular file is not a directory, so the answer is no although the path exists.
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
  // Gives the owner full rights again, because on POSIX entries cannot be removed from a directory
  // without write permission.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace brevant
