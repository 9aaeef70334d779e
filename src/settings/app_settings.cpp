/*
 * Stores and fetches two strings, each under its own section and key of the settings file. Reads
 * go straight to the profile functions with an empty default, while writes first make sure of the
 * directory.
 */
#include "settings/app_settings.h"

#include <system_error>

#include "settings/profile_string.h"

namespace brevant {
namespace {

bool Write(const std::filesystem::path& file, const char* section, const char* key,
           std::string_view value) {
  // A bare file name has an empty parent path, so there is no directory to create.
  if (file.has_parent_path()) {
    std::error_code ec;
    // With an error_code a failure does not throw; the result comes from the write below alone.
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  return WriteProfileString(file, section, key, value);
}

}  // namespace

std::string AppSettings::ReadFirmwarePath(const std::filesystem::path& settingsFile) {
  return ReadProfileString(settingsFile, kSettingsSectionPath, kSettingsKeyAprom, "");
}

bool AppSettings::WriteFirmwarePath(const std::filesystem::path& settingsFile,
                                    std::string_view firmwarePath) {
  return Write(settingsFile, kSettingsSectionPath, kSettingsKeyAprom, firmwarePath);
}

std::string AppSettings::ReadLastPort(const std::filesystem::path& settingsFile) {
  return ReadProfileString(settingsFile, kSettingsSectionSys, kSettingsKeyLastPort, "");
}

bool AppSettings::WriteLastPort(const std::filesystem::path& settingsFile, std::string_view port) {
  return Write(settingsFile, kSettingsSectionSys, kSettingsKeyLastPort, port);
}

}  // namespace brevant
