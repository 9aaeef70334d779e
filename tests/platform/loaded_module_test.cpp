// Modules from the module folder only, and only a table of the program's
// form and version (platform/loaded_module.h), against a real module built
// for this test (fixture_module.cpp: form 7, version 9.9.9).

#include "platform/loaded_module.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace brevant::platform {
namespace {

struct FixtureTable {
  int form;
  const char* version;
  int (*answer)();
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LoadedModule, ATableIsUsedOnlyWithTheProgramsFormAndVersion) {
  SetModuleFolder(BREVANT_FIXTURE_MODULE_FOLDER);
  const std::string file = "libbrevant-fixture-module.so";
  const auto good = LoadModuleTable<FixtureTable>(file, "FixtureEntry", 7, "9.9.9");
  ASSERT_NE(good.table, nullptr) << good.error;
  EXPECT_EQ(good.table->answer(), 42);

  struct Case {
    std::string file;
    std::string entry;
    int form;
    const char* version;
    std::string said;
  } cases[] = {
      {file, "FixtureEntry", 7, "1.0.1", "is version 9.9.9, not this program's 1.0.1"},
      {file, "FixtureEntry", 8, "9.9.9", "install them together"},
      {file, "NoSuchEntry", 7, "9.9.9", "NoSuchEntry"},
      {"libbrevant-no-such-module.so", "FixtureEntry", 7, "9.9.9", "libbrevant-no-such-module.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + " " + std::to_string(c.form) + " " + c.version);
    const auto loaded = LoadModuleTable<FixtureTable>(c.file, c.entry, c.form, c.version);
    EXPECT_EQ(loaded.table, nullptr);
    EXPECT_TRUE(Has(loaded.error, c.said)) << loaded.error;
  }
}

// A module beside the current folder, or in it, is not one of the program's.
TEST(LoadedModule, OnlyTheModuleFolderIsLookedIn) {
  testing::ScratchDir empty;
  const std::filesystem::path here = std::filesystem::current_path();
  ASSERT_EQ(::chdir(BREVANT_FIXTURE_MODULE_FOLDER), 0);
  SetModuleFolder(empty.Path());
  const auto loaded =
      LoadModuleTable<FixtureTable>("libbrevant-fixture-module.so", "FixtureEntry", 7, "9.9.9");
  ASSERT_EQ(::chdir(here.c_str()), 0);
  EXPECT_EQ(loaded.table, nullptr);
  EXPECT_TRUE(Has(loaded.error, empty.Path().string())) << loaded.error;
}

}  // namespace
}  // namespace brevant::platform
