#include "platform/serial_ports.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/serial_device.h"
#include "platform/win32/registry_ports.h"
#include "platform/win32/utf16.h"

namespace brevant::platform {
namespace {

// Name and data capacities of the first enumeration of each value: port
// names of up to 14 characters fit the data with their terminating zero.
constexpr DWORD NAME_CHARS = 30;
constexpr DWORD DATA_BYTES = 30;

// A registry string's text: the data's UTF-16 units up to the first zero.
std::string TextOf(const BYTE* data, DWORD bytes) {
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  std::copy_n(data, text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
  const auto zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return Utf8FromWide(text);
}

class RegistryKey {
 public:
  RegistryKey(HKEY root, const wchar_t* subKey) {
    if (::RegOpenKeyExW(root, subKey, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::vector<std::string> RegistryPortNames(HKEY root, const wchar_t* subKey) {
  std::vector<std::string> names;
  const RegistryKey key(root, subKey);
  if (key.get() == nullptr) return names;
  DWORD values = 0;
  DWORD maxNameChars = 0;
  DWORD maxDataBytes = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         &maxNameChars, &maxDataBytes, nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0; i < values; ++i) {
    wchar_t name[NAME_CHARS];
    BYTE data[DATA_BYTES] = {};
    DWORD nameChars = NAME_CHARS;
    DWORD dataBytes = DATA_BYTES;
    const LONG result =
        ::RegEnumValueW(key.get(), i, name, &nameChars, nullptr, nullptr, data, &dataBytes);
    if (result == ERROR_SUCCESS) {
      names.push_back(TextOf(data, dataBytes));
    } else if (result == ERROR_MORE_DATA) {
      // A name or data too long for the buffers above: the port is listed
      // all the same, under its whole name.
      std::vector<wchar_t> longName(maxNameChars + 1);
      std::vector<BYTE> longData(maxDataBytes + sizeof(wchar_t));
      nameChars = static_cast<DWORD>(longName.size());
      dataBytes = static_cast<DWORD>(longData.size());
      if (::RegEnumValueW(key.get(), i, longName.data(), &nameChars, nullptr, nullptr,
                          longData.data(), &dataBytes) == ERROR_SUCCESS) {
        names.push_back(TextOf(longData.data(), dataBytes));
      }
    }
  }
  return names;
}

std::vector<PortInfo> EnumComPorts(const PortScanOptions& /*options: Linux only*/) {
  std::vector<PortInfo> ports;
  for (std::string& name : RegistryPortNames(HKEY_LOCAL_MACHINE, SERIALCOMM_KEY)) {
    if (name.empty()) continue;
    PortInfo port;
    port.devicePath = SerialDevicePath(name);
    port.name = std::move(name);
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace brevant::platform
