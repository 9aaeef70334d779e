/*
 * Chooses the directory for the settings file from inputs passed in as values and functions, so
 * the choice can be run against made-up ones. The overload without arguments gathers the system's
 * inputs afresh on each call and hands them to the other, which weighs the program's directory
 * against the folder from UserConfigHome.
 */
#include "settings/settings_location.h"

#include <cstdlib>

#include "platform/program_dir.h"
#include "trace/trace.h"

namespace brevant {

SettingsLocationInputs SystemSettingsLocationInputs() {
  return {platform::ProgramDirectory(), platform::DirectoryIsWritable,
          [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            // A std::string must not be built from a null pointer, so an unset variable leaves
            // here.
            if (value == nullptr) return std::nullopt;
            return std::string(value);
          },
          platform::IsInstalledProgramFolder, platform::SystemUserConfigConvention()};
}

namespace {

std::filesystem::path AppDataFolder(
    const std::function<std::optional<std::string>(const char*)>& getEnv) {
  if (const auto appData = getEnv("APPDATA"); appData && !appData->empty()) {
    return std::filesystem::path(*appData);
  }
  return {};
}

}  // namespace

std::filesystem::path UserConfigHome(
    const std::function<std::optional<std::string>(const char*)>& getEnv,
    platform::UserConfigConvention convention) {
  if (convention == platform::UserConfigConvention::kAppData) {
    if (auto appData = AppDataFolder(getEnv); !appData.empty()) return appData;
  }
  if (const auto xdg = getEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    const std::filesystem::path p(*xdg);
    // A relative value such as "conf" is passed over, and HOME is tried next.
    if (p.is_absolute()) return p;
  }
  if (const auto home = getEnv("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config";
  }
  return AppDataFolder(getEnv);
}

std::optional<std::filesystem::path> SettingsDirectory(const SettingsLocationInputs& inputs) {
  if (inputs.programDir.empty()) {
    TraceLine("Failed to get current path!");
    // An empty path is still a value: callers must tell it from nullopt, which means no settings
    // are kept.
    return std::filesystem::path();
  }
  // An unset isInstalledProgramFolder counts as not installed; isWritable and getEnv are called
  // untested, so they must be set.
  const bool installed =
      inputs.isInstalledProgramFolder && inputs.isInstalledProgramFolder(inputs.programDir);
  if (!installed && inputs.isWritable(inputs.programDir)) return inputs.programDir;
  const auto home = UserConfigHome(inputs.getEnv, inputs.convention);
  if (!home.empty()) return home / "brevant";
  if (installed) {
    TraceLine("No per-user folder for the settings (HOME is not set): they are not kept");
    return std::nullopt;
  }
  return inputs.programDir;
}

std::optional<std::filesystem::path> SettingsDirectory() {
  return SettingsDirectory(SystemSettingsLocationInputs());
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& dir) {
  return dir / kSettingsFileName;
}

}  // namespace brevant
