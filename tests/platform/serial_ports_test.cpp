/*
 * Runs the port enumeration against a throwaway sysfs tree, so the results don't depend on the
 * machine's own devices. FakeSysfs builds the tree, PortScanOptions points EnumComPorts at its
 * root, and Names reduces the result to an ordered list of names to compare. The tree must stay in
 * scope until the scan is done, because its destructor deletes the folder. One test leaves the
 * extra ports to the environment, which the whole process shares, so it clears the variable again
 * after its scan.
 */
#include "platform/serial_ports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace brevant::platform {
namespace {

namespace fs = std::filesystem;

// A small sysfs tree in a temporary folder, shaped like the real one: class
// entries are links into the device tree, each with a `device` link.
class FakeSysfs {
 public:
  FakeSysfs() {
    char pattern[] = "/tmp/brevant-sysfs-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // array and not a pointer to a literal.
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "class" / "tty");
  }
  ~FakeSysfs() {
    // With an error code remove_all does not throw on a file system error; an exception leaving a
    // destructor would end the process. Links are removed themselves, not followed.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // class/tty/<name> -> devices/<ttyDir>/tty/<name>, whose device link leads
  // to devices/<deviceDir> (none when deviceDir is empty).
  void AddTty(const std::string& name, const std::string& deviceDir,
              const std::string& driver = "") {
    const fs::path ttyDir =
        root_ / "devices" / (deviceDir.empty() ? "virtual/tty" : deviceDir) / "tty" / name;
    fs::create_directories(ttyDir);
    // Link targets are counted from the folder that holds the link: ttyS0 on platform/serial8250
    // gets ../../devices/platform/serial8250/tty/ttyS0.
    fs::create_directory_symlink(fs::relative(ttyDir, root_ / "class" / "tty"),
                                 root_ / "class" / "tty" / name);
    if (deviceDir.empty()) return;
    const fs::path device = root_ / "devices" / deviceDir;
    fs::create_directory_symlink(fs::relative(device, ttyDir), ttyDir / "device");
    if (!driver.empty()) {
      const fs::path drv = root_ / "bus" / "drivers" / driver;
      fs::create_directories(drv);
      // Ports can share a device, as ttyS0 and ttyS1 do below, and creating the same link twice
      // would throw. The first driver given for a device stays.
      if (!fs::exists(device / "driver")) {
        fs::create_directory_symlink(fs::relative(drv, device), device / "driver");
      }
    }
  }

  // Here the class entry is a real folder, and its device link names a target that is never
  // created.
  void AddDanglingTty(const std::string& name) {
    const fs::path dir = root_ / "class" / "tty" / name;
    fs::create_directories(dir);
    fs::create_directory_symlink("../../devices/gone", dir / "device");
  }

  void Write(const std::string& relPath, const std::string& text) {
    fs::create_directories((root_ / relPath).parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // scan reads it.
    std::ofstream(root_ / relPath) << text;
  }

  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

std::vector<std::string> Names(const std::vector<PortInfo>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

TEST(EnumComPorts, ListsRealDevicesWithUsbDetailsAndExtraPorts) {
  FakeSysfs sys;
  const std::string ftdi = "pci0/usb1/1-1";
  // The device link leads two levels below 1-1, where the USB details lie; for ttyACM0 it is one
  // level. The lookup has to climb from the device to find them.
  sys.AddTty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0", "ftdi_sio");
  sys.Write("devices/" + ftdi + "/idVendor", "0403\n");
  sys.Write("devices/" + ftdi + "/idProduct", "6001\n");
  sys.Write("devices/" + ftdi + "/product", "FT232R USB UART\n");
  sys.AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "cdc_acm");
  sys.Write("devices/pci0/usb1/1-2/idVendor", "2341\n");
  sys.Write("devices/pci0/usb1/1-2/idProduct", "0043\n");
  sys.AddTty("ttyS0", "platform/serial8250", "serial8250");  // UART present
  sys.AddTty("ttyS1", "platform/serial8250", "serial8250");  // no UART behind it
  sys.AddTty("ttyS4", "pnp0/00:04", "serial");               // not a legacy 8250
  sys.AddTty("tty0", "");                                    // virtual console
  sys.AddTty("ttyprintk", "virtual/misc/printk");            // leads into a virtual device
  sys.AddDanglingTty("ttyGone");

  std::vector<std::string> probed;
  PortScanOptions options;
  options.sysfsRoot = sys.root();
  // Of these five items two remain: the relative path and the empty one between the double colon
  // are dropped, and /dev/ttyUSB0 is already listed from sysfs.
  options.extraPorts = "relative/port::/tmp/sim/port:/dev/ttyUSB0:/tmp/sim/other";
  options.uartPresent = [&](const std::string& path) {
    probed.push_back(path);
    return path != "/dev/ttyS1";
  };
  const std::vector<PortInfo> ports = EnumComPorts(options);

  // Found ports come sorted by name, then the extra ones in the order given. Sorting them all
  // together would put the names starting with a slash first.
  EXPECT_EQ(Names(ports), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS4", "ttyUSB0",
                                                    "/tmp/sim/port", "/tmp/sim/other"}));
  // Just the two serial8250 ports are probed; ttyS4 has another driver and is listed without
  // asking.
  EXPECT_EQ(probed, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}));
  ASSERT_EQ(ports.size(), 6u);
  EXPECT_EQ(ports[3].devicePath, "/dev/ttyUSB0");
  // The ids are hexadecimal text without a prefix: "0403" is 0x0403, not decimal 403.
  EXPECT_EQ(ports[3].usbVendorId, 0x0403);
  EXPECT_EQ(ports[3].usbProductId, 0x6001);
  EXPECT_EQ(ports[3].product, "FT232R USB UART");
  EXPECT_EQ(ports[0].usbVendorId, 0x2341);
  EXPECT_EQ(ports[0].usbProductId, 0x0043);
  EXPECT_EQ(ports[0].product, "");
  EXPECT_FALSE(ports[1].usbVendorId.has_value());
  EXPECT_EQ(ports[4].devicePath, "/tmp/sim/port");
}

