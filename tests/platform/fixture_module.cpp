// A module for loaded_module_test: one table, of form 7 and version 9.9.9.

struct FixtureTable {
  int form;
  const char* version;
  int (*answer)();
};

namespace {

int Answer() {
  return 42;
}

constexpr FixtureTable kTable{7, "9.9.9", Answer};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FixtureTable* FixtureEntry() {
  return &kTable;
}
