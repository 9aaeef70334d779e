/*
 * Checks the port list as tab-separated text and as JSON, and the lookup of a port's stable name.
 * All three work on the same hand-made ports from SamplePorts, so no hardware is read.
 */
#include "cli/list/port_list_text.h"

#include <gtest/gtest.h>

namespace brevant::cli {
namespace {

using platform::PortInfo;

// Three levels of detail: a USB port with every field, one with only its USB ids, and a network
// port with no USB data, so left-out fields get tested too.
std::vector<PortInfo> SamplePorts() {
  PortInfo ftdi;
  ftdi.name = "ttyUSB0";
  ftdi.devicePath = "/dev/ttyUSB0";
  ftdi.usbVendorId = 0x0403;
  ftdi.usbProductId = 0x6001;
  ftdi.manufacturer = "FTDI";
  ftdi.product = "FT232R \"USB\" UART";
  ftdi.serialNumber = "A50285BI";
  ftdi.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  PortInfo acm;
  acm.name = "ttyACM0";
  acm.devicePath = "/dev/ttyACM0";
  acm.usbVendorId = 0x2341;
  acm.usbProductId = 0x0043;
  PortInfo net;
  net.name = net.devicePath = "rfc2217://127.0.0.1:2217";
  return {ftdi, acm, net};
}

// A field that is not known is left out together with its tab. The stable name goes on a line of
// its own that starts with a tab.
TEST(PortListText, ShowsUsbDetailsAndTheStableName) {
  EXPECT_EQ(PortListText(SamplePorts()),
            "ttyUSB0\t/dev/ttyUSB0\t0403:6001\tFTDI FT232R \"USB\" UART\tserial A50285BI\n"
            "\t/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "ttyACM0\t/dev/ttyACM0\t2341:0043\n"
            "rfc2217://127.0.0.1:2217\trfc2217://127.0.0.1:2217\n");
}

// Unknown fields have no key at all, rather than an empty value. Leading zeros stay, so 0x0043
// gives "0043".
TEST(PortListText, JsonGivesUsbIdsAsFourHexDigits) {
  EXPECT_EQ(PortListJson(SamplePorts()),
            "[{\"name\":\"ttyUSB0\",\"device\":\"/dev/ttyUSB0\",\"stable_name\":"
            "\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\","
            "\"usb_vendor_id\":\"0403\",\"usb_product_id\":\"6001\",\"manufacturer\":\"FTDI\","
            "\"product\":\"FT232R \\\"USB\\\" UART\",\"serial_number\":\"A50285BI\"},"
            "{\"name\":\"ttyACM0\",\"device\":\"/dev/ttyACM0\",\"usb_vendor_id\":\"2341\","
            "\"usb_product_id\":\"0043\"},"
            "{\"name\":\"rfc2217://127.0.0.1:2217\",\"device\":\"rfc2217://127.0.0.1:2217\"}]");
  EXPECT_EQ(PortListJson({}), "[]");
}

TEST(PortListText, StableNameOfTheGivenPort) {
  const auto ports = SamplePorts();
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  EXPECT_EQ(StableNameOf("ttyUSB0", ports), byId);
  EXPECT_EQ(StableNameOf("/dev/ttyUSB0", ports), byId);
  EXPECT_EQ(StableNameOf(byId, ports), byId);
  // This URL is not in the list and comes back unchanged, while a listed port without a stable
  // name and an unlisted device path both give an empty string.
  EXPECT_EQ(StableNameOf("tcp://rack7:2000", ports), "tcp://rack7:2000");
  EXPECT_EQ(StableNameOf("/dev/ttyACM0", ports), "");
  EXPECT_EQ(StableNameOf("/dev/pts/9", ports), "");
}

}  // namespace
}  // namespace brevant::cli
