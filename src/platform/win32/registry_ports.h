#pragma once
// The serial port names listed as the data of the values of a registry key
// (the system's list is HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM").

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/port_identity.h"

namespace brevant::platform {

inline constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// One entry per value of the key, in the key's value order: the value's data
// as text (a name such as COM3); the value's name and type are not looked
// at. Empty when the key cannot be opened or asked for its values.
std::vector<std::string> RegistryPortNames(HKEY root, const wchar_t* subKey);

// The identity of the port `portName` (COM3, \\.\COM3, any case) when
// `listed` (names from the list above) holds it; empty when it does not. A
// COM port has no node number: its device path stands for it, so a board is
// new only when its port has left the list and come back.
std::optional<PortIdentity> IdentifyListedPort(const std::string& portName,
                                               const std::vector<std::string>& listed);

}  // namespace brevant::platform