TEST(EnumComPorts, ExtraPortsComeFromTheEnvironmentByDefault) {
  FakeSysfs sys;
  ::setenv("BREVANT_EXTRA_PORTS", "/tmp/a:/tmp/b", 1);
  // The variable is set before the options are made and cleared after the scan, so it holds
  // whichever of the two reads it.
  PortScanOptions options;
  options.sysfsRoot = sys.root();
  const auto ports = EnumComPorts(options);
  ::unsetenv("BREVANT_EXTRA_PORTS");
  EXPECT_EQ(Names(ports), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
}

TEST(EnumComPorts, GivesSerialNumbersManufacturersStableNamesAndNetworkPorts) {
  FakeSysfs sys;
  const std::string ftdi = "pci0/usb1/1-1";
  sys.AddTty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0", "ftdi_sio");
  sys.Write("devices/" + ftdi + "/idVendor", "0403\n");
  sys.Write("devices/" + ftdi + "/idProduct", "6001\n");
  sys.Write("devices/" + ftdi + "/manufacturer", "FTDI\n");
  sys.Write("devices/" + ftdi + "/serial", "A50285BI\n");
  sys.AddTty("ttyUSB1", "pci0/usb1/1-3/1-3:1.0/ttyUSB1", "ch341");
  sys.Write("devices/pci0/usb1/1-3/idVendor", "1a86\n");
  sys.Write("devices/pci0/usb1/1-3/idProduct", "7523\n");
  // The stable names: two for ttyUSB0 (the first in name order is shown),
  // none for ttyUSB1, one for a port that is not listed.
  const fs::path byId = fs::path(sys.root()) / "dev-serial-by-id";
  fs::create_directories(byId);
  // Nothing creates the targets: from this folder ../../ttyUSB0 would be /tmp/ttyUSB0. A match
  // therefore has to work from the link's own text, without the target existing.
  fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  fs::create_symlink("../../ttyUSB0", byId / "usb-zz-alias");
  fs::create_symlink("../../ttyACM7", byId / "usb-Other_Board-if00");

  PortScanOptions options;
  options.sysfsRoot = sys.root();
  options.byIdDir = byId.string();
  // The colon both separates items and occurs inside the network names, so the split must keep a
  // scheme, a bracketed IPv6 address and a port number together.
  options.extraPorts = "rfc2217://127.0.0.1:2217:/tmp/sim/port:tcp://[::1]:4001:ftp://x:1";
  const auto ports = EnumComPorts(options);
  ASSERT_EQ(Names(ports),
            (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "rfc2217://127.0.0.1:2217",
                                      "/tmp/sim/port", "tcp://[::1]:4001"}));
  EXPECT_EQ(ports[0].manufacturer, "FTDI");
  EXPECT_EQ(ports[0].serialNumber, "A50285BI");
  EXPECT_EQ(ports[0].stableName, (byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string());
  EXPECT_EQ(ports[1].manufacturer, "");
  EXPECT_EQ(ports[1].serialNumber, "");
  EXPECT_EQ(ports[1].stableName, "");
  // A network port is opened by its name as it is; a scheme not spoken is
  // left out like a relative path.
  EXPECT_EQ(ports[2].devicePath, "rfc2217://127.0.0.1:2217");
}

TEST(EnumComPorts, MissingSysfsGivesNoEntries) {
  PortScanOptions options;
  options.sysfsRoot = "/tmp/brevant-no-such-sysfs";
  options.extraPorts = "";
  EXPECT_TRUE(EnumComPorts(options).empty());
}

}  // namespace
}  // namespace brevant::platform
