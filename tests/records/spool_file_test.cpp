// The spool's file on this system (posix/ or win32/spool_file.cpp): several
// writers at once, each with a file handle of its own, as the stations of
// one machine have; its folder made when missing; a folder under its name
// refused; a file emptied only when every record in it was sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "records/spool.h"
#include "settings/utf8_path.h"
#include "support/scratch_dir.h"

namespace brevant::records {
namespace {

AttemptRecord Record(const std::string& id) {
  AttemptRecord r;
  r.id = id;
  r.station = "st1";
  r.port = "COM5";
  r.result = "ok";
  r.serial = 7;
  r.startedMs = 1;
  r.endedMs = 2;
  r.attempt = 1;
  return r;
}

TEST(SpoolFile, WritersAtOnceKeepEveryEntryWhole) {
  const testing::ScratchDir dir;
  // Its folder two levels down, missing: made by the first write.
  const std::string path = PathToUtf8(dir.Path() / "state" / "brevant" / "records-1.spool");
  constexpr int kWriters = 4;
  constexpr int kEach = 40;
  std::vector<std::thread> writers;
  std::vector<std::string> errors(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Spool spool(path);
      for (int i = 0; i < kEach && errors[w].empty(); ++i) {
        const std::string id = std::to_string(w) + "-" + std::to_string(i);
        errors[w] = spool.Append(Record(id));
        // Every other record reaches the store.
        if (errors[w].empty() && i % 2 == 0) errors[w] = spool.MarkSent(id);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (const std::string& e : errors) ASSERT_EQ(e, "");

  Spool spool(path);
  ASSERT_EQ(spool.Check().problem, SpoolProblem::kNone);
  SpoolContent content;
  ASSERT_EQ(spool.Read(content), "");
  EXPECT_EQ(content.damaged, 0u);
  EXPECT_EQ(content.sent, std::size_t{kWriters * kEach / 2});
  ASSERT_EQ(content.unsent.size(), std::size_t{kWriters * kEach / 2});
  EXPECT_EQ(content.unsent.front().port, "COM5");

  // Not emptied while records wait; emptied once all are sent.
  ASSERT_EQ(spool.DropWhenAllSent(), "");
  EXPECT_GT(std::filesystem::file_size(dir.Path() / "state" / "brevant" / "records-1.spool"), 0u);
  for (const AttemptRecord& r : content.unsent) ASSERT_EQ(spool.MarkSent(r.id), "");
  ASSERT_EQ(spool.DropWhenAllSent(), "");
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "state" / "brevant" / "records-1.spool"), 0u);
  ASSERT_EQ(spool.Read(content), "");
  EXPECT_EQ(content.sent + content.unsent.size() + content.damaged, 0u);
  // A record after the emptying starts the file again.
  ASSERT_EQ(spool.Append(Record("later")), "");
  ASSERT_EQ(spool.Read(content), "");
  ASSERT_EQ(content.unsent.size(), 1u);
  EXPECT_EQ(content.unsent[0].id, "later");
}

TEST(SpoolFile, AMissingFileHoldsNothingAndAFolderIsNoSpool) {
  const testing::ScratchDir dir;
  Spool missing(PathToUtf8(dir / "records-none.spool"));
  SpoolContent content;
  EXPECT_EQ(missing.Read(content), "");
  EXPECT_TRUE(content.unsent.empty());
  EXPECT_EQ(missing.DropWhenAllSent(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "records-none.spool"));

  std::filesystem::create_directory(dir / "records-folder.spool");
  const std::string folder = PathToUtf8(dir / "records-folder.spool");
  Spool spool(folder);
  const SpoolCheck check = spool.Check();
  EXPECT_EQ(check.problem, SpoolProblem::kUnusable);
  EXPECT_NE(check.error.find(folder), std::string::npos) << check.error;
  EXPECT_NE(spool.Append(Record("x")), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "records-folder.spool"));
}

}  // namespace
}  // namespace brevant::records
