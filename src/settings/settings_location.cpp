#include "settings/settings_location.h"

#include <cstdlib>

#include "platform/program_dir.h"
#include "trace/trace.h"

namespace brevant {

SettingsLocationInputs SystemSettingsLocationInputs() {
  return {platform::ProgramDirectory(), platform::DirectoryIsWritable,
          [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr) return std::nullopt;
            return std::string(value);
          }};
}

std::filesystem::path UserConfigHome(
    const std::function<std::optional<std::string>(const char*)>& getEnv) {
  if (const auto xdg = getEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    const std::filesystem::path p(*xdg);
    if (p.is_absolute()) return p;
  }
  if (const auto home = getEnv("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config";
  }
  if (const auto appData = getEnv("APPDATA"); appData && !appData->empty()) {
    return std::filesystem::path(*appData);
  }
  return {};
}

std::filesystem::path SettingsDirectory(const SettingsLocationInputs& inputs) {
  if (inputs.programDir.empty()) {
    TraceLine("Failed to get current path!", 1, 1);
    return {};
  }
  if (inputs.isWritable(inputs.programDir)) return inputs.programDir;
  const auto home = UserConfigHome(inputs.getEnv);
  if (home.empty()) return inputs.programDir;
  return home / "brevant";
}

std::filesystem::path SettingsDirectory() {
  return SettingsDirectory(SystemSettingsLocationInputs());
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& dir) {
  return dir / SETTINGS_FILE_NAME;
}

}  // namespace brevant
