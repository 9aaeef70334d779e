#include "platform/system_error.h"

#include <windows.h>
#include <winsock2.h>

#include "platform/win32/utf16.h"

namespace brevant::platform {

std::string SystemErrorText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end with a line end (and sometimes a space).
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return Utf8FromWide(text);
}

OpenErrorKind ClassifyOpenError(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    // A network port whose server's name does not resolve.
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return OpenErrorKind::kNotFound;
    // A COM port already opened by another program answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenErrorKind::kBusy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return OpenErrorKind::kNotSerial;
    default:
      return OpenErrorKind::kOther;
  }
}

std::string PortPermissionHint(const std::string&) {
  return {};
}

}  // namespace brevant::platform
