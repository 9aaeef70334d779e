/*
 * Turns system error codes into text and into the kinds of failure an open can have, and explains
 * a refused permission. The hint reads the device file's owner, group and mode, and chooses its
 * advice by whether joining the group would help.
 */
#include "platform/system_error.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace brevant::platform {
namespace {

// strerror_r comes in two flavours; both are handled.
[[maybe_unused]] const char* Pick(int result, const char* buffer) {
  // The int form of strerror_r writes its message into the buffer; the form returning a pointer
  // may leave the buffer untouched. The call's result type selects the overload, so the other one
  // stays unused.
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* Pick(const char* result, const char*) {
  return result;
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // The name points into the local buffer, so it is copied into the returned string. A gid without
  // an entry, or a failed lookup, gives the number instead.
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

std::string OwnerName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// Whether the process has `gid` among its groups now (a group joined since
// the login does not count until the next one).
bool InGroup(gid_t gid) {
  // The list from getgroups need not contain the effective group.
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// "crw-rw----", as ls shows it.
std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  // 0400 >> i walks from the owner's read bit to the others' execute bit: mode 0660 gives
  // "rw-rw----".
  for (int i = 0; i < 9; ++i) text += (mode & (0400 >> i)) != 0 ? letters[i] : '-';
  return text;
}

}  // namespace

std::string SystemErrorText(std::uint32_t code) {
  char buffer[256] = {};
  const char* text = Pick(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

OpenErrorKind ClassifyOpenError(std::uint32_t code) {
  switch (static_cast<int>(code)) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return OpenErrorKind::kPermission;
    case EBUSY:
      return OpenErrorKind::kBusy;
    // OpenLocalSerialDevice reports ENOTTY both for a path that is no terminal and for the
    // program's own terminal.
    case ENOTTY:
      return OpenErrorKind::kNotSerial;
    default:
      return OpenErrorKind::kOther;
  }
}

std::string PortPermissionHint(const std::string& devicePath) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0) return {};
  const std::string group = GroupName(st.st_gid);
  const bool serialGroup = group == "dialout" || group == "uucp";
  // A member already has what joining would give, so members get the ownership text below, as do
  // files of other groups.
  if (serialGroup && !InGroup(st.st_gid)) {
    return "; " + devicePath + " belongs to the group '" + group +
           "': join it with 'sudo usermod -aG " + group + " $USER' and log in again";
  }
  return "; " + devicePath + " is " + ModeText(st.st_mode) + " " + OwnerName(st.st_uid) + " " +
         group + ": only its owner or root can give you access";
}

}  // namespace brevant::platform
