#include "platform/serial_ports.h"

// windows.h first: the device headers build on its types.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <vector>

#include "platform/network_port_name.h"
#include "platform/serial_device.h"
#include "platform/win32/registry_ports.h"
#include "platform/win32/utf16.h"
#include "platform/windows_port_properties.h"

namespace brevant::platform {
namespace {

// Name and data capacities of the first enumeration of each value: port
// names of up to 14 characters fit the data with their terminating zero.
constexpr DWORD kNameChars = 30;
constexpr DWORD kDataBytes = 30;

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

// The device setup class of serial and parallel ports (devguid.h's
// GUID_DEVCLASS_PORTS), spelt out so that no translation unit has to own it.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A string or string-list property of a device; the list's strings in order.
std::vector<std::string> DeviceStrings(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD bytes = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &bytes);
  if (bytes == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(data.data()), bytes, nullptr)) {
    return {};
  }
  std::vector<std::string> strings;
  for (const wchar_t* p = data.data(); *p != L'\0'; p += std::wcslen(p) + 1) {
    strings.push_back(Utf8FromWide(p));
    if (type == REG_SZ) break;
  }
  return strings;
}

std::string DeviceString(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  auto strings = DeviceStrings(set, device, property);
  return strings.empty() ? std::string() : std::move(strings.front());
}

std::string InstanceIdOf(DEVINST instance) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return Utf8FromWide(id);
}

// The value PortName in the device's hardware key: COM3.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD bytes = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  std::string result;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    result = Utf8FromWide(name);
  }
  ::RegCloseKey(key);
  return result;
}

// The system's answers: SetupAPI for the devices of the ports class, the
// registry's list for the names.
class SystemPortProperties final : public PortPropertySource {
 public:
  std::optional<std::vector<WindowsPortProperties>> Devices() override {
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<WindowsPortProperties> devices;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      WindowsPortProperties p;
      p.portName = PortNameOf(set, device);
      p.friendlyName = DeviceString(set, device, SPDRP_FRIENDLYNAME);
      p.manufacturer = DeviceString(set, device, SPDRP_MFG);
      p.hardwareIds = DeviceStrings(set, device, SPDRP_HARDWAREID);
      p.instanceId = InstanceIdOf(device.DevInst);
      DEVINST parent = 0;
      if (::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
        p.parentInstanceId = InstanceIdOf(parent);
      }
      devices.push_back(std::move(p));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
  }

  std::vector<std::string> RegistryNames() override {
    return RegistryPortNames(HKEY_LOCAL_MACHINE, kSerialCommKey);
  }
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
    wchar_t name[kNameChars];
    BYTE data[kDataBytes] = {};
    DWORD nameChars = kNameChars;
    DWORD dataBytes = kDataBytes;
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

std::vector<PortInfo> EnumComPorts(const PortScanOptions& options) {
  SystemPortProperties system;
  std::vector<PortInfo> ports = ListWindowsPorts(system);

  std::string extra;
  if (options.extraPorts) {
    extra = *options.extraPorts;
  } else if (const char* env = std::getenv("BREVANT_EXTRA_PORTS")) {
    extra = env;
  }
  // Network ports, and device paths ("\\.\COM20") the lists do not know.
  for (const std::string& path : SplitPortList(extra)) {
    if (path.rfind("\\\\", 0) != 0 && !ParseNetworkPortName(path)) continue;
    const bool known = std::any_of(ports.begin(), ports.end(),
                                   [&](const PortInfo& p) { return p.devicePath == path; });
    if (known) continue;
    PortInfo port;
    port.name = path;
    port.devicePath = path;
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace brevant::platform
