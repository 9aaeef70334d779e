/*
 * Checks how port names are read from a registry key, how a given name is matched against a list
 * of names, and what the system's own list returns. The registry tests write values into a
 * ScratchKey under the current user and pass its path to RegistryPortNames, so they need no serial
 * hardware. The identity tests work on a plain vector of names. Only the last test depends on the
 * machine, and it is skipped unless the environment names a mapped port.
 */
#include "platform/serial_ports.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/registry_ports.h"

namespace brevant::platform {
namespace {

using Names = std::vector<std::string>;

// A scratch key under HKEY_CURRENT_USER standing in for the system's list,
// deleted with its values when the object goes.
class ScratchKey {
 public:
  ScratchKey() {
    // The process id keeps two runs at the same time apart. Tests within one run reuse the same
    // path, so each relies on the one before having deleted its key.
    path_ = L"Software\\BrevantTest\\SERIALCOMM-" + std::to_wstring(::GetCurrentProcessId());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  // The handle is closed before the key is deleted by its path, because a deleted registry key
  // lingers until its last open handle is closed.
  ~ScratchKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  }
  // A copy would close the same handle a second time and delete the key while the other object
  // still uses it.
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  bool ok() const { return key_ != nullptr; }
  const wchar_t* path() const { return path_.c_str(); }

  bool Set(const std::wstring& name, const std::wstring& data) {
    // The registry wants the size in bytes with the terminating null counted: "COM3" gives (4 + 1)
    // * 2 = 10.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key_, name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS;
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST(Win32RegistryPorts, ListsTheDataOfEveryValue) {
  ScratchKey key;
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.Set(L"\\Device\\Serial2", L"COM3"));
  ASSERT_TRUE(key.Set(L"\\Device\\Serial0", L"COM1"));
  ASSERT_TRUE(key.Set(L"\\Device\\VCP0", L"COM10"));
  Names names = RegistryPortNames(HKEY_CURRENT_USER, key.path());
  // Registry values come in no promised order, so the names are sorted first. The sort is by text,
  // which puts COM10 before COM3.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"COM1", "COM10", "COM3"}));
}

TEST(Win32RegistryPorts, NamesTooLongForTheFirstBuffersAreListedWhole) {
  ScratchKey key;
  ASSERT_TRUE(key.ok());
  // Data of 15 characters and more, a value name of 30 characters and more.
  ASSERT_TRUE(key.Set(L"\\Device\\Serial0", L"COM123456789012"));
  // The value name here has 34 characters and its data only 4, so this entry tries the name's
  // length apart from the data's.
  ASSERT_TRUE(key.Set(L"\\Device\\AVeryLongSerialDriverName0", L"COM4"));
  ASSERT_TRUE(key.Set(L"\\Device\\Serial1", L"COM12345678901"));  // 14: fits exactly
  Names names = RegistryPortNames(HKEY_CURRENT_USER, key.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"COM12345678901", "COM123456789012", "COM4"}));
}

TEST(Win32RegistryPorts, NoKeyOrNoValuesListNothing) {
  EXPECT_TRUE(RegistryPortNames(HKEY_CURRENT_USER, L"Software\\BrevantTest\\NoSuchKey").empty());
  ScratchKey key;
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(RegistryPortNames(HKEY_CURRENT_USER, key.path()).empty());
}

// A COM port is there while the list names it, under any of its names; its
// identity is the same under each.
TEST(Win32PortIdentity, APortIsThereWhileTheListNamesIt) {
  const Names listed = {"COM1", "com5", "COM12"};
  // COM50 and COM51 begin with the listed COM5 and must still not match, so a comparison of the
  // beginning alone would fail here.
  struct Case {
    std::string port;
    bool there;
  } cases[] = {
      {"COM5", true},   {"\\\\.\\COM5", true}, {"Com5", true},          {"COM1", true},
      {"COM50", false}, {"COM2", false},       {"\\\\.\\COM51", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdentifyListedPort(c.port, listed).has_value(), c.there) << c.port;
  }
  // Two empty results would also compare equal, but the loop above has already shown that COM5 has
  // an identity.
  EXPECT_EQ(IdentifyListedPort("COM5", listed), IdentifyListedPort("\\\\.\\com5", listed));
  EXPECT_NE(IdentifyListedPort("COM5", listed), IdentifyListedPort("COM1", listed));
  EXPECT_FALSE(IdentifyListedPort("COM5", {}));
}

// The system's own list; scripts/test-windows maps a port and names it in
// BREVANT_COM_PORT.
TEST(Win32SerialPorts, ListsTheSystemsPortsWithTheirDevicePaths) {
  const char* mapped = std::getenv("BREVANT_COM_PORT");
  if (mapped == nullptr) GTEST_SKIP() << "BREVANT_COM_PORT not set (scripts/test-windows sets it)";
  const std::vector<PortInfo> ports = EnumComPorts();
  bool found = false;
  for (const PortInfo& p : ports) {
    EXPECT_EQ(p.devicePath, "\\\\.\\" + p.name);
    // The comparison is exact, so the variable must hold the plain name in the list's own
    // spelling, without the device prefix.
    if (p.name == mapped) found = true;
  }
  EXPECT_TRUE(found) << mapped << " is not among " << ports.size() << " listed ports";
}

}  // namespace
}  // namespace brevant::platform
