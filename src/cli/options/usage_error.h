#pragma once
// A usage error as brevant-cli prints it (exit 2): what was wrong on one
// line, then where to read more.

#include <string>

namespace brevant::cli {

// `helpCommand` is the command whose help to point to ("flash", "records
// init"); empty: the program's.
std::string UsageErrorText(const std::string& error, const std::string& helpCommand);

}  // namespace brevant::cli
