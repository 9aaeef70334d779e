#pragma once
// brevant-cli report --records URL: the yield and failures a store holds.

#include "cli/report/report_options.h"

namespace brevant::cli {

int RunReport(const ReportOptions& o);

}  // namespace brevant::cli
