#pragma once
// The line as JSON: what each Server-Sent Event carries to the page, and
// what /line.json answers. Every text goes through JsonText (shown_text.h);
// the page puts it into the document with textContent only. Pure.
//
// {"now_ms":N,"not_seen_after_ms":10000,
//  "tiles":[{"station":S,"port":S,"state":"waiting|flashing|ok|failed",
//            "percent":N,"cause":S,"execute_text":S,"serial":N|null,
//            "updated_ms":N,"not_seen_s":N|null}],
//  "totals":{"lot":S,"span_hours":N,"ok":N,"failed":N,
//            "first_pass_yield":0..1|null,"ok_per_hour":N|null},
//  "hours":[{"start_ms":N,"ok":N,"failed":N}],
//  "causes":[{"cause":S,"count":N}]}

#include <string>
#include <vector>

#include "dashboard/production_line_source.h"

namespace brevant::dashboard {

std::string ProductionLineJson(const ProductionLineView& view);

// {"serial":N,"attempts":[{"ended_ms":N,"station":S,"port":S,"lot":S,
//  "execute_text":S,"result":S,"exit_code":N,"message":S,"attempt":N}]}
std::string HistoryJson(std::uint64_t serial, const std::vector<UnitAttempt>& attempts);

// The first-pass yield (0 to 1), or none before any first attempt.
std::optional<double> FirstPassYield(const ProductionLineTotals& totals);

}  // namespace brevant::dashboard
