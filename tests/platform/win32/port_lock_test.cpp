// The ports' lock files on Windows: LockFileEx on a file in %TEMP% (here a
// scratch folder through BREVANT_LOCK_DIR).

#include "platform/port_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace brevant::platform {
namespace {

TEST(Win32PortLock, ASecondTakerIsRefusedUntilTheFirstLetsGo) {
  testing::ScratchDir dir;
  const std::string folder = dir.Path().string();
  ASSERT_EQ(::_putenv_s("BREVANT_LOCK_DIR", folder.c_str()), 0);
  EXPECT_EQ(PortLockFolder(), folder);
  {
    PortLockResult first = TakePortLock("COM5");
    ASSERT_EQ(first.status, PortLockStatus::kHeld) << first.systemError;
    EXPECT_EQ(first.file, folder + "\\brevant-port-COM5.lock");
    EXPECT_TRUE(std::filesystem::exists(first.file));
    const PortLockResult second = TakePortLock("COM5");
    EXPECT_EQ(second.status, PortLockStatus::kBusy);
    EXPECT_FALSE(second.lock.Held());
    EXPECT_EQ(TakePortLock("COM6").status, PortLockStatus::kHeld);  // another port
    PortLock moved = std::move(first.lock);
    EXPECT_EQ(TakePortLock("COM5").status, PortLockStatus::kBusy);
  }
  EXPECT_EQ(TakePortLock("COM5").status, PortLockStatus::kHeld);
  // A folder that cannot hold it: a failure with the system's cause, not a lock.
  const std::string missing = (dir / "missing").string();
  ASSERT_EQ(::_putenv_s("BREVANT_LOCK_DIR", missing.c_str()), 0);
  const PortLockResult failed = TakePortLock("COM5");
  EXPECT_EQ(failed.status, PortLockStatus::kFailed);
  EXPECT_NE(failed.systemError, 0u);
  ASSERT_EQ(::_putenv_s("BREVANT_LOCK_DIR", ""), 0);
  EXPECT_FALSE(PortLockFolder().empty());  // the temporary folder
}

}  // namespace
}  // namespace brevant::platform
