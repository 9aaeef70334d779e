#pragma once
// Where the settings file lives: in the program's directory, or, where the
// program may not create files, in the user's configuration directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brevant {

inline constexpr char SETTINGS_FILE_NAME[] = "SettingAndPath.ini";

// What the choice depends on; the defaults ask the system.
struct SettingsLocationInputs {
  // The program's directory; empty when it cannot be determined.
  std::filesystem::path programDir;
  std::function<bool(const std::filesystem::path&)> isWritable;
  // The value of an environment variable; nullopt when it is not set.
  std::function<std::optional<std::string>(const char* name)> getEnv;
};

SettingsLocationInputs SystemSettingsLocationInputs();

// The user's configuration directory: $XDG_CONFIG_HOME when it is set to an
// absolute path, else $HOME/.config, else %APPDATA%; empty when none is set.
std::filesystem::path UserConfigHome(
    const std::function<std::optional<std::string>(const char*)>& getEnv);

// The directory for the settings file: the program's directory when it is
// writable; otherwise UserConfigHome()/brevant (the program's directory
// again when there is no such home). When the program's directory is
// unknown, traces "Failed to get current path!" and returns an empty path,
// so that the settings file is the bare file name.
std::filesystem::path SettingsDirectory(const SettingsLocationInputs& inputs);
std::filesystem::path SettingsDirectory();

// The settings file in `dir` ("SettingAndPath.ini" alone when dir is empty).
std::filesystem::path SettingsFilePath(const std::filesystem::path& dir);

}  // namespace brevant
