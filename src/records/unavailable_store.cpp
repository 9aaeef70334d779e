/*
 * Stands in for a records store by answering each request with the same failure, built in No()
 * from the reason given at construction.
 */
#include "records/unavailable_store.h"

#include <utility>

namespace brevant::records {
namespace {

class UnavailableStore final : public RecordsStore {
 public:
  explicit UnavailableStore(std::string why) : why_(std::move(why)) {}

  StoreResult Connect() override { return No(); }
  StoreResult CheckSchema() override { return No(); }
  InitReport Init(const PoolSpec&) override { return {No(), 0, 0, {}}; }
  NumberTake TakeNumber(const std::string&, const std::string&) override { return {No(), {}}; }
  StoreResult Insert(const AttemptRecord&) override { return No(); }
  // The output parameter is left as the caller passed it, here and in the reads below, so only the
  // result tells that nothing was found out.
  StoreResult NumberHolder(std::uint64_t, bool, std::optional<TakenNumber>&) override {
    return No();
  }
  StoreResult Attempts(const AttemptQuery&, std::vector<AttemptRecord>&) override { return No(); }
  StoreResult VoidNumbers(std::int64_t, std::vector<TakenNumber>&) override { return No(); }
  StoreResult WritePortState(const PortStateRow&, bool) override { return No(); }
  StoreResult ReadProductionLine(const ProductionLineQuery&, ProductionLineSnapshot&) override {
    return No();
  }
  // Returns at once whatever wait was asked for, so a loop around it gets no pacing from this
  // call.
  StoreResult WaitForProductionLineChange(int, bool&) override { return No(); }
  void Interrupt() override {}
  void Resume() override {}

 private:
  // Copies why_ rather than moving it, so later calls still have the reason.
  StoreResult No() const { return {StoreProblem::kUnavailable, why_}; }

  std::string why_;
};

}  // namespace

std::unique_ptr<RecordsStore> MakeUnavailableStore(std::string why) {
  return std::make_unique<UnavailableStore>(std::move(why));
}

}  // namespace brevant::records
