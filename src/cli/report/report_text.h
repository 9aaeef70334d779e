#pragma once
// brevant-cli report's words: the figures of a records report as a table, as
// one JSON object or as comma-separated values, and one unit's history.
// Pure: the figures in, the text out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/records_report.h"

namespace brevant::cli {

enum class ReportFormat { kTable, kJson, kCsv };

// `by` names the grouping ("hour", "station", ...); `hourLabel` the hours'
// zone in the table's head ("UTC", "local").
std::string ReportText(const records::Report& report, const std::string& by,
                       const std::string& hourLabel, ReportFormat format);

// Every attempt of one unit, oldest first.
std::string HistoryText(std::uint64_t serial, const std::vector<records::AttemptRecord>& attempts,
                        ReportFormat format);

// --image: the units that got the image `sha256` (ok attempts whose file
// or sent image had it), oldest first.
std::string ImageUnitsText(const std::string& sha256,
                           const std::vector<records::AttemptRecord>& attempts,
                           ReportFormat format);

// --since: an ISO 8601 time (2026-12-16, 2026-12-16T08:00, with seconds,
// a fraction, Z or an offset such as +02:00; UTC without one) or a span
// back from `nowMs` (90s, 90m, 24h, 7d). Milliseconds since 1970, or none.
std::optional<std::int64_t> ParseSince(const std::string& text, std::int64_t nowMs);

// The hour of a time, as the report's groups name it: "2026-12-16 09:00Z"
// in UTC; LocalHourText in the machine's zone ("2026-12-16 10:00").
std::string UtcHourText(std::int64_t ms);
std::string LocalHourText(std::int64_t ms);

}  // namespace brevant::cli
