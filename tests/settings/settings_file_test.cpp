/*
 * Checks reading and writing the settings through real files, each test in a scratch directory of
 * its own. Most tests write through AppSettings and then compare the raw bytes on disk with an
 * expected text, which shows what a write touched besides its own key. Several also count the
 * directory entries, so a temporary file left by a successful or refused write is noticed.
 * Failures are expected to show as false from a write and as an empty string from a read, not as
 * exceptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/app_settings.h"
#include "settings/profile_string.h"
#include "settings/settings_location.h"
#include "settings/utf8_path.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using testing::ReadAll;

// Counts the direct entries of a directory, with subdirectories and links as one each. It does not
// descend, and it throws if the directory does not exist.
int FilesIn(const std::filesystem::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(SettingsFile, MissingFileReadsEmptyAndTheFirstWritesCreateIt) {
  testing::ScratchDir dir;
  const auto file = SettingsFilePath(dir.Path());
  EXPECT_EQ(file.filename(), "SettingAndPath.ini");
  EXPECT_EQ(AppSettings::ReadFirmwarePath(file), "");
  EXPECT_EQ(AppSettings::ReadLastPort(file), "");
  EXPECT_FALSE(std::filesystem::exists(file));  // reads create nothing

  ASSERT_TRUE(AppSettings::WriteFirmwarePath(file, "/home/op/fw\\v2/app.hex"));
  ASSERT_TRUE(AppSettings::WriteLastPort(file, "COM3"));
  // The first write creates the file with one section, and the second adds its section after it.
  // The backslash in the path is stored as it is, with no escaping.
  EXPECT_EQ(ReadAll(file),
            "[ZR_PATH]\nZR_APROM=/home/op/fw\\v2/app.hex\n[ZR_SYS]\nZR_LASTPORT=COM3\n");
  EXPECT_EQ(AppSettings::ReadFirmwarePath(file), "/home/op/fw\\v2/app.hex");
  EXPECT_EQ(AppSettings::ReadLastPort(file), "COM3");

  // Replacing one value must leave the entry of the other section readable.
  ASSERT_TRUE(AppSettings::WriteLastPort(file, "/dev/ttyUSB0"));
  EXPECT_EQ(AppSettings::ReadLastPort(file), "/dev/ttyUSB0");
  EXPECT_EQ(AppSettings::ReadFirmwarePath(file), "/home/op/fw\\v2/app.hex");
  EXPECT_EQ(FilesIn(dir.Path()), 1);  // no temporary file stays behind
}

TEST(SettingsFile, AWriteKeepsEverythingElseOfAHandWrittenFile) {
  testing::ScratchDir dir;
  // Mixed letter case, blanks around '=', a blank after the value and lines that are no entries:
  // all of it except the one entry must survive the write.
  const std::string before =
      "; written by hand\r\n"
      "[Window]\r\n"
      "Left=10\r\n"
      "\r\n"
      "[zr_sys]\r\n"
      "# not a comment here, just a line\r\n"
      "Zr_LastPort = COM1 \r\n"
      "Other=1\r\n"
      "[ZR_PATH]\r\n"
      "ZR_APROM=C:\\Users\\op\\fw.bin\r\n";
  const auto file = dir.Write("SettingAndPath.ini", before);
  EXPECT_EQ(AppSettings::ReadLastPort(file), "COM1");
  ASSERT_TRUE(AppSettings::WriteLastPort(file, "COM12"));
  std::string after = before;
  // The replaced piece is 19 characters long, including the blank after COM1 but not the CR LF. So
  // the key keeps its spelling, the blanks go and the line end stays.
  after.replace(after.find("Zr_LastPort = COM1 "), 19, "Zr_LastPort=COM12");
  EXPECT_EQ(ReadAll(file), after);
}

TEST(SettingsFile, AFailedWriteLeavesTheFileAsItWas) {
  testing::ScratchDir dir;
  const std::string before = "[ZR_SYS]\nZR_LASTPORT=COM1\n";
  const auto file = dir.Write("SettingAndPath.ini", before);
  // Written as it stands, this value would add a second section with a ZR_APROM entry of its own.
  // The line break gets it refused before the file changes.
  EXPECT_FALSE(AppSettings::WriteLastPort(file, "COM2\n[ZR_PATH]\nZR_APROM=/evil"));
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_EQ(FilesIn(dir.Path()), 1);

  // A settings path below a regular file cannot be written at all.
  const auto blocked = dir / "SettingAndPath.ini" / "SettingAndPath.ini";
  EXPECT_FALSE(AppSettings::WriteLastPort(blocked, "COM2"));
  EXPECT_EQ(AppSettings::ReadLastPort(blocked), "");
  EXPECT_EQ(ReadAll(file), before);
}

TEST(SettingsFile, AWriteGoesThroughASymbolicLinkToItsTarget) {
  testing::ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  const auto target = dir.Write("real/settings.ini", "; mine\n[ZR_SYS]\nZR_LASTPORT=COM1\n");
  const auto link = dir / "SettingAndPath.ini";
  std::error_code ec;
  // The link target is relative to the directory of the link. The overload with an error code is
  // used so that a system that does not permit links skips the test instead of failing it by an
  // exception.
  std::filesystem::create_symlink("real/settings.ini", link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  ASSERT_TRUE(AppSettings::WriteLastPort(link, "COM2"));
  // Renaming a new file onto the link's own name would replace the link with a regular file and
  // leave the target with the old port.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(target), "; mine\n[ZR_SYS]\nZR_LASTPORT=COM2\n");
  EXPECT_EQ(AppSettings::ReadLastPort(link), "COM2");
  EXPECT_EQ(FilesIn(dir / "real"), 1);  // replaced there, with no temporary file left
  // The two entries are the directory "real" and the link.
  EXPECT_EQ(FilesIn(dir.Path()), 2);
}

// The superuser can open a file that has no write bits, and on POSIX a rename over it needs rights
// on the directory alone. The refusal therefore has to come from looking at the permissions, not
// from a failed open.
TEST(SettingsFile, AReadOnlyFileIsNotWrittenWhoeverRuns) {
  testing::ScratchDir dir;
  const std::string before = "[ZR_SYS]\nZR_LASTPORT=COM1\n";
  const auto file = dir.Write("SettingAndPath.ini", before);
  using std::filesystem::perms;
  const perms readOnly = perms::owner_read | perms::group_read | perms::others_read;
  std::filesystem::permissions(file, readOnly);
  EXPECT_FALSE(AppSettings::WriteLastPort(file, "COM2"));
  EXPECT_FALSE(AppSettings::WriteFirmwarePath(file, "/fw.bin"));
  EXPECT_EQ(ReadAll(file), before);
  // The write bits must still be off, so neither refused write may have switched them on.
  EXPECT_EQ(std::filesystem::status(file).permissions() &
                (perms::owner_write | perms::group_write | perms::others_write),
            perms::none);
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SettingsFile, AFileOverOneMebibyteReadsEmptyAndIsNeverRewritten) {
  testing::ScratchDir dir;
  const std::string head = "[ZR_SYS]\nZR_LASTPORT=COM1\n[ZR_PATH]\nZR_APROM=/fw.bin\n";
  struct Case {
    std::size_t size;
    // True when the file is within the limit, and so is read and rewritten.
    bool ours;
  } cases[] = {{1024 * 1024, true}, {1024 * 1024 + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The head takes 53 bytes and ends with a line end, so the padding forms one long comment line
    // and the entries stay readable. For the first case that is 1048576 - 53 = 1048523 semicolons.
    const std::string before = head + std::string(c.size - head.size(), ';');
    const auto file = dir.Write("SettingAndPath.ini", before);
    EXPECT_EQ(AppSettings::ReadLastPort(file), c.ours ? "COM1" : "");
    EXPECT_EQ(AppSettings::ReadFirmwarePath(file), c.ours ? "/fw.bin" : "");
    // COM2 is as long as COM1, so the accepted rewrite leaves the file at exactly the limit.
    EXPECT_EQ(AppSettings::WriteLastPort(file, "COM2"), c.ours);
    if (!c.ours) {
      EXPECT_EQ(ReadAll(file), before);
    }
  }
}

TEST(SettingsFile, AWriteCreatesTheSettingsDirectory) {
  testing::ScratchDir dir;
  // Neither of the two directory levels exists yet, so the write has to create both.
  const auto file = SettingsFilePath(dir / "config" / "brevant");
  ASSERT_TRUE(AppSettings::WriteLastPort(file, "COM4"));
  EXPECT_EQ(AppSettings::ReadLastPort(file), "COM4");
}

TEST(SettingsFile, Utf8PathsRoundTrip) {
  testing::ScratchDir dir;
  const std::string name = "Übung-ファーム.hex";
  const auto fw = dir.Path() / PathFromUtf8(name);
  dir.Write(PathToUtf8(fw.filename()), "x");
  // The file was created under the UTF-8 name and is looked up by the converted path, so both have
  // to name the same file.
  EXPECT_TRUE(std::filesystem::exists(fw));
  const auto file = SettingsFilePath(dir.Path());
  ASSERT_TRUE(AppSettings::WriteFirmwarePath(file, PathToUtf8(fw)));
  EXPECT_EQ(PathFromUtf8(AppSettings::ReadFirmwarePath(file)), fw);
}

TEST(ProfileString, ReadsAtMost259Characters) {
  testing::ScratchDir dir;
  const auto file = dir / "p.ini";
  ASSERT_TRUE(WriteProfileString(file, "S", "K", std::string(300, 'x')));
  // The limit applies to reading alone: all 300 characters reach the disk, and the read below
  // returns 259 of them.
  EXPECT_EQ(ReadAll(file), "[S]\nK=" + std::string(300, 'x') + "\n");
  EXPECT_EQ(ReadProfileString(file, "s", "k", ""), std::string(259, 'x'));
}

}  // namespace
}  // namespace brevant
