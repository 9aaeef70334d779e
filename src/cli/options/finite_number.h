#pragma once
// The parser's check of a decimal option that must be a finite number in a
// range (--wait, --read-interval, --retries). For the options' own files.

#include <CLI/CLI.hpp>

namespace brevant::cli {

// A finite decimal number from `low` to `high` ("nan", "inf" and 1e308 are not).
CLI::Validator FiniteNumberIn(double low, double high);

}  // namespace brevant::cli
