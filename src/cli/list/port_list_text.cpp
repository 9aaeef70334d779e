/*
 * Turns the list of ports into the text and JSON that the list command prints, and looks up a
 * port's stable name in such a list. Both forms leave out what is not known of a port, and both
 * write USB ids through Hex4.
 */
#include "cli/list/port_list_text.h"

#include <cstdio>

#include "cli/output/json_text.h"
#include "platform/network_port_name.h"
#include "platform/serial_device.h"

namespace brevant::cli {
namespace {

// Four digits with leading zeros: 1027 becomes "0403".
std::string Hex4(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

}  // namespace

// Built with appends only: GCC 12 at -O3 warns falsely on some chains of
// string concatenation.
std::string PortListText(const std::vector<platform::PortInfo>& ports) {
  std::string out;
  for (const auto& p : ports) {
    out += p.name;
    out += '\t';
    out += p.devicePath;
    // The text form shows the ids only as a pair, while the JSON below writes each one it has.
    // Presence is tested, not the value, so an id of 0 is still shown.
    if (p.usbVendorId && p.usbProductId) {
      out += '\t';
      out += Hex4(*p.usbVendorId);
      out += ':';
      out += Hex4(*p.usbProductId);
    }
    // Manufacturer and product share one column, with a space between them only when both are
    // there.
    std::string maker = p.manufacturer;
    if (!p.product.empty()) {
      if (!maker.empty()) maker += ' ';
      maker += p.product;
    }
    if (!maker.empty()) {
      out += '\t';
      out += maker;
    }
    if (!p.serialNumber.empty()) {
      // The word "serial" marks the column, because earlier columns may be absent and its position
      // alone would not identify it.
      out += "\tserial ";
      out += p.serialNumber;
    }
    out += '\n';
    if (!p.stableName.empty()) {
      out += '\t';
      out += p.stableName;
      out += '\n';
    }
  }
  return out;
}

std::string PortListJson(const std::vector<platform::PortInfo>& ports) {
  std::string j = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& p = ports[i];
    if (i) j += ",";
    j += "{\"name\":" + JsonString(p.name) + ",\"device\":" + JsonString(p.devicePath);
    if (!p.stableName.empty()) j += ",\"stable_name\":" + JsonString(p.stableName);
    if (p.usbVendorId) j += ",\"usb_vendor_id\":\"" + Hex4(*p.usbVendorId) + "\"";
    if (p.usbProductId) j += ",\"usb_product_id\":\"" + Hex4(*p.usbProductId) + "\"";
    if (!p.manufacturer.empty()) j += ",\"manufacturer\":" + JsonString(p.manufacturer);
    if (!p.product.empty()) j += ",\"product\":" + JsonString(p.product);
    if (!p.serialNumber.empty()) j += ",\"serial_number\":" + JsonString(p.serialNumber);
    j += "}";
  }
  return j + "]";
}

std::string StableNameOf(const std::string& port, const std::vector<platform::PortInfo>& listed) {
  // A name that is already stable is returned as given, even when the port is not in the list.
  if (port.starts_with("/dev/serial/") || platform::IsNetworkPortName(port)) return port;
  const std::string path = platform::SerialDevicePath(port);
  for (const auto& p : listed) {
    // The port may be given by name or path, as typed or as SerialDevicePath resolves it. The
    // first match decides, even if its stable name is empty.
    if (p.name == port || p.devicePath == port || p.devicePath == path) return p.stableName;
  }
  return {};
}

}  // namespace brevant::cli
