#pragma once
// A report over the attempts a store holds: per group (hour, station, port
// or lot) the boards and attempts as board_counts.h counts them, the top
// failure causes (of failed attempts), the void numbers, and the
// duplicates: records refused because another board holds their number
// (store_rules.h DuplicatePrefix, HeldNumberText). Pure: the
// records in, the figures out; the command line words them (cli/report).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/attempt_record.h"
#include "records/board_counts.h"
#include "records/records_store.h"

namespace brevant::records {

enum class ReportGrouping { kHour, kStation, kPort, kLot };

struct ReportGroup {
  std::string key;
  BoardCounts counts;
};

struct FailureCause {
  std::string result;
  int exitCode = 0;
  unsigned count = 0;
};

struct DuplicateNumber {
  std::uint64_t serial = 0;  // the number (a board refused before the erase carries none)
  AttemptRecord record;
};

struct Report {
  std::vector<ReportGroup> groups;   // in key order (hours in time order)
  ReportGroup total;                 // key "total"
  std::vector<FailureCause> causes;  // most frequent first, at most kTopCauses
  std::vector<TakenNumber> voids;
  // Refused for a number another board holds, before the erase or by the
  // store, in the records' order; they count in the figures as any record.
  std::vector<DuplicateNumber> duplicates;
};

inline constexpr std::size_t kTopCauses = 5;

// The number a record was refused for because another board holds it.
std::optional<std::uint64_t> RefusedForAHeldNumber(const AttemptRecord& a);

// `hourKey` names the hour of a time in milliseconds (UTC or local: the
// caller's choice); keys of hours sort as their text.
Report BuildReport(const std::vector<AttemptRecord>& attempts, ReportGrouping by,
                   const std::function<std::string(std::int64_t)>& hourKey);

}  // namespace brevant::records
