/*
 * Checks the Windows side of error texts, device paths and opening a port, using only failures
 * that need no serial hardware. The open tests pass a path to OpenSerialDevice and look at the
 * system code it returns, once for a port that is missing and once for an ordinary file.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/serial_device.h"
#include "settings/utf8_path.h"
#include "support/scratch_dir.h"

namespace brevant::platform {
namespace {

TEST(Win32SystemErrorText, IsTheSystemsTextWithoutLineEnd) {
  const std::string notFound = SystemErrorText(ERROR_FILE_NOT_FOUND);
  const std::string denied = SystemErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(notFound.empty());
  EXPECT_NE(notFound, denied);
  for (const std::string& text : {notFound, denied}) {
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ') << text;
    EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << text;
  }
  // A code the system has no text for falls back to its decimal value: 0x2FFFFFFF is 805306367.
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "Unknown error 805306367");
}

TEST(Win32SerialDevicePath, PrefixesPlainNamesOnly) {
  EXPECT_EQ(SerialDevicePath("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(SerialDevicePath("COM10"), "\\\\.\\COM10");
  // A path that already carries the prefix comes back as it is, so applying the function twice
  // does no harm.
  EXPECT_EQ(SerialDevicePath("\\\\.\\COM7"), "\\\\.\\COM7");
}

TEST(Win32SerialDevice, OpenOfAMissingPortReportsTheSystemCode) {
  // This holds only on a machine that has no COM219.
  const SerialOpenResult r = OpenSerialDevice(SerialDevicePath("COM219"));
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32SerialDevice, AFileIsNoPortAndIsLeftAlone) {
  testing::ScratchDir dir;
  const std::string firmware(4096, '\x5A');
  const auto file = dir.Write("firmware.bin", firmware);
  const std::string path = PathToUtf8(file);
  const SerialOpenResult r = OpenSerialDevice(path);
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(ClassifyOpenError(r.error), OpenErrorKind::kNotSerial);
  EXPECT_EQ(r.reason, path + " is not a serial port: it is not a character device");
  // Reading the file back shows that the refused open neither truncated it nor wrote to it.
  EXPECT_EQ(testing::ReadAll(file), firmware);
}

}  // namespace
}  // namespace brevant::platform
