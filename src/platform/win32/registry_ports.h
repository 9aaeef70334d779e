#pragma once
// The serial port names listed as the data of the values of a registry key
// (the system's list is HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM").

#include <windows.h>

#include <string>
#include <vector>

namespace brevant::platform {

inline constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// One entry per value of the key, in the key's value order: the value's data
// as text (a name such as COM3); the value's name and type are not looked
// at. Empty when the key cannot be opened or asked for its values.
std::vector<std::string> RegistryPortNames(HKEY root, const wchar_t* subKey);

}  // namespace brevant::platform
