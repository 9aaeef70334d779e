/*
 * Asks Windows for the computer's DNS host name and returns it as UTF-8, empty on failure.
 */
#include "platform/host_name.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace brevant::platform {

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return Utf8FromWide(std::wstring_view(name, size));
}

}  // namespace brevant::platform
