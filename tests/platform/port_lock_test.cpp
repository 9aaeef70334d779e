// The ports' lock files and the identity of a port's device node.

#include "platform/port_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/port_identity.h"
#include "support/scratch_dir.h"

namespace brevant::platform {
namespace {

TEST(PortLock, TheFileIsNamedAfterTheKeyEscaped) {
  struct Case {
    std::string key;
    std::string file;
  } cases[] = {
      {"/dev/ttyUSB0", "brevant-port-%2Fdev%2FttyUSB0.lock"},
      {"/dev/serial/by-id/usb-FTDI_A5-if00",
       "brevant-port-%2Fdev%2Fserial%2Fby-id%2Fusb-FTDI_A5-if00.lock"},
      {"rack7:2217", "brevant-port-rack7%3A2217.lock"},
      {"a%2Fb", "brevant-port-a%252Fb.lock"},  // no two keys share a name
      {"COM3", "brevant-port-COM3.lock"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortLockFileName(c.key), c.file) << c.key;
  // A key too long for a file name is cut and told apart by a hash.
  const std::string a = PortLockFileName(std::string(300, 'x') + "a");
  const std::string b = PortLockFileName(std::string(300, 'x') + "b");
  EXPECT_LT(a.size(), 255u);
  EXPECT_NE(a, b);
}

TEST(PortLock, ASecondTakerIsRefusedUntilTheFirstLetsGo) {
  testing::ScratchDir dir;
  ::setenv("BREVANT_LOCK_DIR", dir.Path().c_str(), 1);
  {
    PortLockResult first = TakePortLock("/dev/ttyUSB0");
    ASSERT_EQ(first.status, PortLockStatus::kHeld);
    EXPECT_EQ(first.file, (dir / "brevant-port-%2Fdev%2FttyUSB0.lock").string());
    const PortLockResult second = TakePortLock("/dev/ttyUSB0");
    EXPECT_EQ(second.status, PortLockStatus::kBusy);
    EXPECT_FALSE(second.lock.Held());
    EXPECT_EQ(TakePortLock("/dev/ttyUSB1").status, PortLockStatus::kHeld);  // another port
    PortLock moved = std::move(first.lock);
    EXPECT_EQ(TakePortLock("/dev/ttyUSB0").status, PortLockStatus::kBusy);
  }
  EXPECT_EQ(TakePortLock("/dev/ttyUSB0").status, PortLockStatus::kHeld);
  // A folder that cannot hold it: a failure, not a lock.
  ::setenv("BREVANT_LOCK_DIR", (dir / "missing").c_str(), 1);
  const PortLockResult failed = TakePortLock("/dev/ttyUSB0");
  EXPECT_EQ(failed.status, PortLockStatus::kFailed);
  EXPECT_NE(failed.systemError, 0u);
  ::unsetenv("BREVANT_LOCK_DIR");
}

TEST(PortIdentity, TwoNamesOfOneNodeAreOneDeviceAndANewNodeIsAnother) {
  testing::ScratchDir dir;
  const auto first = dir.Write("node", "");
  const std::string link = (dir / "link").string();
  std::filesystem::create_symlink(first, link);
  const auto a = IdentifyPort(first.string());
  const auto b = IdentifyPort(link);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(SameDevice(*a, *b));
  EXPECT_EQ(*a, *b);
  // The link pointed at another node: another identity.
  const auto second = dir.Write("other", "");
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second, link);
  const auto c = IdentifyPort(link);
  ASSERT_TRUE(c);
  EXPECT_FALSE(SameDevice(*a, *c));
  std::filesystem::remove(second);
  EXPECT_FALSE(IdentifyPort(link));
  // Two nodes of one device number are one device.
  EXPECT_TRUE(SameDevice({1, 2, 0x1234}, {1, 3, 0x1234}));
  EXPECT_FALSE(SameDevice({1, 2, 0}, {1, 3, 0}));
}

}  // namespace
}  // namespace brevant::platform
