#pragma once
// The two values the system remembers between runs, in the settings file:
//   [ZR_PATH]  ZR_APROM=<full path of the firmware file last chosen>
//   [ZR_SYS]   ZR_LASTPORT=<name of the port last used>
// Both read as "" when absent. Texts are UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace brevant {

inline constexpr char kSettingsSectionPath[] = "ZR_PATH";
inline constexpr char kSettingsKeyAprom[] = "ZR_APROM";
inline constexpr char kSettingsSectionSys[] = "ZR_SYS";
inline constexpr char kSettingsKeyLastPort[] = "ZR_LASTPORT";

// Each call reads or writes the file at `settingsFile` afresh. A write
// creates the file (and its directory) when needed; false when it failed,
// leaving the file as it was.
struct AppSettings {
  static std::string ReadFirmwarePath(const std::filesystem::path& settingsFile);
  static bool WriteFirmwarePath(const std::filesystem::path& settingsFile,
                                std::string_view firmwarePath);
  static std::string ReadLastPort(const std::filesystem::path& settingsFile);
  static bool WriteLastPort(const std::filesystem::path& settingsFile, std::string_view port);
};

}  // namespace brevant
