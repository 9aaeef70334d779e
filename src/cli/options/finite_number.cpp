#include "cli/options/finite_number.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace brevant::cli {

CLI::Validator FiniteNumberIn(double low, double high) {
  char range[64];
  std::snprintf(range, sizeof range, "a finite number from %g to %g", low, high);
  return CLI::Validator(
      [low, high, text = std::string(range)](std::string& value) -> std::string {
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || end != value.c_str() + value.size() || errno == ERANGE ||
            !std::isfinite(v) || v < low || v > high) {
          return "expects " + text + ", not " + value;
        }
        return {};
      },
      range);
}

}  // namespace brevant::cli
