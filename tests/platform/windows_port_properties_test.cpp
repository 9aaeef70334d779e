// The Windows port list from device properties as SetupAPI reports them for
// common adapters, and the registry's names as the fallback.

#include "platform/windows_port_properties.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevant::platform {
namespace {

// One device's properties and the port details expected from them. The ids are nullopt for a port
// that is not on USB, the serial is empty where the device has none, and productText is the
// friendly name without its "(COMn)" ending.
struct Case {
  const char* what;
  WindowsPortProperties device;
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  std::string serial;
  std::string productText;
};

// The serial number comes from different places. The CP210x row takes "0001" from the end of its
// own instance id; the FTDI and composite rows take the end of the parent's id. An ending with
// ampersands, such as "5&3753427A&0&2", is not taken as a serial number. The composite row also
// mixes upper and lower case hex digits in its ids.
const Case kCases[] = {
    {"FTDI FT232R behind the FTDI bus driver",
     {"COM3",
      "USB Serial Port (COM3)",
      "FTDI",
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
      "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
      "USB\\VID_0403&PID_6001\\A50285BI"},
     0x0403,
     0x6001,
     "A50285BI",
     "USB Serial Port"},
    {"CP210x with its serial number in the instance id",
     {"COM7",
      "Silicon Labs CP210x USB to UART Bridge (COM7)",
      "Silicon Labs",
      {"USB\\VID_10C4&PID_EA60&REV_0100", "USB\\VID_10C4&PID_EA60"},
      "USB\\VID_10C4&PID_EA60\\0001",
      "USB\\ROOT_HUB30\\4&1B5E8A4C&0&0"},
     0x10c4,
     0xea60,
     "0001",
     "Silicon Labs CP210x USB to UART Bridge"},
    {"CDC-ACM interface of a composite device: the serial number is the parent's",
     {"COM12",
      "USB Serial Device (COM12)",
      "Microsoft",
      {"USB\\VID_2e8a&PID_000a&REV_0100&MI_00", "USB\\VID_2e8a&PID_000a&MI_00"},
      "USB\\VID_2E8A&PID_000A&MI_00\\6&2C7B5D0D&0&0000",
      "USB\\VID_2E8A&PID_000A\\E660583883731E2F"},
     0x2e8a,
     0x000a,
     "E660583883731E2F",
     "USB Serial Device"},
    {"CDC-ACM device without a serial number: the made-up id is no serial number",
     {"COM4",
      "USB Serial Device (COM4)",
      "Microsoft",
      {"USB\\VID_1A86&PID_7523&REV_0264"},
      "USB\\VID_1A86&PID_7523\\5&3753427A&0&2",
      "USB\\ROOT_HUB30\\4&1B5E8A4C&0&0"},
     0x1a86,
     0x7523,
     "",
     "USB Serial Device"},
    {"a built-in port has no USB details",
     {"COM1",
      "Communications Port (COM1)",
      "(Standard port types)",
      {"ACPI\\PNP0501", "*PNP0501"},
      "ACPI\\PNP0501\\0",
      ""},
     std::nullopt,
     std::nullopt,
     "",
     "Communications Port"},
};

TEST(WindowsPortProperties, CommonAdaptersGiveTheirUsbDetails) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto port = PortInfoFromProperties(c.device);
    // The checks below dereference the result, so a missing one must end the test here.
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->name, c.device.portName);
    EXPECT_EQ(port->devicePath, "\\\\.\\" + c.device.portName);
    EXPECT_EQ(port->usbVendorId, c.vendor);
    EXPECT_EQ(port->usbProductId, c.product);
    EXPECT_EQ(port->serialNumber, c.serial);
    EXPECT_EQ(port->manufacturer, c.device.manufacturer);
    EXPECT_EQ(port->product, c.productText);
  }
}

// The properties have the same form as those of the built-in COM1 above, yet the result must be
// empty rather than a port named LPT1.
TEST(WindowsPortProperties, APrinterPortIsNoComPort) {
  WindowsPortProperties lpt{
      "LPT1", "Printer Port (LPT1)", "(Standard port types)", {"ACPI\\PNP0400"}, "ACPI\\PNP0400\\0",
      ""};
  EXPECT_FALSE(PortInfoFromProperties(lpt).has_value());
}

// Hands ListWindowsPorts whatever a test has put into the two fields. Both calls return copies, so
// the fields must be filled before the list is made.
class FakeSource final : public PortPropertySource {
 public:
  // Empty by default, which stands for a device list that could not be had. That differs from a
  // vector without entries, which would be a list with no ports in it.
  std::optional<std::vector<WindowsPortProperties>> devices;
  std::vector<std::string> registry;
  std::optional<std::vector<WindowsPortProperties>> Devices() override { return devices; }
  std::vector<std::string> RegistryNames() override { return registry; }
};

std::vector<std::string> NamesOf(const std::vector<PortInfo>& ports) {
  std::vector<std::string> names;
  for (const PortInfo& p : ports) names.push_back(p.name);
  return names;
}

TEST(WindowsPortList, RegistryNamesFillInWhatTheDeviceListLacks) {
  FakeSource source;
  source.devices = std::vector<WindowsPortProperties>{kCases[1].device, kCases[2].device};
  // COM7 and com12 repeat device entries, the second in another case, and the empty name is to be
  // dropped. COM5 alone is new.
  source.registry = {"COM7", "com12", "COM5", ""};
  const auto ports = ListWindowsPorts(source);
  // The devices come first in their own order and the registry's extra names follow. COM12 keeps
  // the device's spelling, not the registry's.
  EXPECT_EQ(NamesOf(ports), (std::vector<std::string>{"COM7", "COM12", "COM5"}));
  // The entry for COM7 still has its USB details, so the registry's duplicate did not replace it.
  EXPECT_EQ(ports[0].serialNumber, "0001");
  // A port known only by its registry name gets a name and a device path but no USB ids.
  EXPECT_FALSE(ports[2].usbVendorId.has_value());
  EXPECT_EQ(ports[2].devicePath, "\\\\.\\COM5");
}

TEST(WindowsPortList, WithoutADeviceListTheRegistryAlone) {
  FakeSource source;
  // The devices field stays nullopt here, so both names must come from the registry, in its order.
  source.registry = {"COM1", "COM5"};
  EXPECT_EQ(NamesOf(ListWindowsPorts(source)), (std::vector<std::string>{"COM1", "COM5"}));
}

}  // namespace
}  // namespace brevant::platform
