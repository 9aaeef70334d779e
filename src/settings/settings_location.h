#pragma once
// Where the settings file lives: beside the program when it runs from a
// folder of its own (a build tree, an unpacked archive) that it may write;
// otherwise, and always for an installed program, in the user's
// configuration directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/program_dir.h"

namespace brevant {

inline constexpr char kSettingsFileName[] = "SettingAndPath.ini";

// What the choice depends on; the defaults ask the system.
struct SettingsLocationInputs {
  // The program's directory; empty when it cannot be determined.
  std::filesystem::path programDir;
  std::function<bool(const std::filesystem::path&)> isWritable;
  // The value of an environment variable; nullopt when it is not set.
  std::function<std::optional<std::string>(const char* name)> getEnv;
  // True for a folder that programs are installed into (/usr/bin, Program
  // Files), where nothing is written beside the program.
  std::function<bool(const std::filesystem::path&)> isInstalledProgramFolder;
  platform::UserConfigConvention convention = platform::UserConfigConvention::kXdg;
};

SettingsLocationInputs SystemSettingsLocationInputs();

// The user's configuration directory. kXdg: $XDG_CONFIG_HOME when it is set
// to an absolute path, else $HOME/.config, else %APPDATA%. kAppData:
// %APPDATA% first, then the same. Empty when none is set.
std::filesystem::path UserConfigHome(
    const std::function<std::optional<std::string>(const char*)>& getEnv,
    platform::UserConfigConvention convention = platform::UserConfigConvention::kXdg);

// The directory for the settings file: the program's directory when it is a
// folder of the program's own and writable; otherwise UserConfigHome()/brevant
// (the program's directory again when there is no such home and the program
// is not installed). An installed program with no home keeps no settings:
// nullopt. When the program's directory is unknown, traces "Failed to get
// current path!" and returns an empty path, so that the settings file is the
// bare file name.
std::optional<std::filesystem::path> SettingsDirectory(const SettingsLocationInputs& inputs);
std::optional<std::filesystem::path> SettingsDirectory();

// The settings file in `dir` ("SettingAndPath.ini" alone when dir is empty).
std::filesystem::path SettingsFilePath(const std::filesystem::path& dir);

}  // namespace brevant
