/*
 * Builds a report's figures in two passes: one over the attempts, for causes and duplicates, and
 * one over the boards BoardsOf makes of them, for the groups and the total. It does not fill
 * voids.
 */
#include "records/records_report.h"

#include <algorithm>
#include <map>

#include "records/store_rules.h"
#include "update/board_failure.h"

namespace brevant::records {

std::optional<std::uint64_t> RefusedForAHeldNumber(const AttemptRecord& a) {
  if (a.result != ResultOf(BoardFailure::kRecords)) return std::nullopt;
  return HeldNumberOf(a.message);
}

Report BuildReport(const std::vector<AttemptRecord>& attempts, ReportGrouping by,
                   const std::function<std::string(std::int64_t)>& hourKey) {
  Report report;
  report.total.key = "total";
  std::map<std::string, ReportGroup> groups;
  std::map<std::pair<std::string, int>, unsigned> causes;
  for (const AttemptRecord& a : attempts) {
    if (a.result != "ok") ++causes[{a.result, a.exitCode}];
    if (const auto n = RefusedForAHeldNumber(a)) report.duplicates.push_back({*n, a});
  }
  // A board is counted once in the total and once in a single group, that of the attempt b.last
  // points to, even when its other attempts ran elsewhere.
  for (const BoardSeen& b : BoardsOf(attempts)) {
    const AttemptRecord& a = *b.last;
    std::string key;
    switch (by) {
      case ReportGrouping::kHour:
        key = hourKey(a.endedMs);
        break;
      case ReportGrouping::kStation:
        key = a.station;
        break;
      case ReportGrouping::kPort:
        key = a.station + " " + (a.stableName.empty() ? a.port : a.stableName);
        break;
      case ReportGrouping::kLot:
        key = a.lot;
        break;
    }
    ReportGroup& g = groups[key];
    g.key = key;
    CountBoard(g.counts, b);
    CountBoard(report.total.counts, b);
  }
  for (auto& [key, g] : groups) report.groups.push_back(g);
  for (const auto& [cause, n] : causes) report.causes.push_back({cause.first, cause.second, n});
  // The map yields causes by result, then exit code, and the stable sort keeps that order between
  // equal counts, so the cut below does not depend on the order of the attempts.
  std::stable_sort(report.causes.begin(), report.causes.end(),
                   [](const FailureCause& a, const FailureCause& b) { return a.count > b.count; });
  if (report.causes.size() > kTopCauses) report.causes.resize(kTopCauses);
  return report;
}

}  // namespace brevant::records
