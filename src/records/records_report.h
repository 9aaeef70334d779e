#pragma once
// A report over the attempts a store holds: per group (hour, station, port
// or lot) the boards ok and failed and the first-pass yield, the top
// failure causes, and the void numbers. Pure: the records in, the figures
// out; the command line words them (cli/report).
//
// An attempt is ok when its result is "ok". The first-pass yield is the
// share of first attempts (attempt 1) that were ok: a board that needed a
// retry counts against it even when the retry was ok.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/attempt_record.h"
#include "records/records_store.h"

namespace brevant::records {

enum class ReportGrouping { kHour, kStation, kPort, kLot };

struct ReportGroup {
  std::string key;
  unsigned ok = 0;
  unsigned failed = 0;
  unsigned firstAttempts = 0;
  unsigned firstAttemptsOk = 0;
  // 0 to 1; 0 when there was no first attempt.
  double FirstPassYield() const {
    return firstAttempts == 0 ? 0.0 : static_cast<double>(firstAttemptsOk) / firstAttempts;
  }
};

struct FailureCause {
  std::string result;
  int exitCode = 0;
  unsigned count = 0;
};

struct Report {
  std::vector<ReportGroup> groups;   // in key order (hours in time order)
  ReportGroup total;                 // key "total"
  std::vector<FailureCause> causes;  // most frequent first, at most kTopCauses
  std::vector<TakenNumber> voids;
};

inline constexpr std::size_t kTopCauses = 5;

// `hourKey` names the hour of a time in milliseconds (UTC or local: the
// caller's choice); keys of hours sort as their text.
Report BuildReport(const std::vector<AttemptRecord>& attempts, ReportGrouping by,
                   const std::function<std::string(std::int64_t)>& hourKey);

}  // namespace brevant::records
