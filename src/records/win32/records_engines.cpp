// The records store on Windows: Debian ships neither SQLite nor libpq built
// for Windows, so this build keeps its serial file and update log, and a
// records URL is refused before anything starts (README: "A line of
// stations" says how a Windows station joins a line).

#include "records/records_store.h"

namespace brevant::records {
namespace {

class UnavailableStore final : public RecordsStore {
 public:
  StoreResult Connect() override { return No(); }
  StoreResult CheckSchema() override { return No(); }
  InitReport Init(const PoolSpec&) override { return {No(), 0, 0, {}}; }
  NumberTake TakeNumber(const std::string&, const std::string&) override { return {No(), {}}; }
  StoreResult Insert(const AttemptRecord&) override { return No(); }
  StoreResult Attempts(const AttemptQuery&, std::vector<AttemptRecord>&) override { return No(); }
  StoreResult VoidNumbers(std::int64_t, std::vector<TakenNumber>&) override { return No(); }
  StoreResult WritePortState(const PortStateRow&) override { return No(); }
  StoreResult ReadLine(const LineQuery&, LineFigures&) override { return No(); }
  StoreResult WaitForLineChange(int, bool&) override { return No(); }

 private:
  static StoreResult No() {
    return {StoreProblem::kUnavailable, "records are not available on this build"};
  }
};

}  // namespace

std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl&) {
  return std::make_unique<UnavailableStore>();
}

bool RecordsAvailable() {
  return false;
}

}  // namespace brevant::records
