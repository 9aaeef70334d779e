#pragma once
// The JSON of a run on standard output.

#include <string>

namespace brevant::cli {

// Writes the run's JSON line to standard output. A failed write (a full
// disk, a closed pipe) is said on standard error; the exit code stays the
// update's.
void WriteJson(const std::string& json);

}  // namespace brevant::cli
